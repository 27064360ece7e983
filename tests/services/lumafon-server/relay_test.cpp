// Relaying, offline delivery and the UDP port, against the real server on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/peer_records.h"
#include "tests/services/lumafon-server/offline_store.h"
#include "tests/services/lumafon-server/relay_payloads.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;

namespace {

const std::string kPassword = "123456";

// A filter for waitFor that decodes each chat payload and passes only the message with the given
// id; a payload that fails to decode is skipped.
std::function<bool(const Payload&)> chatWithId(std::uint32_t id) {
    return [id](const Payload& p) {
        auto m = DecodePayload<ChatMessageRecord>(p);
        return m && m->messageId == id;
    };
}

}  // namespace

TEST(ServerRelay, ChatTravelsBothWaysUnchanged) {
    ServerProcess server;
    WireClient a(server.port()), b(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);

    // ChatPayload builds the whole chat command, and b must receive exactly those bytes.
    Payload toB = ChatPayload(a.userId(), b.userId(), 1, "hello b!");
    a.send(toB);
    auto got = b.waitFor(CMD_CHAT, 10s, chatWithId(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, toB);

    Payload toA = ChatPayload(b.userId(), a.userId(), 2, "hello a!");
    b.send(toA);
    ASSERT_TRUE(a.waitFor(CMD_CHAT, 10s, chatWithId(2)));

    // The receipt goes back to the message's sender.
    ChatReceipt receipt{a.userId(), b.userId(), 8, 1, RECORD_END_MARK};
    b.sendRecord(CMD_CHAT_RECEIPT, receipt);
    EXPECT_TRUE(a.waitFor(CMD_CHAT_RECEIPT));
}

TEST(ServerRelay, CommandsNamingAnotherSenderOrForgingSystemMessagesAreDropped) {
    ServerProcess server;
    WireClient a(server.port()), b(server.port()), c(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    ASSERT_TRUE(c.login("10003", kPassword).accepted);

    // The sender field names c, but the command arrives on a's connection.
    a.send(ChatPayload(c.userId(), b.userId(), 10, "pretending to be c"));
    Payload system = ChatPayload(a.userId(), b.userId(), 11, "fake notice");
    // Byte 1 is set to the system-message marker on an otherwise genuine message from a.
    system[1] = ChatMessageRecord::kSystemMessage;
    a.send(system);
    // The typing notice is a's record, but it names b and c rather than a.
    TypingNotice typing{b.userId(), c.userId(), 1, ChatParticipants::pair(b.userId(), c.userId()), RECORD_END_MARK};
    a.sendRecord(CMD_TYPING, typing);
    // A member addition from a member of the conversation to another one is handed on.
    ConversationMembers members{b.userId(), ChatParticipants::pair(a.userId(), 0), ChatParticipants::pair(a.userId(), b.userId())};
    members.added.count = 1;
    a.sendRecord(CMD_CONVERSATION_MEMBERS, members);
    a.send(ChatPayload(a.userId(), b.userId(), 12, "genuine"));

    auto got = b.waitFor(CMD_CHAT, 10s);
    ASSERT_TRUE(got);
    // Messages 10 and 11 were sent before 12 on the same connection, so if the first chat b
    // receives is 12, they were dropped rather than delayed.
    EXPECT_EQ(DecodePayload<ChatMessageRecord>(*got)->messageId, 12u);
    EXPECT_TRUE(b.waitFor(CMD_CONVERSATION_MEMBERS));
    EXPECT_TRUE(b.nothingFor(CMD_CHAT, 300ms));
    // 10ms is enough because a typing notice relayed ahead of message 12 would already have
    // arrived.
    EXPECT_TRUE(b.nothingFor(CMD_TYPING, 10ms));
}

TEST(ServerRelay, StatsFileCountsRelayedCommandsPerPairButNotDroppedOnes) {
    // The process id in the file name keeps concurrent runs from sharing a stats file, and the
    // remove clears any file left over from an earlier run.
    auto stats = std::filesystem::path(::testing::TempDir()) / ("relay_stats_" + std::to_string(::getpid()));
    std::filesystem::remove(stats);
    ServerProcess server({"--demo", "--stats-file", stats.string()});
    WireClient a(server.port()), b(server.port()), c(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    ASSERT_TRUE(c.login("10003", kPassword).accepted);

    a.send(ChatPayload(a.userId(), b.userId(), 1, "one"));
    a.send(ChatPayload(a.userId(), b.userId(), 2, "two"));
    a.send(ChatPayload(c.userId(), b.userId(), 3, "forged sender"));  // dropped, not counted
    ASSERT_TRUE(b.waitFor(CMD_CHAT, 10s, chatWithId(2)));
    b.sendRecord(CMD_CHAT_RECEIPT, ChatReceipt{a.userId(), b.userId(), 8, 1, RECORD_END_MARK});
    ASSERT_TRUE(a.waitFor(CMD_CHAT_RECEIPT));

    auto id = [](std::int32_t v) { return std::to_string(v); };
    // One line per command and sender-receiver pair, ending in its count: two chats from a to b
    // give "CMD_CHAT a b 2", and the forged chat adds nothing.
    std::string expected = "CMD_CHAT " + id(a.userId()) + " " + id(b.userId()) + " 2\n" +
                           "CMD_CHAT_RECEIPT " + id(b.userId()) + " " + id(a.userId()) + " 1\n";
    std::string text;
    // The file is reread every 100ms, up to 100 times (about 10s), until it matches, since its
    // contents can trail the relayed commands.
    for (int i = 0; i < 100 && text != expected; ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(stats);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(text, expected);
    std::filesystem::remove(stats);
}

TEST(ServerRelay, EveryRelayedCommandReachesTheUserNamedInIt) {
    ServerProcess server;
    WireClient a(server.port()), b(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    // b offers a file to a first, so that a may answer and acknowledge it.
    b.send(relayPayload({CMD_FILE_OFFER, 341, 1, 5, 42, "b-to-a"}, a.userId(), b.userId()));
    ASSERT_TRUE(a.waitFor(CMD_FILE_OFFER));
    // In order: offers and invitations come before what is sent inside them.
    const RelayCase cases[] = {
        {CMD_FILE_OFFER, 341, 1, 5, 42, "a-to-b"},  {CMD_FILE_ANSWER, 127, 1, -1, 6, "B-TO-A "},
        {CMD_FILE_DATA, 1406, 1, -1, 5, "a-to-b"},  {CMD_FILE_ACK, 106, 1, -1, 5, "b-to-a"},
        {CMD_FILE_INTERRUPT, 90, 1, 5},             {CMD_FILE_DONE, 90, 1, 5},
        {CMD_FILE_BLOCK_MAP, 502, 1, 5},            {CMD_FILE_CANCEL, 86, 1, -1, 5, "a-to-b"},
        {CMD_AUDIO_DATA, 1041, 1, 5},               {CMD_AUDIO_INVITE, 117, 1, 5},
        {CMD_AUDIO_ANSWER, 50, 1, 5},               {CMD_AUDIO_CANCEL, 9, 1, 5},
        {CMD_AUDIO_STOP, 9, 1, 5},                  {CMD_VIDEO_INVITE, 157, 1, 5},
        {CMD_VIDEO_FORMAT, 261, 1, -1},             {CMD_VIDEO_CODEC, 261, 1, -1},
        {CMD_VIDEO_ANSWER, 90, 1, 5},               {CMD_VIDEO_DATA, 1054, 1, 5},
        {CMD_VIDEO_CANCEL, 9, 1, 5},                {CMD_VIDEO_STOP, 9, 1, 5},
        {CMD_MEDIA_TIMEOUT, 12, 1, 5},              {CMD_PEER_ENDPOINTS, 49, 1, 5},
        {CMD_MEETING_INVITE, 45, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CommandName(c.code)));
        // b is the receiver and a the sender; the sender is written only where the entry gives an
        // offset.
        Payload p = relayPayload(c, b.userId(), a.userId());
        a.send(p);
        auto got = b.waitFor(c.code, 10s);
        ASSERT_TRUE(got);
        // The relayed command must reach b unchanged, byte for byte.
        EXPECT_EQ(*got, p);
    }
}

// The attack: a third user sends records that name no sender as if they came from someone in
// another pair's chat, transfer or video conversation. None of them may reach the victim, while
// the same records from the real party do.
TEST(ServerRelay, RecordsWithoutASenderReachOnlyThePartiesOfTheirConversationOrTransfer) {
    ServerProcess server;
    WireClient a(server.port()), b(server.port()), intruder(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    ASSERT_TRUE(intruder.login("10003", kPassword).accepted);
    // a offers b a file and invites him to a video conversation; b offers a file to a.
    a.send(relayPayload({CMD_FILE_OFFER, 341, 1, 5, 42, "a-to-b"}, b.userId(), a.userId()));
    b.send(relayPayload({CMD_FILE_OFFER, 341, 1, 5, 42, "b-to-a"}, a.userId(), b.userId()));
    a.send(relayPayload({CMD_VIDEO_INVITE, 157, 1, 5}, b.userId(), a.userId()));
    ASSERT_TRUE(a.waitFor(CMD_FILE_OFFER));
    ASSERT_TRUE(b.waitFor(CMD_VIDEO_INVITE));

    // What the intruder sends to a, pretending to be b, and what only b may send.
    ConversationMembers addMe{a.userId(), ChatParticipants::pair(intruder.userId(), 0),
                              ChatParticipants::pair(a.userId(), b.userId())};
    addMe.added.count = 1;
    // The record is encoded once, so the same bytes can be sent by both users and compared on
    // arrival.
    Payload addMePayload = EncodePayload(CMD_CONVERSATION_MEMBERS, addMe);
    const std::vector<Payload> forged = {
        addMePayload,
        relayPayload({CMD_FILE_DATA, 1406, 1, -1, 5, "b-to-a"}, a.userId(), 0),
        relayPayload({CMD_FILE_CANCEL, 86, 1, -1, 5, "b-to-a"}, a.userId(), 0),
        relayPayload({CMD_FILE_ANSWER, 127, 1, -1, 6, "a-to-b"}, a.userId(), 0),
        relayPayload({CMD_FILE_ACK, 106, 1, -1, 5, "a-to-b"}, a.userId(), 0),
        relayPayload({CMD_VIDEO_FORMAT, 261, 1, -1}, a.userId(), 0),
        relayPayload({CMD_VIDEO_CODEC, 261, 1, -1}, a.userId(), 0),
    };
    for (const auto& p : forged) intruder.send(p);
    // The keep-alive answers show that the server has handled the intruder's records and that
    // anything it handed on to a has reached him.
    intruder.send({CMD_KEEPALIVE});
    ASSERT_TRUE(intruder.waitFor(CMD_KEEPALIVE));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));
    for (const auto& p : forged) {
        SCOPED_TRACE(std::string(CommandName(p[0])));
        // 0ms is enough: after the keep-alive answers, anything relayed to a would already be
        // waiting.
        EXPECT_TRUE(a.nothingFor(p[0], 0ms));
    }
    // The same records from b are handed on.
    for (const auto& p : forged) {
        SCOPED_TRACE(std::string(CommandName(p[0])));
        // The same bytes sent by b, a party to each transfer and conversation, must reach a
        // unchanged.
        b.send(p);
        auto got = a.waitFor(p[0], 10s);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, p);
    }
    // A member addition from a member that leaves out the receiver is not handed on either.
    ConversationMembers elsewhere = addMe;
    // The earlier member list names b and the intruder, leaving a out, so a member-list change
    // from b is not passed to a.
    elsewhere.before = ChatParticipants::pair(b.userId(), intruder.userId());
    b.sendRecord(CMD_CONVERSATION_MEMBERS, elsewhere);
    // Once b has ended the video conversation, its formats are no longer handed on.
    b.send(relayPayload({CMD_VIDEO_STOP, 9, 1, 5}, a.userId(), b.userId()));
    ASSERT_TRUE(a.waitFor(CMD_VIDEO_STOP));
    // The sender is 0 because video formats carry no sender field; the format arrives after b has
    // stopped the video conversation.
    b.send(relayPayload({CMD_VIDEO_FORMAT, 261, 1, -1}, a.userId(), 0));
    b.send({CMD_KEEPALIVE});
    ASSERT_TRUE(b.waitFor(CMD_KEEPALIVE));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));
    // The keep-alive round trips above show that neither record was relayed.
    EXPECT_TRUE(a.nothingFor(CMD_CONVERSATION_MEMBERS, 0ms));
    EXPECT_TRUE(a.nothingFor(CMD_VIDEO_FORMAT, 0ms));
}

