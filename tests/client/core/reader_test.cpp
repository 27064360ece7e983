// The server-link reader over a real socket pair: dispatch, LastReceiveTick, hand-over and stop,
// oversize headers, block maps.
#include "client/core/reader_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "protocol/command_catalogue.h"
#include "tests/support/wait.h"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Polls pred through the shared wait helper until it holds or the limit passes, and returns
// whether it held. The 20-second default is only a ceiling: a passing test returns as soon as its
// condition is met.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
    return testsupport::waitUntil(pred, limit);
}

// The command code goes in byte 0 and every other byte is fill. Length must be at least 1, because
// p[0] is written without a check.
std::vector<std::uint8_t> payload(std::uint8_t code, std::size_t length, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> p(length, fill);
    p[0] = code;
    return p;
}

// Each test gets a fresh connected socket pair. One end is attached to the link and read by the
// reader thread; the test writes to the other end (peer) to play the server. Many tests send a
// login challenge last: frames are read in order, so once challenges counts it, every frame sent
// before it has been handled or dropped.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        link.attach(fds[0]);
        peer = fds[1];
        events.setAction(EVENT_LINK_LOST, [this](const ClientEvent&) { ++linkLost; });
        // The challenge handler runs on the reader thread; it records the tick as the frames
        // before it left it.
        handlers.set(CMD_LOGIN_CHALLENGE, [this](std::span<const std::uint8_t>) {
            seenTicks.push_back(tick.load());
            ++challenges;
        });
        // The reader holds the fixture's link, loop, handlers, events, clock, tick and transfer
        // table. Those members are declared before reader, so they are built first and destroyed
        // after it.
        reader = std::make_unique<TClientHandleThread>(
            ReaderContext{link, main.loop(), handlers, events, clock, tick, &transfers});
        reader->start();
    }
    void TearDown() override {
        // The stop is invoked through the main loop, so it runs on the main loop's thread. The
        // peer end is closed only after that call returns.
        main.loop().invoke([this] { reader->stop(); });
        ::close(peer);
    }

    void sendRaw(const std::vector<std::uint8_t>& bytes) {
        // MSG_NOSIGNAL makes a write to a closed socket return an error instead of raising
        // SIGPIPE. The assertion requires the whole buffer to go out in one send.
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // BuildFrame wraps the payload as an 8-byte header, the payload and 2 trailing bytes. The
    // corrupted frames below alter bytes of that wrapping.
    void send(const std::vector<std::uint8_t>& p) { sendRaw(BuildFrame(p)); }
    void sendChallenge() { send(payload(CMD_LOGIN_CHALLENGE, 22)); }
    bool waitChallenges(int n) { return waitFor([&] { return challenges.load() >= n; }); }

    platform::BackgroundMainLoop main;
    ClientEvents events{main.loop()};
    ServerLink link{events};
    CommandHandlers handlers;
    // The clock starts at 5000. A tick of 5000 therefore shows that an accepted frame copied the
    // clock into LastReceiveTick, while 0 shows that no frame has done so yet.
    platform::ManualClock clock{5000};
    // Atomic because the reader thread writes it and the test thread polls it.
    std::atomic<std::uint32_t> tick{0};
    TransferTable transfers;
    int peer = -1;
    std::unique_ptr<TClientHandleThread> reader;
    std::atomic<int> linkLost{0};
    std::atomic<int> challenges{0};
    std::vector<std::uint32_t> seenTicks;  // written on the reader thread only
};

}  // namespace

// The keep-alive sets tick to 5000, and the clock then moves to 5700. The challenge handler still
// reads 5000, so the challenge's own refresh comes after its handler runs. No main-thread handler
// runs and the link is not lost.
TEST_F(ReaderTest, KeepAliveRefreshesTheTickOnly) {
    std::atomic<int> mainCalls{0};
    handlers.set(CMD_USER_LIST, [&](auto) { ++mainCalls; });
    send(payload(CMD_KEEPALIVE, 1));
    ASSERT_TRUE(waitFor([&] { return tick.load() == 5000; }));
    clock.advance(700);
    sendChallenge();
    ASSERT_TRUE(waitChallenges(1));
    EXPECT_EQ(seenTicks.at(0), 5000u);
    EXPECT_EQ(mainCalls, 0);
    EXPECT_EQ(linkLost, 0);
}

