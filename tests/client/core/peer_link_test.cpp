/*
 * Exercises three layers of the client's peer traffic over real loopback sockets: the ThxUDPSocket
 * datagram socket (binding, sending, closing, and SOCKS5 UDP association), TMySocket peer links,
 * and PeerLinks announcements. RawUdp sockets play the server, the proxy's relay, peers and
 * strangers. MiniSocks5 plays the proxy's TCP side on its own thread and keeps the bytes it read.
 * LinkSide wires a link to a context whose server-link sends are only recorded and whose chat
 * events are collected. Link traffic runs on a background main loop, so the tests check results by
 * polling with waitUntil.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "client/core/peer_link.h"
#include "platform/main_loop.h"
#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/record_codec.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms until the condition holds or the limit passes. It checks once more after the
// deadline, so a condition that turns true during the last sleep still counts.
template <class F>
bool waitUntil(F condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// A plain UDP socket for the tests' own ends (server stand-in, strangers).
class RawUdp {
public:
    // Binds port 0, so the kernel picks a free port; getsockname then reads back which one it
    // chose.
    explicit RawUdp(const char* ip = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawUdp() { ::close(fd_); }
    int port() const { return port_; }
    void sendTo(std::span<const std::uint8_t> bytes, int port, const char* ip = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram, or empty after the time-out; the source port in `from`.
    std::vector<std::uint8_t> receive(int& from, int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out or a poll error gives an empty vector, which callers treat as "nothing
        // arrived".
        if (::poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<std::uint8_t> buf(8192);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        // A failed recvfrom leaves an empty buffer rather than a negative size.
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        from = ntohs(a.sin_port);
        return buf;
    }

private:
    int fd_;
    int port_ = 0;
};

// Wraps a payload with the protocol's frame header and trailer, as the link expects on the wire.
std::vector<std::uint8_t> framed(std::span<const std::uint8_t> payload) { return BuildFrame(payload); }

TEST(ThxUDPSocket, BindsFromSixThousandUpAndExchangesDatagrams) {
    ThxUDPSocket a, b;
    std::mutex m;
    std::vector<std::string> got;
    b.setOnReceive([&](ThxUDPSocket& s) {
        char buf[100];
        std::size_t n;
        std::string ip;
        int port;
        while (s.receive(buf, sizeof buf, n, ip, port)) {
            std::lock_guard g(m);
            got.push_back(std::string(buf, n) + "@" + ip);
        }
    });
    ASSERT_TRUE(a.setActive(true));
    ASSERT_TRUE(b.setActive(true));
    EXPECT_GE(a.port(), 6000);
    // The second socket opened takes a higher port than the first, since binding searches upward
    // from 6000.
    EXPECT_GT(b.port(), a.port());
    EXPECT_TRUE(a.send("hello", 5, b.port(), "127.0.0.1"));
    // Only dotted IPv4 text is accepted as a destination: an out-of-range octet and a host name
    // both fail without being resolved.
    EXPECT_FALSE(a.send("x", 1, b.port(), "127.0.0.256"));
    EXPECT_FALSE(a.send("x", 1, b.port(), "localhost"));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(m);
        return !got.empty();
    }));
    EXPECT_EQ(got[0], "hello@127.0.0.1");
    EXPECT_EQ(b.lastSource().port, a.port());

    // Deactivation must return promptly, so the socket's receive side cannot block for long.
    auto start = std::chrono::steady_clock::now();
    b.setActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(b.active());
}

// A SOCKS5 server of one association, enough to check the bytes the socket speaks.
class MiniSocks5 {
public:
    // The listening socket is bound to loopback on a kernel-chosen port, and the accept loop
    // starts at once on its own thread.
    explicit MiniSocks5(bool failAssociate, bool wantAuth) : failAssociate_(failAssociate), wantAuth_(wantAuth) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Shutting down the listening socket unblocks a pending accept. Shutting down the control
    // connection ends the drain loop in run. Only then can join return, and the control descriptor
    // is closed after the thread has finished with it.
    ~MiniSocks5() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        if (control_ >= 0) ::shutdown(control_, SHUT_RDWR);
        thread_.join();
        if (control_ >= 0) ::close(control_);
    }
    int port() const { return port_; }
    RawUdp relay;
    std::vector<std::uint8_t> greeting, auth, request;

private:
    // Appends exactly n bytes to out, looping because a stream recv can return fewer. It fails on
    // close or error, which ends run early.
    bool readN(std::vector<std::uint8_t>& out, std::size_t n) {
        std::size_t at = out.size();
        out.resize(at + n);
        while (n > 0) {
            ssize_t r = ::recv(control_, out.data() + out.size() - n, n, 0);
            if (r <= 0) return false;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    void run() {
        control_ = ::accept(listen_, nullptr, nullptr);
        if (control_ < 0) return;
        // The first two bytes are the version and the method count, and the count (greeting[1])
        // sets how many method bytes follow.
        if (!readN(greeting, 2) || !readN(greeting, greeting[1])) return;
        // Chooses method 2 (user name and password) when asked to demand a password, otherwise 0
        // (none).
        std::uint8_t method[2] = {5, static_cast<std::uint8_t>(wantAuth_ ? 2 : 0)};
        ::send(control_, method, 2, 0);
        if (wantAuth_) {
            // Reads the version and the user length, then the user plus the password-length byte,
            // then as many password bytes as that last byte says.
            if (!readN(auth, 2) || !readN(auth, auth[1] + 1u) || !readN(auth, auth.back())) return;
            std::uint8_t ok[2] = {1, 0};
            ::send(control_, ok, 2, 0);
        }
        // Reads the 10-byte form of the request, which has an IPv4 address and a port.
        if (!readN(request, 10)) return;
        // The reply code is 1 (failure) when told to fail the association, otherwise 0. Its
        // address type is IPv4, and it names the relay socket's port.
        std::uint8_t reply[10] = {5, static_cast<std::uint8_t>(failAssociate_ ? 1 : 0), 0, 1, 0, 0, 0, 0, 0, 0};
        std::uint16_t p = htons(static_cast<std::uint16_t>(relay.port()));
        std::memcpy(reply + 8, &p, 2);  // address 0.0.0.0: the proxy's own
        ::send(control_, reply, 10, 0);
        // Keeps the control connection open until the client closes it, because the association
        // lasts as long as that connection.
        char sink[16];
        while (::recv(control_, sink, sizeof sink, 0) > 0) {
        }
    }

    bool failAssociate_, wantAuth_;
    int listen_ = -1, control_ = -1, port_ = 0;
    std::thread thread_;
};

TEST(ThxUDPSocket, Socks5AssociationWrapsAndUnwrapsTheRelayHeader) {
    MiniSocks5 proxy(false, true);
    ThxUDPSocket s;
    s.setProxy({true, "127.0.0.1", proxy.port(), "u", "p"});
    std::mutex m;
    std::vector<std::string> got;
    s.setOnReceive([&](ThxUDPSocket& sock) {
        char buf[100];
        std::size_t n;
        std::string ip;
        int port;
        while (sock.receive(buf, sizeof buf, n, ip, port)) {
            std::lock_guard g(m);
            got.push_back(std::string(buf, n) + "@" + ip + ":" + std::to_string(port));
        }
    });
    ASSERT_TRUE(s.setActive(true));
    // The greeting offers two methods, none and password, because credentials were set.
    EXPECT_EQ(proxy.greeting, (std::vector<std::uint8_t>{5, 2, 0, 2}));
    // The sub-negotiation carries the one-byte user "u" and the one-byte password "p", each
    // preceded by its length.
    EXPECT_EQ(proxy.auth, (std::vector<std::uint8_t>{1, 1, 'u', 1, 'p'}));
    ASSERT_EQ(proxy.request.size(), 10u);
    // The request header is version 5, command 3 (UDP associate), reserved 0, address type 1
    // (IPv4).
    EXPECT_EQ(std::vector<std::uint8_t>(proxy.request.begin(), proxy.request.begin() + 4),
              (std::vector<std::uint8_t>{5, 3, 0, 1}));

    ASSERT_TRUE(s.send("abc", 3, 6000, "10.0.0.5"));
    int from = 0;
    auto wrapped = proxy.relay.receive(from);
    EXPECT_EQ(wrapped, (std::vector<std::uint8_t>{0, 0, 0, 1, 10, 0, 0, 5, 0x17, 0x70, 'a', 'b', 'c'}));
    // The relay sees the datagram come from the socket's own port.
    EXPECT_EQ(from, s.port());

    // Same header as a good one but with address type 3. The test expects this datagram to be
    // dropped.
    const std::uint8_t bad[] = {0, 0, 0, 3, 10, 0, 0, 5, 0x17, 0x70, 'n', 'o'};
    proxy.relay.sendTo(bad, s.port());
    RawUdp stranger;  // not the relay: could name any source
    // A well-formed header, sent from a port that is not the relay's.
    const std::uint8_t spoof[] = {0, 0, 0, 1, 10, 0, 0, 9, 0x17, 0x70, 's', 'p'};
    stranger.sendTo(spoof, s.port());
    const std::uint8_t good[] = {0, 0, 0, 1, 10, 0, 0, 5, 0x17, 0x70, 'h', 'e', 'l', 'l', 'o'};
    proxy.relay.sendTo(good, s.port());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(m);
        return !got.empty();
    }));
    // The extra wait gives the dropped datagrams time to arrive late, so the single expected entry
    // shows they were really discarded.
    std::this_thread::sleep_for(100ms);
    std::lock_guard g(m);
    EXPECT_EQ(got, (std::vector<std::string>{"hello@10.0.0.5:6000"}));
}

TEST(ThxUDPSocket, FailedAssociationFailsTheOpening) {
    MiniSocks5 proxy(true, false);
    ThxUDPSocket s;
    int reported = -1;
    s.setOnError([&](ThxUDPSocket&, ThxUDPSocket::ErrorKind kind, int&) { reported = kind; });
    // A user name of blanks with an empty password counts as no credentials, as the greeting
    // checked below shows.
    s.setProxy({true, "127.0.0.1", proxy.port(), "  ", ""});
    EXPECT_FALSE(s.setActive(true));
    EXPECT_EQ(reported, ThxUDPSocket::OpenFailed);
    // Only method 0 is offered.
    EXPECT_EQ(proxy.greeting, (std::vector<std::uint8_t>{5, 1, 0}));
    // After a failed opening the socket cannot send.
    EXPECT_FALSE(s.send("x", 1, 6000, "127.0.0.1"));
}

// A peer link with a server stand-in that answers registrations and passes endpoints on.
struct LinkSide {
    // The context's callbacks capture this LinkSide, so the tests rely on it staying at one
    // address.
    LinkSide(std::int32_t own, std::int32_t peer, int serverPort, platform::MainLoop& loop)
        : events(loop), ownId(own) {
        context.ownId = [this] { return ownId; };
        context.serverIp = "127.0.0.1";
        context.serverPort = serverPort;
        context.localIp = [] { return std::string("127.0.0.1"); };
        // Stands in for the server link: it records each payload under the mutex and always
        // reports success.
        context.sendOnServer = [this](std::span<const std::uint8_t> p) {
            std::lock_guard g(m);
            onServer.emplace_back(p.begin(), p.end());
            return true;
        };
        context.events = &events;
        // A short probe wait keeps the probing test fast.
        context.probeWaitMs = 5;
        events.setAction(EVENT_CHAT, [this](const ClientEvent& e) {
            std::lock_guard g(m);
            chats.push_back(e.data->bytes);
        });
        // The link is built last, once every context field it is given has been filled in.
        link = std::make_unique<TMySocket>(peer, true, context);
    }
    std::size_t chatCount() {
        std::lock_guard g(m);
        return chats.size();
    }
    ClientEvents events;
    std::int32_t ownId;
    PeerLinkContext context;
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> onServer;
    std::vector<std::vector<std::uint8_t>> chats;
    // Declared last, so the link is destroyed first, before the events, context and mutex it was
    // given.
    std::unique_ptr<TMySocket> link;
};

// Builds a two-party chat record from `from` to `to` with eight fixed text bytes, encoded as a
// link would carry it.
std::vector<std::uint8_t> chatPayload(std::int32_t from, std::int32_t to, std::uint32_t id) {
    ChatMessageRecord r;
    r.senderId = from;
    r.receiverId = to;
    r.messageId = id;
    r.participants = ChatParticipants::pair(from, to);
    const std::uint8_t text[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    r.setText(text);
    return EncodeChatPayload(r, false);
}

class PeerLinkTest : public ::testing::Test {
protected:
    // Answers each registration with the source as public endpoint.
    void answerRegistrations(int count) {
        for (int i = 0; i < count; ++i) {
            int from = 0;
            auto d = server.receive(from);
            ASSERT_FALSE(d.empty());
            // Strips the frame header at the front and the rest of the frame overhead at the back,
            // leaving the payload.
            auto payload = std::span<const std::uint8_t>(d).subspan(kFrameHeaderSize, d.size() - kFrameOverhead);
            auto reg = DecodePayload<UdpRegister>(payload);
            // A failed ASSERT here returns only from this helper; the calling test still goes on.
            ASSERT_TRUE(reg);
            reg->publicEndpoint = Endpoint{"127.0.0.1", static_cast<std::uint32_t>(from)};
            server.sendTo(framed(EncodePayload(CMD_UDP_REGISTER, *reg)), from);
        }
    }

    platform::BackgroundMainLoop loop;
    RawUdp server;
};

TEST_F(PeerLinkTest, RegistersProbesAndGoesDirect) {
    LinkSide a(1, 2, server.port(), loop.loop());
    LinkSide b(2, 1, server.port(), loop.loop());
    answerRegistrations(2);
    // Both registrations must be answered before either side knows its public endpoint.
    ASSERT_TRUE(waitUntil([&] { return a.link->ownPublic().known() && b.link->ownPublic().known(); }));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard g(a.m);
        return !a.onServer.empty();
    }));
    // Once its public endpoint is known, link a announces its endpoints on the server link. The
    // announcement names the peer (2) as linkId and a itself (1) as sender.
    auto announced = DecodePayload<PeerEndpoints>(a.onServer[0]);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->linkId, 2);
    EXPECT_EQ(announced->senderId, 1);

    // Relayed: sends go on the server link.
    auto chat = chatPayload(1, 2, 77);
    a.link->sendToPeer(chat, false);
    // Before probing, a send is relayed, so it is recorded as a second server-link payload.
    EXPECT_EQ(a.onServer.size(), 2u);

    // Each side gets the other's local and public endpoints, which the server would otherwise pass
    // on.
    a.link->setPeerEndpoints(b.link->ownLocal(), b.link->ownPublic());
    b.link->setPeerEndpoints(a.link->ownLocal(), a.link->ownPublic());
    a.link->startProbing();
    ASSERT_TRUE(waitUntil([&] { return !a.link->relay(); }));
    // On loopback the probes succeed on the local endpoints, so the link counts as same-network
    // and uses b's local endpoint directly.
    EXPECT_TRUE(a.link->sameNetwork());
    EXPECT_EQ(a.link->directEndpoint(), b.link->ownLocal());

    // Direct: the datagram reaches b, which posts it as a chat event.
    ASSERT_TRUE(a.link->sendToPeer(chat, false));
    // A direct send adds nothing to the server-link record.
    EXPECT_EQ(a.onServer.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return b.chatCount() == 1; }));
    // b posts the received chat data as one event of 1150 bytes.
    EXPECT_EQ(b.chats[0].size(), 1150u);
    // Forced sends still take the server link.
    a.link->sendToPeer(chat, true);
    // A forced send takes the server link even while a direct path exists.
    EXPECT_EQ(a.onServer.size(), 3u);
}

TEST_F(PeerLinkTest, AForwardedPortIsAnnouncedInPlaceOfBothEndpointsAlsoByLinksMadeLater) {
    LinkSide a(1, 2, server.port(), loop.loop());
    // The predicate passed here accepts every id.
    PeerLinks links(a.context, [](std::int32_t) { return true; });
    auto announcements = [&] {
        std::lock_guard g(a.m);
        std::vector<PeerEndpoints> out;
        for (const auto& p : a.onServer)
            if (auto e = DecodePayload<PeerEndpoints>(p)) out.push_back(*e);
        return out;
    };
    const Endpoint forwarded{"127.0.0.1", 4444};
    // Set before the link exists: its first announcement already names the forwarded port.
    links.announceForwarded(3, forwarded);
    // The link for peer 3 is created after the forwarded port was set.
    auto link = links.ensure(3);
    answerRegistrations(2);  // a's own link and the new one
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& e : announcements())
            if (e.linkId == 3) return true;
        return false;
    }));
    // Every announcement for link 3, not just the first, must carry the forwarded endpoint as both
    // local and public.
    for (const auto& e : announcements()) {
        if (e.linkId != 3) continue;
        EXPECT_EQ(e.local, forwarded);
        EXPECT_EQ(e.publicEndpoint, forwarded);
    }
    // The socket itself still has its own port.
    EXPECT_NE(link->ownLocal().port, 4444u) << "the socket itself keeps its port";

    // Changing it later tells the peer at once.
    const std::size_t before = announcements().size();
    // The assertion right after this call, with no waiting, requires the announcement to be sent
    // before announceForwarded returns.
    links.announceForwarded(3, Endpoint{"127.0.0.1", 5555});
    ASSERT_EQ(announcements().size(), before + 1);
    EXPECT_EQ(announcements().back().local, (Endpoint{"127.0.0.1", 5555}));
    EXPECT_EQ(announcements().back().publicEndpoint, (Endpoint{"127.0.0.1", 5555}));
}

TEST_F(PeerLinkTest, ChecksWhoSpeaks) {
    LinkSide b(2, 1, server.port(), loop.loop());
    answerRegistrations(1);
    ASSERT_TRUE(waitUntil([&] { return b.link->ownPublic().known(); }));
    // Kept so the test can show later that the fake registration answer changed nothing.
    Endpoint before = b.link->ownPublic();

    // A registration answer from another address changes nothing.
    RawUdp impostor("127.0.0.2");
    UdpRegister fake;
    fake.userId = 2;
    fake.publicEndpoint = Endpoint{"6.6.6.6", 666};
    impostor.sendTo(framed(EncodePayload(CMD_UDP_REGISTER, fake)), b.link->ownLocal().port);
    // A chat claiming to come from someone other than the link's peer is dropped; the peer's is
    // taken while the link is relayed.
    impostor.sendTo(framed(chatPayload(3, 2, 1)), b.link->ownLocal().port);
    // This chat names the link's peer (1) as sender, so it is taken even though it comes from an
    // unknown address, because the link is still relayed.
    impostor.sendTo(framed(chatPayload(1, 2, 2)), b.link->ownLocal().port);
    // Exactly one chat arrives: the one from sender 3 was dropped.
    ASSERT_TRUE(waitUntil([&] { return b.chatCount() == 1; }));
    EXPECT_EQ(b.link->ownPublic(), before);

    // Once direct, only the direct or announced endpoints may speak for the peer.
    RawUdp peer;
    // The test socket is announced as both of the peer's endpoints.
    b.link->setPeerEndpoints(Endpoint{"127.0.0.1", static_cast<std::uint32_t>(peer.port())},
                             Endpoint{"127.0.0.1", static_cast<std::uint32_t>(peer.port())});
    // A probe reply filled in as peer 1 would send it, answering for link 2.
    UdpProbeReply reply;
    reply.linkId = 2;
    reply.answererId = 1;
    // This reported probe source is not b's local endpoint, and the test expects the link not to
    // count as same-network.
    reply.probeSource = Endpoint{"127.0.0.9", 1};
    peer.sendTo(framed(EncodePayload(CMD_UDP_PROBE_REPLY, reply)), b.link->ownLocal().port);
    ASSERT_TRUE(waitUntil([&] { return !b.link->relay(); }));
    EXPECT_FALSE(b.link->sameNetwork());
    // Once the link is direct, a chat from the impostor's address is dropped even though it names
    // the right sender.
    impostor.sendTo(framed(chatPayload(1, 2, 3)), b.link->ownLocal().port);
    peer.sendTo(framed(chatPayload(1, 2, 4)), b.link->ownLocal().port);
    ASSERT_TRUE(waitUntil([&] { return b.chatCount() == 2; }));
    // The pause lets a late impostor chat show up if it had been accepted, so the count of two is
    // final.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(b.chatCount(), 2u);
    // The second stored chat must be the peer's (message 4), not the impostor's (message 3).
    auto second = DecodeData<ChatMessageRecord>(b.chats[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->messageId, 4u);
}

TEST_F(PeerLinkTest, ProbesAreAnsweredOnlyForTheLinksPeer) {
    LinkSide b(2, 1, server.port(), loop.loop());
    // The link's registration is answered first, as in the other tests.
    answerRegistrations(1);
    RawUdp prober;
    UdpProbe probe;
    probe.linkId = 2;
    // A probe that names an id other than the link's peer gets no answer within 300 ms.
    probe.proberId = 5;  // not the peer
    probe.destination = b.link->ownLocal();
    prober.sendTo(framed(EncodePayload(CMD_UDP_PROBE, probe)), b.link->ownLocal().port);
    int from = 0;
    EXPECT_TRUE(prober.receive(from, 300).empty());
    // The same probe naming the link's peer (1) is answered.
    probe.proberId = 1;
    prober.sendTo(framed(EncodePayload(CMD_UDP_PROBE, probe)), b.link->ownLocal().port);
    auto answer = prober.receive(from);
    ASSERT_FALSE(answer.empty());
    auto payload = std::span<const std::uint8_t>(answer).subspan(kFrameHeaderSize, answer.size() - kFrameOverhead);
    auto reply = DecodePayload<UdpProbeReply>(payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->answererId, 2);
    // The reply reports the address and port the probe came from, as the link saw them.
    EXPECT_EQ(reply->probeSource, (Endpoint{"127.0.0.1", static_cast<std::uint32_t>(prober.port())}));
}

}  // namespace
}  // namespace orvane