TEST(ServerRelay, ChatForAnOfflineUserWaitsForHisNextLoginOtherCommandsDoNot) {
    ServerProcess server;
    std::int32_t cId = 0;
    {
        // Logging c in once and then out gives the test his id while leaving him offline.
        WireClient c(server.port());
        ASSERT_TRUE(c.login("10003", kPassword).accepted);
        cId = c.userId();
    }
    WireClient a(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    a.send(ChatPayload(a.userId(), cId, 21, "first while away"));
    // The typing notice is sent while c is offline, and it is not kept for him.
    a.sendRecord(CMD_TYPING, TypingNotice{cId, a.userId(), 1, ChatParticipants::pair(a.userId(), cId), RECORD_END_MARK});
    a.send(ChatPayload(a.userId(), cId, 22, "second while away"));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));

    WireClient c(server.port());
    ASSERT_TRUE(c.login("10003", kPassword).accepted);
    // The two messages arrive in the order they were sent.
    auto first = c.waitFor(CMD_CHAT);
    auto second = c.waitFor(CMD_CHAT);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(DecodePayload<ChatMessageRecord>(*first)->messageId, 21u);
    EXPECT_EQ(DecodePayload<ChatMessageRecord>(*second)->messageId, 22u);
    EXPECT_TRUE(c.nothingFor(CMD_TYPING, 300ms));

    // Delivered once only, when the connection has stayed up after the delivery.
    EXPECT_TRUE(testsupport::waitUntil([&] { return storedFor(server, cId) == 0; }, 20s));
    WireClient again(server.port());
    ASSERT_TRUE(again.login("10003", kPassword).accepted);
    EXPECT_TRUE(again.nothingFor(CMD_CHAT, 500ms));
}