TEST_F(ReaderTest, UnacceptedFramesAreDroppedWithoutRefreshingTheTick) {
    std::atomic<int> userLists{0};
    handlers.set(CMD_USER_LIST, [&](auto) { ++userLists; });
    auto badSum = BuildFrame(payload(CMD_KEEPALIVE, 1));
    // Each of the three copies keeps its length field but fails the frame check: badSum flips one
    // bit of byte 2, badTrailer clears the last byte, and badMagic replaces the first byte.
    badSum[2] ^= 1;
    auto badTrailer = BuildFrame(payload(CMD_KEEPALIVE, 1));
    badTrailer.back() = 0;
    auto badMagic = BuildFrame(payload(CMD_KEEPALIVE, 1));
    badMagic[0] = 0xF1;
    // Each of these is consumed whole and dropped; the challenge behind them is still read.
    send(payload(CMD_USER_LIST, 259));        // known code, wrong length
    send(payload(CMD_LOGIN, 172));            // never sent to a client
    send(payload(0, 1));                      // unknown code
    sendRaw(badSum);
    sendRaw(badTrailer);
    sendRaw(badMagic);
    sendChallenge();
    ASSERT_TRUE(waitChallenges(1));
    // A tick of 0 at the challenge means none of the six dropped frames refreshed it, not even the
    // two malformed keep-alives.
    EXPECT_EQ(seenTicks.at(0), 0u);
    EXPECT_EQ(userLists, 0);

    // A 260-byte USER_LIST, one byte more than the rejected 259, reaches the handler. So only the
    // length blocked the earlier frame.
    send(payload(CMD_USER_LIST, 260));
    ASSERT_TRUE(waitFor([&] { return userLists.load() == 1; }));
}

// A CHAT frame is handed to the main thread as a fixed 1150-byte slot. A 127-byte payload and the
// 8181-byte maximum both arrive with that size.
TEST_F(ReaderTest, MainHandlersRunOnTheMainThreadWithTheirSlot) {
    std::vector<std::size_t> sizes;
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{true};
    handlers.set(CMD_CHAT, [&](std::span<const std::uint8_t> data) {
        // Stays true only if every call ran on the main loop's thread.
        onMain = onMain && main.loop().isMainThread();
        sizes.push_back(data.size());
        ++calls;
    });
    send(payload(CMD_CHAT, 127, 0));   // a short new message: the slot is still 1150 bytes
    send(payload(CMD_CHAT, 8181, 0));  // the largest frame the buffer accepts
    ASSERT_TRUE(waitFor([&] { return calls.load() == 2; }));
    EXPECT_TRUE(onMain);
    // The handler fills sizes on the main thread; it is read here only after calls has reached 2.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1150, 1150}));
    EXPECT_EQ(linkLost, 0);
}

// A header announcing 8182 bytes, one more than the 8181 accepted above, must end the connection.
// The reader stops, reports link loss once and leaves the link disconnected, so the valid
// USER_LIST frame behind that header is never dispatched.
TEST_F(ReaderTest, OversizeHeaderDropsTheConnectionInsteadOfReadingMisaligned) {
    std::atomic<int> keepAlives{0};
    handlers.set(CMD_USER_LIST, [&](auto) { ++keepAlives; });
    std::vector<std::uint8_t> header = {0xF0, 0xFE, 0x00, 0x00, 0xF6, 0x1F, 0x00, 0x00};  // L = 8182
    // One write: the reader may drop the connection before a second write could reach it.
    auto good = BuildFrame(payload(CMD_USER_LIST, 260));
    // The valid frame is appended to the oversize header so both go out in a single write.
    header.insert(header.end(), good.begin(), good.end());
    sendRaw(header);
    ASSERT_TRUE(waitFor([&] { return reader->stopped(); }));
    EXPECT_TRUE(waitFor([&] { return linkLost.load() == 1; }));
    EXPECT_EQ(keepAlives, 0);
    EXPECT_FALSE(link.connected());
}

