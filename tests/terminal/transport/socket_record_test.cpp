/*
 * Tests how a SocketRecord turns a byte stream into delivered messages and messages into
 * datagrams. FeedStream finds and checks frames and collects fragments, and HandlePack then hands
 * whole messages in order to a Dispatcher. SendFragments splits a message into long frames and
 * sends them through a LinkIo, or passes the whole message to queueRelay for a relayed record. The
 * fake LinkIo supplies the clock, so the tests can step past the gap, resync and history times by
 * moving tick. The service-host link asks again for what is missing and keeps copies of sent
 * frames; a link of type 1 instead ignores stale frames and skips gaps.
 */
#include "terminal/transport/socket_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "terminal/transport/transport_log.h"

using namespace qlterminal;

namespace {

// Records every datagram and relay, and returns tick as the time; the tests add to tick to pass
// time limits.
struct FakeIo : LinkIo {
    std::uint32_t tick = 100000;
    std::vector<Bytes> sent;
    std::vector<Bytes> relayed;
    std::uint32_t now() override { return tick; }
    void sendDatagram(SocketRecord&, const std::uint8_t* d, std::size_t n) override { sent.emplace_back(d, d + n); }
    void queueRelay(SocketRecord&, const Bytes& m) override { relayed.push_back(m); }
};

struct LogCapture {
    std::vector<std::string> lines;
    // Installs the log sink for the object's lifetime. The destructor clears it, so later tests do
    // not write into a destroyed vector.
    LogCapture() {
        SetLogSink([this](int, const std::string& t) { lines.push_back(t); });
    }
    ~LogCapture() { SetLogSink({}); }
    int count(const std::string& text) const {
        int n = 0;
        for (auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
};

struct Peer {
    SocketRecord rec;
    Peer(int linkType, LinkState state) {
        // This id matches the one stamped by framesOf, and the address and port appear in the log
        // lines that the tests look for.
        rec.connectionId = "00112233aabbccdd";
        rec.linkType = linkType;
        rec.state = state;
        rec.remoteAddress = "10.0.0.2";
        rec.remotePort = 6000;
    }
};

// Builds the long frames of one message with a payload tagged by its sequence.
std::vector<Bytes> framesOf(std::uint32_t seq, std::size_t payload, std::size_t fragment = kDefaultFragmentSize) {
    // Every payload byte is the low byte of the sequence.
    Bytes data(payload, static_cast<std::uint8_t>(seq));
    Bytes m = BuildMessage(seq, COMMAND_DATA, data, nullptr);
    SetConnectionId(m.data(), "00112233aabbccdd");
    return BuildLongFrames(m, fragment, 1);
}

struct Receiver {
    Peer peer;
    FakeIo io;
    std::vector<std::uint32_t> delivered;  // sequences handed to the dispatcher
    // Records each delivered message's sequence and returns 1 for it.
    Dispatcher dispatch = [this](SocketRecord&, const std::uint8_t* m, std::size_t, Bytes&) {
        delivered.push_back(MessageSequence(m));
        return 1;
    };
    Receiver(int linkType, LinkState state) : peer(linkType, state) {}
    // FeedStream parses and collects frames first; HandlePack then delivers whatever has become
    // complete and in order.
    void feed(const Bytes& f) {
        FeedStream(peer.rec, f.data(), f.size(), false, io);
        HandlePack(peer.rec, io, dispatch);
    }
    int resendRequests() const {
        int n = 0;
        // Counts 50-byte frames of the resend-request kind.
        for (auto& s : io.sent) n += s.size() == 50 && s[msg::Kind] == PACK_RESEND_REQUEST;
        return n;
    }
};

}  // namespace

// A 2000-byte payload makes a 2056-byte message, which splits into 2 frames. The second fragment
// alone delivers nothing. The first completes the message, and a repeat of it is not delivered
// again. Both link types behave the same.
TEST(Delivery, FragmentsInReverseOrderAreDeliveredOnceAsOneMessage) {
    for (int linkType : {LINK_SERVICE_HOST, 1}) {
        Receiver r(linkType, LinkState::Connected);
        auto frames = framesOf(1, 2000);
        ASSERT_EQ(frames.size(), 2u);
        r.feed(frames[1]);
        EXPECT_TRUE(r.delivered.empty());
        r.feed(frames[0]);
        EXPECT_EQ(r.delivered, std::vector<std::uint32_t>{1});
        r.feed(frames[0]);  // a late duplicate
        EXPECT_EQ(r.delivered.size(), 1u);
    }
}

TEST(Delivery, GapOnServiceHostLinkIsRequestedAndFilledInOrder) {
    LogCapture log;
    Receiver r(LINK_SERVICE_HOST, LinkState::Connected);
    r.peer.rec.hasDelivered = true;
    r.peer.rec.lastDeliveredSequence = 4;
    // With 4 already delivered, sequence 5 is delivered at once. When 7 arrives, the gap at 6 is
    // logged and requested once, and index 0 in the request asks for the whole message.
    r.feed(framesOf(5, 10)[0]);
    r.feed(framesOf(7, 10)[0]);
    EXPECT_EQ(r.delivered, std::vector<std::uint32_t>{5});
    EXPECT_EQ(log.count("Missing pack[6] from [10.0.0.2:6000]"), 1);
    EXPECT_EQ(r.resendRequests(), 1);
    const Bytes& req = r.io.sent.back();
    EXPECT_EQ(getBE32(&req[msg::Sequence]), 6u);
    EXPECT_EQ(getBE16(&req[msg::Index]), 0);
    EXPECT_TRUE(LongFrameChecksumOk(req.data(), req.size()));

    // More traffic within the second does not repeat the request; after it, it does.
    r.feed(framesOf(7, 10)[0]);
    EXPECT_EQ(r.resendRequests(), 1);
    // A second later the same gap is requested again.
    r.io.tick += 1000;
    r.feed(framesOf(7, 10)[0]);
    EXPECT_EQ(r.resendRequests(), 2);

    // Sequence 6 fills the gap, the queued 7 follows it, and nothing stays in the reorder queue.
    r.feed(framesOf(6, 10)[0]);
    EXPECT_EQ(r.delivered, (std::vector<std::uint32_t>{5, 6, 7}));
    EXPECT_TRUE(r.peer.rec.reorderQueue.empty());
}

TEST(Delivery, LostFragmentOfAMultiFragmentMessageIsRequestedByIndex) {
    Receiver r(LINK_SERVICE_HOST, LinkState::Connected);
    // A 4000-byte payload gives a 4056-byte message and 3 frames. The first frame reveals the
    // count, so the two missing indices are requested, the lower one first.
    auto frames = framesOf(1, 4000);
    ASSERT_EQ(frames.size(), 3u);
    r.feed(frames[0]);  // reveals the missing indices 2 and 3 at once
    r.feed(frames[2]);
    ASSERT_EQ(r.resendRequests(), 2);
    EXPECT_EQ(getBE16(&r.io.sent[0][msg::Index]), 2);
    EXPECT_EQ(r.peer.rec.reorderQueue.size(), 3u);  // fragment 1, placeholder 2, fragment 3
    r.feed(frames[1]);
    EXPECT_EQ(r.delivered, std::vector<std::uint32_t>{1});
}

// On a terminal link nothing has been delivered yet, so 3 is delivered as the first message and
// the later 2 is ignored and logged.
TEST(Delivery, TerminalLinkIgnoresStaleFragmentsAndSkipsGaps) {
    LogCapture log;
    Receiver r(1, LinkState::Connected);
    r.feed(framesOf(3, 10)[0]);
    r.feed(framesOf(2, 10)[0]);
    EXPECT_EQ(log.count("Ignore pack[1/2/1] from [10.0.0.2:6000]"), 1);
    // An incomplete message is skipped once a later one is there; nothing is requested.
    auto big = framesOf(4, 3000);
    // The 3000-byte message is incomplete after its first fragment. When 5 arrives it is given up
    // without any request.
    r.feed(big[0]);
    r.feed(framesOf(5, 10)[0]);
    EXPECT_EQ(r.delivered, (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(r.resendRequests(), 0);
}

TEST(Delivery, ServiceHostLinkSkipsAGapAfterFifteenSeconds) {
    Receiver r(LINK_SERVICE_HOST, LinkState::Connected);
    r.peer.rec.hasDelivered = true;
    r.peer.rec.lastDeliveredSequence = 1;
    r.feed(framesOf(3, 10)[0]);
    EXPECT_TRUE(r.delivered.empty());
    // After kSkipGapsAfterMs the missing 2 is given up, and 3 and 4 are delivered in order.
    r.io.tick += kSkipGapsAfterMs;
    r.feed(framesOf(4, 10)[0]);
    EXPECT_EQ(r.delivered, (std::vector<std::uint32_t>{3, 4}));
}

TEST(StreamParser, GarbageBeforeAFrameIsDroppedAndTheFrameParsed) {
    LogCapture log;
    Receiver r(1, LinkState::Connected);
    r.peer.rec.user = "alice";
    // The bytes in front of the frame are dropped. Finding the frame further on is logged as a
    // relocation.
    Bytes stream{1, 2, 3, 0x9F, 4, 5};
    Bytes f = framesOf(1, 10)[0];
    stream.insert(stream.end(), f.begin(), f.end());
    r.feed(stream);
    EXPECT_EQ(r.delivered, std::vector<std::uint32_t>{1});
    EXPECT_GE(log.count("Relocate frame header[10.0.0.2:6000][alice]."), 1);
}

TEST(StreamParser, BadInputIsDroppedWithoutHarm) {
    // Bad inputs: a run of a single byte value, a frame with a flipped trailer, a flipped body
    // byte, an impossible length, and a frame whose index 9 exceeds its count of 3. That last
    // frame is resealed so that only the index is wrong.
    const std::vector<Bytes> bad = {
        Bytes(200, 0x9F),                                           // magic bytes only
        [] { Bytes b = framesOf(1, 10)[0]; b.back() ^= 1; return b; }(),  // wrong trailer
        [] { Bytes b = framesOf(1, 10)[0]; b[60] ^= 1; return b; }(),      // wrong checksum
        [] { Bytes b = framesOf(1, 10)[0]; putBE32(&b[msg::Length], 0xFFFFFFF0u); return b; }(),
        [] { Bytes b = framesOf(1, 3000)[0]; putBE16(&b[msg::Index], 9); SealLongFrame(b.data(), b.size()); return b; }(),
    };
    for (const Bytes& b : bad) {
        Receiver r(LINK_SERVICE_HOST, LinkState::Connected);
        r.feed(b);
        EXPECT_TRUE(r.delivered.empty());
        // After kResyncAfterMs whatever the bad input left half-parsed must no longer block the
        // next good frame.
        r.io.tick += kResyncAfterMs;
        r.feed(framesOf(1, 10)[0]);
        EXPECT_EQ(r.delivered, std::vector<std::uint32_t>{1});
    }
}

// A short frame with ChannelBit set becomes a COMMAND_DATA_CHANNEL message. Its 10-byte payload
// holds the channel type 7 and the length 2 as big-endian 32-bit fields, followed by "hi".
TEST(StreamParser, ShortChannelFrameBecomesADataChannelMessage) {
    Receiver r(1, LinkState::Connected);
    r.peer.rec.scrambleKey[5] = 0x33;
    Bytes payload;
    r.dispatch = [&](SocketRecord&, const std::uint8_t* m, std::size_t, Bytes&) {
        EXPECT_EQ(MessageCommand(m), COMMAND_DATA_CHANNEL);
        payload.assign(m + msg::Payload, m + msg::Payload + MessagePayloadLength(m));
        return 1;
    };
    // Built with the record's own scramble key, which the receiver uses to read it.
    Bytes f = BuildShortFrame(9, shortframe::ChannelBit | 7, Bytes{'h', 'i'}, r.peer.rec.scrambleKey.data());
    r.feed(f);
    ASSERT_EQ(payload.size(), 10u);
    EXPECT_EQ(getBE32(&payload[0]), 7u);
    EXPECT_EQ(getBE32(&payload[4]), 2u);
    EXPECT_EQ(payload[8], 'h');
}

TEST(Sending, ServiceHostLinkKeepsCopiesAndAnswersResendRequests) {
    LogCapture log;
    Peer sender(LINK_SERVICE_HOST, LinkState::Connected);
    FakeIo io;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Each 1500-byte message goes out as frames carrying 1410 and 52 bytes behind a 50-byte
        // head, so 3 messages give 6 frames. Because keep is true, all six are kept in
        // sendHistory.
        Bytes m = BuildMessage(sender.rec.sendSequence, COMMAND_DATA, Bytes(1500 - 56, 1), nullptr);
        SendFragments(sender.rec, m, true, io);
    }
    EXPECT_EQ(io.sent.size(), 6u);
    EXPECT_EQ(io.sent[0].size(), 1410u + 50);
    EXPECT_EQ(io.sent[1].size(), 52u + 50);
    ASSERT_EQ(sender.rec.sendHistory.size(), 6u);

    // Request sequence 2, index 2.
    Bytes req(50, 0);
    // A resend request built by hand: magic, the byte '0', the request kind, sequence 2, index 2
    // and the trailer. SealLongFrame then sets its checksum.
    putBE16(&req[0], PACK_MAGIC);
    req[2] = '0';
    req[msg::Kind] = PACK_RESEND_REQUEST;
    putBE32(&req[msg::Sequence], 2);
    putBE16(&req[msg::Index], 2);
    putBE16(&req[48], PACK_TRAILER);
    SealLongFrame(req.data(), req.size());
    io.sent.clear();
    // Fed to the sender, the request is answered from sendHistory with just fragment 2 of sequence
    // 2, and the answer is logged.
    FeedStream(sender.rec, req.data(), req.size(), false, io);
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(getBE32(&io.sent[0][msg::Sequence]), 2u);
    EXPECT_EQ(getBE16(&io.sent[0][msg::Index]), 2);
    EXPECT_EQ(log.count("Resend Pack[2/2/2] from [10.0.0.2:6000]"), 1);

    // A whole-message request resends every fragment.
    putBE16(&req[msg::Index], 0);
    SealLongFrame(req.data(), req.size());
    io.sent.clear();
    FeedStream(sender.rec, req.data(), req.size(), false, io);
    EXPECT_EQ(io.sent.size(), 2u);

    // Copies older than 20 s are dropped when the next one is kept.
    io.tick += kHistoryKeepMs + 1;
    Bytes m = BuildMessage(sender.rec.sendSequence, COMMAND_DATA, Bytes(10, 1), nullptr);
    SendFragments(sender.rec, m, true, io);
    EXPECT_EQ(sender.rec.sendHistory.size(), 1u);
}

TEST(Sending, RelayedRecordQueuesTheWholeMessage) {
    Peer sender(1, LinkState::PendingConnected);
    // With relayFlag set, the whole message goes to queueRelay stamped with the connection id, and
    // nothing is sent directly.
    sender.rec.relayFlag = true;
    FakeIo io;
    Bytes m = BuildMessage(sender.rec.sendSequence, COMMAND_DATA, Bytes(10, 1), nullptr);
    SendFragments(sender.rec, m, true, io);
    EXPECT_TRUE(io.sent.empty());
    ASSERT_EQ(io.relayed.size(), 1u);
    EXPECT_EQ(ConnectionIdOf(io.relayed[0].data(), io.relayed[0].size()), "00112233aabbccdd");
}

TEST(Sending, TerminalLinkUsesTheProbedFragmentSize) {
    Peer sender(1, LinkState::Connected);
    // With the probed fragment size of 1976, a 1956-byte message fits one frame. A link of type 1
    // keeps no copies.
    sender.rec.fragmentSize = 1976;
    FakeIo io;
    Bytes m = BuildMessage(sender.rec.sendSequence, COMMAND_DATA, Bytes(1900, 1), nullptr);
    SendFragments(sender.rec, m, true, io);
    EXPECT_EQ(io.sent.size(), 1u);
    EXPECT_TRUE(sender.rec.sendHistory.empty());
}

namespace {

// Two service-host-link records joined by a lossy network that also duplicates and reorders.
struct LossyNetwork {
    // Each side's sends are queued for the other side (1 - id) until the next step.
    struct Side : LinkIo {
        LossyNetwork* net;
        int id;
        std::uint32_t now() override { return net->tick; }
        void sendDatagram(SocketRecord&, const std::uint8_t* d, std::size_t n) override {
            net->inFlight.push_back({1 - id, Bytes(d, d + n)});
        }
        void queueRelay(SocketRecord&, const Bytes&) override {}
    };
    std::uint32_t tick = 5000;
    std::vector<std::pair<int, Bytes>> inFlight;
    Side sides[2];
    // Both records are service-host links, so both request gaps and keep copies.
    Peer peers[2] = {Peer(LINK_SERVICE_HOST, LinkState::Connected), Peer(LINK_SERVICE_HOST, LinkState::Connected)};
    std::mt19937 rng{1};
    std::vector<std::uint32_t> delivered;
    LossyNetwork() {
        for (int i = 0; i < 2; ++i) {
            // Past the handshake: the first message (sequence 0 here) is known to come first.
            peers[i].rec.hasDelivered = true;
            // The first message sent by each side is sequence 1, right after the 0 that counts as
            // already delivered.
            peers[i].rec.sendSequence = 1;
            sides[i].net = this;
            sides[i].id = i;
        }
    }
    // Takes every datagram in flight, shuffles them to reorder, drops each with probability loss
    // and feeds each survivor twice with probability dup. Datagrams produced during the step wait
    // for the next step. Side 1 records the first 4 payload bytes of each message it delivers.
    // Each step moves the clock 300 ms forward.
    void step(double loss, double dup) {
        std::vector<std::pair<int, Bytes>> now;
        now.swap(inFlight);
        std::shuffle(now.begin(), now.end(), rng);
        std::uniform_real_distribution<double> u(0, 1);
        for (auto& [to, d] : now) {
            if (u(rng) < loss) continue;
            int copies = u(rng) < dup ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                FeedStream(peers[to].rec, d.data(), d.size(), false, sides[to]);
                HandlePack(peers[to].rec, sides[to], [&](SocketRecord&, const std::uint8_t* m, std::size_t, Bytes&) {
                    // A keep-alive payload of four 0xFF bytes reads as 0xFFFFFFFF and is filtered
                    // out by the test.
                    if (to == 1) delivered.push_back(getBE32(m + msg::Payload));
                    return 1;
                });
            }
        }
        tick += 300;
    }
};

}  // namespace

TEST(Delivery, LossDuplicationAndReorderingOnTheServiceHostLinkLoseNothing) {
    // The sender keeps at most a burst in flight and waits for it, as request and answer traffic
    // does; within that window every message arrives once, whole and in order. (Far heavier loss can
    // outlast the 15 s after which a gap is given up.)
    for (double loss : {0.0, 0.1, 0.2}) {
        LossyNetwork net;
        std::uint32_t next = 0;
        std::size_t dataDelivered = 0;
        auto countData = [&] {
            dataDelivered = 0;
            for (auto v : net.delivered) dataDelivered += v != 0xFFFFFFFFu;
        };
        for (int round = 0; round < 2000 && dataDelivered < 200; ++round) {
            // A new burst of up to 4 messages goes out only after everything sent so far has been
            // delivered.
            if (dataDelivered == next)
                for (int k = 0; k < 4 && next < 200; ++k, ++next) {
                    // Payload sizes vary from 4 to 5003 bytes, so some messages span several
                    // fragments. The first 4 bytes carry the message's number.
                    Bytes payload(4 + (next * 997) % 5000, 1);
                    putBE32(payload.data(), next);
                    Bytes m = BuildMessage(net.peers[0].rec.sendSequence, COMMAND_DATA, payload, nullptr);
                    SendFragments(net.peers[0].rec, m, true, net.sides[0]);
                }
            // Keep-alives in both directions let the receivers notice gaps at the end of a burst.
            if (round % 4 == 0)
                for (int i = 0; i < 2; ++i) {
                    // Keep-alives every fourth round give each receiver a later sequence, which
                    // shows it a gap left at the end of a burst.
                    Bytes m = BuildMessage(net.peers[i].rec.sendSequence, COMMAND_CONNECT_TEST, Bytes(4, 0xFF), nullptr);
                    SendFragments(net.peers[i].rec, m, true, net.sides[i]);
                }
            net.step(loss, 0.1);
            countData();
        }
        std::vector<std::uint32_t> data;
        for (auto v : net.delivered)
            if (v != 0xFFFFFFFFu) data.push_back(v);
        // All 200 messages must arrive exactly once, whole, and in the order they were sent.
        ASSERT_EQ(data.size(), 200u) << "loss " << loss;
        for (std::uint32_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], i) << "loss " << loss;
    }
}