TEST(ServerUdp, RegisterIsAnsweredWithThePublicEndpointOnlyForOnlineUsersAtTheirAddressOncePerDatagram) {
    ServerProcess server;
    WireClient a(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);

    // Binds a datagram socket to the given address with port 0 and reads the port the system chose
    // back into local; it returns -1 if binding fails.
    auto socketAt = [](const char* ip, sockaddr_in& local) {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        local = {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &local.sin_addr);
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(s);
            return -1;
        }
        socklen_t len = sizeof local;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
        return s;
    };
    sockaddr_in local{}, strangerAddress{};
    int fd = socketAt("127.0.0.1", local);
    ASSERT_GE(fd, 0);
    // Another address than the one the user logged in from.
    int stranger = socketAt("127.0.0.2", strangerAddress);
    ASSERT_GE(stranger, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    // The datagrams go to the same port number the server listens on for TCP.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    auto ask = [&](std::int32_t userId, int from = -1) -> std::optional<UdpRegister> {
        if (from < 0) from = fd;
        UdpRegister reg;
        reg.userId = userId;
        // The local endpoint is copied back in the answer, next to the public endpoint the server
        // saw.
        reg.local = {"192.168.1.20", 4000};
        // A keep-alive and the registration in one datagram.
        auto datagram = BuildFrame(std::vector<std::uint8_t>{CMD_UDP_KEEPALIVE});
        auto frame = BuildFrame(EncodePayload(CMD_UDP_REGISTER, reg));
        datagram.insert(datagram.end(), frame.begin(), frame.end());
        ::sendto(from, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{from, POLLIN, 0};
        // No reply within 3s counts as no answer, which the refusal checks below rely on.
        if (::poll(&p, 1, 3000) <= 0) return std::nullopt;
        std::uint8_t buf[8192];
        auto n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0 || !CheckFrame(buf, n)) return std::nullopt;
        return DecodeData<UdpRegister>(std::span<const std::uint8_t>(buf + 9, static_cast<std::size_t>(n) - 11));
    };
    auto answer = ask(a.userId());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->userId, a.userId());
    EXPECT_EQ(answer->local.ip, "192.168.1.20");
    EXPECT_EQ(answer->publicEndpoint.ip, "127.0.0.1");
    // The public endpoint is the address and port the datagram came from, as the server saw them.
    EXPECT_EQ(answer->publicEndpoint.port, ntohs(local.sin_port));
    EXPECT_EQ(answer->endMark, RECORD_END_MARK);
    // An id that is not online gets no answer.
    EXPECT_FALSE(ask(9999));
    // A stranger learns neither the endpoint nor whether the user is online.
    EXPECT_FALSE(ask(a.userId(), stranger));
    ::close(stranger);

    // A datagram holding many registrations gets one answer: no amplification toward its source.
    UdpRegister reg;
    reg.userId = a.userId();
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 100; ++i) {
        auto frame = BuildFrame(EncodePayload(CMD_UDP_REGISTER, reg));
        many.insert(many.end(), frame.begin(), frame.end());
    }
    ::sendto(fd, many.data(), many.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int answers = 0;
    // The first reply is waited for up to 3s and any further ones for 300ms each, so answers
    // counts every datagram that came back.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, answers == 0 ? 3000 : 300) > 0; ++answers) {
        std::uint8_t buf[8192];
        ::recv(fd, buf, sizeof buf, 0);
    }
    EXPECT_EQ(answers, 1);
    ::close(fd);
}