// A handler that throws loses only its own frame; reading goes on to the challenge.
TEST_F(ReaderTest, HandlerErrorsLoseTheFrameAndReadingGoesOn) {
    std::atomic<int> calls{0};
    handlers.set(CMD_STATE, [&](auto) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    send(payload(CMD_STATE, 260));
    sendChallenge();
    ASSERT_TRUE(waitChallenges(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenTicks.at(0), 0u);  // the failed frame did not count
}

// Inside invoke the main loop's thread is busy in this lambda, so after reading GROUP_LIST the
// reader waits in HandingOver. A stop called from that same thread must still end the reader
// before the lambda returns. The frame reaches its handler once, checked right after invoke
// returns, and the state ends as Ended.
TEST_F(ReaderTest, StopWhileAHandOverWaitsCompletes) {
    std::atomic<int> handled{0};
    handlers.set(CMD_GROUP_LIST, [&](auto) { ++handled; });
    bool stoppedInTime = false;
    main.loop().invoke([&] {
        // The main thread is busy here, so the reader blocks in its hand-over.
        send(payload(CMD_GROUP_LIST, 69));
        ASSERT_TRUE(waitFor([&] { return reader->state() == TClientHandleThread::State::HandingOver; }));
        reader->stop();
        stoppedInTime = reader->stopped();
    });
    EXPECT_TRUE(stoppedInTime);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(reader->state(), TClientHandleThread::State::Ended);
}

// The handler is cleared while its frame waits in the hand-over, and it must not be called. The
// later challenge shows the reader kept running, and link-lost stays 0.
TEST_F(ReaderTest, AHandlerRemovedWhileItsFrameWaitsIsNotCalled) {
    std::atomic<int> handled{0};
    handlers.set(CMD_USER_INFO, [&](auto) { ++handled; });
    main.loop().invoke([&] {
        // The main thread is busy: the frame waits in the hand-over while its owner goes away.
        send(payload(CMD_USER_INFO, 614));
        ASSERT_TRUE(waitFor([&] { return reader->state() == TClientHandleThread::State::HandingOver; }));
        // Setting an empty function clears the handler for that code.
        handlers.set(CMD_USER_INFO, {});
    });
    sendChallenge();
    ASSERT_TRUE(waitChallenges(1));
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(linkLost, 0);
}

// Shutting down both directions lets the reader see end of stream. It stops and the link is left
// disconnected.
TEST_F(ReaderTest, PeerClosingEndsTheReader) {
    ::shutdown(peer, SHUT_RDWR);
    ASSERT_TRUE(waitFor([&] { return reader->stopped(); }));
    EXPECT_FALSE(link.connected());
}

// A code-only CONFIG_CHANGED becomes an event with null data. MEETING_INVITE carries the payload
// without its code byte: the 45-byte payload filled with 7 arrives as 44 bytes of 7.
TEST_F(ReaderTest, PostedCommandsBecomeClientEvents) {
    std::atomic<int> configChanged{0};
    std::vector<std::uint8_t> invite;
    std::atomic<int> invites{0};
    events.setAction(EVENT_CONFIG_CHANGED, [&](const ClientEvent& e) {
        EXPECT_EQ(e.data, nullptr);
        ++configChanged;
    });
    events.setAction(EVENT_MEETING_INVITE, [&](const ClientEvent& e) {
        invite = e.data->bytes;
        ++invites;
    });
    send(payload(CMD_CONFIG_CHANGED, 1));
    auto meeting = payload(CMD_MEETING_INVITE, 45, 7);
    send(meeting);
    ASSERT_TRUE(waitFor([&] { return configChanged.load() == 1 && invites.load() == 1; }));
    EXPECT_EQ(invite, std::vector<std::uint8_t>(44, 7));
}

namespace {

// data points just past the code byte, so the offsets count from the record's start. The
// identifier's length is at 8, its bytes from 9, start at 89, count at 97 and the map from 101.
// The 502-byte payload makes a 501-byte record, which leaves 400 map bytes. memcpy stores start
// and count in host byte order.
std::vector<std::uint8_t> blockMapPayload(const std::string& id, std::int32_t start, std::int32_t count,
                                          const std::string& map) {
    auto p = payload(CMD_FILE_BLOCK_MAP, 502);
    std::uint8_t* data = p.data() + 1;
    data[8] = static_cast<std::uint8_t>(id.size());
    std::memcpy(data + 9, id.data(), id.size());
    std::memcpy(data + 89, &start, 4);
    std::memcpy(data + 97, &count, 4);
    std::memcpy(data + 101, map.data(), map.size());
    return p;
}

}  // namespace

// Trace on a ten-block map of '0'. An unknown id, a stopped transfer, start 8 with count 5 (ending
// at 13, past 10) and a count of 1000 (past the 400 record bytes) are all dropped. The trimmed "
// T-1 " frame with start 2 and "1101" sets blocks 2, 3 and 5, giving 0011010000 and 3 done blocks.
// Resending blocks 2 and 3 changes nothing, and doneBytes is 3 × 1280.
TEST_F(ReaderTest, BlockMapsUpdateKnownTransfersAndLeaveTheReaderRunning) {
    auto live = std::make_shared<TransferBlocks>();
    live->blockMap.assign(10, '0');
    auto stopped = std::make_shared<TransferBlocks>();
    stopped->blockMap.assign(10, '0');
    stopped->stopped = true;
    transfers.add("T-1", live);
    transfers.add("T-2", stopped);

    send(blockMapPayload("nobody", 0, 3, "111"));    // unknown: dropped
    send(blockMapPayload("T-2", 0, 3, "111"));       // stopped: dropped
    send(blockMapPayload("T-1", 8, 5, "11111"));     // past the map's end: dropped
    send(blockMapPayload("T-1", 0, 1000, "1"));      // count past the record: dropped
    send(blockMapPayload("  T-1 ", 2, 4, "1101"));   // blanks around the identifier are trimmed
    send(blockMapPayload("T-1", 2, 2, "11"));        // the same blocks again count once
    sendChallenge();
    ASSERT_TRUE(waitChallenges(1));

    // The reader updates the transfer under this lock, so it is taken before reading.
    std::lock_guard lock(live->lock);
    EXPECT_EQ(std::string(live->blockMap.begin(), live->blockMap.end()), "0011010000");
    EXPECT_EQ(live->doneBlocks, 3u);
    EXPECT_EQ(live->doneBytes, 3u * 1280);
    EXPECT_EQ(stopped->doneBlocks, 0u);
}

// sendCommand returns false before any socket is attached, and no link-lost is reported. Then four
// threads each send 50 frames of 1027 payload bytes, filled with their own number, all at once.
// The reader walks the bytes frame by frame, so any interleaving inside a frame fails CheckFrame
// or miscounts.
TEST(ServerLink, FailedWriteReportsLinkLostAndFramesStayWhole) {
    platform::BackgroundMainLoop main;
    ClientEvents events(main.loop());
    std::atomic<int> linkLost{0};
    events.setAction(EVENT_LINK_LOST, [&](const ClientEvent&) { ++linkLost; });
    ServerLink link(events);
    EXPECT_FALSE(link.sendCommand(CMD_KEEPALIVE));  // nothing attached: no report
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    link.attach(fds[0]);

    // Several threads send at once; the other end must see whole frames only.
    constexpr int kThreads = 4, kFrames = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            auto p = payload(CMD_CHAT, 127 + 900, static_cast<std::uint8_t>(t + 1));
            for (int i = 0; i < kFrames; ++i) link.send(p);
        });
    std::vector<std::uint8_t> received;
    // 200 frames, each of 1027 payload bytes plus the frame overhead.
    std::size_t expected = kThreads * kFrames * (127 + 900 + kFrameOverhead);
    while (received.size() < expected) {
        std::uint8_t buf[65536];
        ssize_t n = ::recv(fds[1], buf, sizeof buf, 0);
        // Stops the test if the socket closes or fails before all bytes arrive, instead of looping
        // forever.
        ASSERT_GT(n, 0);
        received.insert(received.end(), buf, buf + n);
    }
    // The senders are joined only after the reads. A sender can wait on a full socket buffer until
    // this loop drains it.
    for (auto& s : senders) s.join();
    std::size_t at = 0;
    int frames = 0;
    while (at < received.size()) {
        // CheckFrame gets only the bytes left, so a frame cut short at the end also fails.
        ASSERT_TRUE(CheckFrame(received.data() + at, static_cast<std::int64_t>(received.size() - at)));
        at += FrameSize(received.data() + at);
        ++frames;
    }
    EXPECT_EQ(frames, kThreads * kFrames);

    ::close(fds[1]);
    // The first write after the peer went away may still be buffered; keep writing until one fails.
    ASSERT_TRUE(waitFor([&] { return !link.sendCommand(CMD_KEEPALIVE); }));
    // The failing write reports link loss through the events.
    EXPECT_TRUE(waitFor([&] { return linkLost.load() >= 1; }));
}
