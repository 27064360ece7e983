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
#include "tests/support/server_process.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;

namespace {

const std::string kPassword = "123456";

Payload chat(std::int32_t from, std::int32_t to, std::uint32_t messageId, const std::string& text) {
    ChatMessageRecord m;
    m.senderId = from;
    m.receiverId = to;
    m.messageId = messageId;
    m.participants = ChatParticipants::pair(from, to);
    m.setText(std::vector<std::uint8_t>(text.begin(), text.end()));
    return EncodeChatPayload(m, false);
}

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

    Payload toB = chat(a.userId(), b.userId(), 1, "hello b!");
    a.send(toB);
    auto got = b.waitFor(CMD_CHAT, 10s, chatWithId(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, toB);

    Payload toA = chat(b.userId(), a.userId(), 2, "hello a!");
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

    a.send(chat(c.userId(), b.userId(), 10, "pretending to be c"));
    Payload system = chat(a.userId(), b.userId(), 11, "fake notice");
    system[1] = ChatMessageRecord::kSystemMessage;
    a.send(system);
    TypingNotice typing{b.userId(), c.userId(), 1, ChatParticipants::pair(b.userId(), c.userId()), RECORD_END_MARK};
    a.sendRecord(CMD_TYPING, typing);
    // A command that names no sender is relayed as it is.
    ConversationMembers members{b.userId(), ChatParticipants::pair(a.userId(), 0), ChatParticipants::pair(a.userId(), b.userId())};
    members.added.count = 1;
    a.sendRecord(CMD_CONVERSATION_MEMBERS, members);
    a.send(chat(a.userId(), b.userId(), 12, "genuine"));

    auto got = b.waitFor(CMD_CHAT, 10s);
    ASSERT_TRUE(got);
    EXPECT_EQ(DecodePayload<ChatMessageRecord>(*got)->messageId, 12u);
    EXPECT_TRUE(b.waitFor(CMD_CONVERSATION_MEMBERS));
    EXPECT_TRUE(b.nothingFor(CMD_CHAT, 300ms));
    EXPECT_TRUE(b.nothingFor(CMD_TYPING, 10ms));
}

TEST(ServerRelay, StatsFileCountsRelayedCommandsPerPairButNotDroppedOnes) {
    auto stats = std::filesystem::path(::testing::TempDir()) / ("relay_stats_" + std::to_string(::getpid()));
    std::filesystem::remove(stats);
    ServerProcess server({"--demo", "--stats-file", stats.string()});
    WireClient a(server.port()), b(server.port()), c(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    ASSERT_TRUE(b.login("10002", kPassword).accepted);
    ASSERT_TRUE(c.login("10003", kPassword).accepted);

    a.send(chat(a.userId(), b.userId(), 1, "one"));
    a.send(chat(a.userId(), b.userId(), 2, "two"));
    a.send(chat(c.userId(), b.userId(), 3, "forged sender"));  // dropped, not counted
    ASSERT_TRUE(b.waitFor(CMD_CHAT, 10s, chatWithId(2)));
    b.sendRecord(CMD_CHAT_RECEIPT, ChatReceipt{a.userId(), b.userId(), 8, 1, RECORD_END_MARK});
    ASSERT_TRUE(a.waitFor(CMD_CHAT_RECEIPT));

    auto id = [](std::int32_t v) { return std::to_string(v); };
    std::string expected = "CMD_CHAT " + id(a.userId()) + " " + id(b.userId()) + " 2\n" +
                           "CMD_CHAT_RECEIPT " + id(b.userId()) + " " + id(a.userId()) + " 1\n";
    std::string text;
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
    // A payload of the catalogue's length with receiver and sender where the command keeps them.
    struct Case {
        std::uint8_t code;
        std::uint32_t length;
        int receiverAt, senderAt;
    } cases[] = {
        {CMD_FILE_OFFER, 341, 0, 4},  {CMD_FILE_ANSWER, 127, 0, -1}, {CMD_FILE_DATA, 1406, 0, -1},
        {CMD_FILE_ACK, 106, 0, -1},   {CMD_FILE_CANCEL, 86, 0, -1},  {CMD_FILE_INTERRUPT, 90, 0, 4},
        {CMD_FILE_DONE, 90, 0, 4},    {CMD_FILE_BLOCK_MAP, 502, 0, 4}, {CMD_AUDIO_DATA, 1041, 0, 4},
        {CMD_AUDIO_INVITE, 117, 0, 4}, {CMD_AUDIO_ANSWER, 50, 0, 4}, {CMD_AUDIO_CANCEL, 9, 0, 4},
        {CMD_AUDIO_STOP, 9, 0, 4},    {CMD_VIDEO_INVITE, 157, 0, 4}, {CMD_VIDEO_CANCEL, 9, 0, 4},
        {CMD_VIDEO_ANSWER, 90, 0, 4}, {CMD_VIDEO_STOP, 9, 0, 4},     {CMD_VIDEO_DATA, 1054, 0, 4},
        {CMD_VIDEO_FORMAT, 261, 0, -1}, {CMD_VIDEO_CODEC, 261, 0, -1}, {CMD_MEDIA_TIMEOUT, 12, 0, 4},
        {CMD_PEER_ENDPOINTS, 49, 0, 4}, {CMD_MEETING_INVITE, 45, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CommandName(c.code)));
        Payload p(c.length, 0);
        p[0] = c.code;
        auto put = [&](int at, std::int32_t v) {
            for (int i = 0; i < 4; ++i) p[1 + at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        if (c.code == CMD_AUDIO_DATA) put(12, 40);
        if (c.code == CMD_VIDEO_DATA) put(25, 1024);
        put(c.receiverAt, b.userId());
        if (c.senderAt >= 0) put(c.senderAt, a.userId());
        if (c.length > 1 + 4 + 4) p.back() = 0x5A;  // a recognisable last byte past the ids
        a.send(p);
        auto got = b.waitFor(c.code, 10s);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, p);
    }
}

TEST(ServerRelay, ChatForAnOfflineUserWaitsForHisNextLoginOtherCommandsDoNot) {
    ServerProcess server;
    std::int32_t cId = 0;
    {
        WireClient c(server.port());
        ASSERT_TRUE(c.login("10003", kPassword).accepted);
        cId = c.userId();
    }
    WireClient a(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);
    a.send(chat(a.userId(), cId, 21, "first while away"));
    a.sendRecord(CMD_TYPING, TypingNotice{cId, a.userId(), 1, ChatParticipants::pair(a.userId(), cId), RECORD_END_MARK});
    a.send(chat(a.userId(), cId, 22, "second while away"));
    a.send({CMD_KEEPALIVE});
    ASSERT_TRUE(a.waitFor(CMD_KEEPALIVE));

    WireClient c(server.port());
    ASSERT_TRUE(c.login("10003", kPassword).accepted);
    auto first = c.waitFor(CMD_CHAT);
    auto second = c.waitFor(CMD_CHAT);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(DecodePayload<ChatMessageRecord>(*first)->messageId, 21u);
    EXPECT_EQ(DecodePayload<ChatMessageRecord>(*second)->messageId, 22u);
    EXPECT_TRUE(c.nothingFor(CMD_TYPING, 300ms));

    // Delivered once only.
    WireClient again(server.port());
    ASSERT_TRUE(again.login("10003", kPassword).accepted);
    EXPECT_TRUE(again.nothingFor(CMD_CHAT, 500ms));
}

TEST(ServerUdp, RegisterIsAnsweredWithThePublicEndpointOnlyForOnlineUsers) {
    ServerProcess server;
    WireClient a(server.port());
    ASSERT_TRUE(a.login("10001", kPassword).accepted);

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    auto ask = [&](std::int32_t userId) -> std::optional<UdpRegister> {
        UdpRegister reg;
        reg.userId = userId;
        reg.local = {"192.168.1.20", 4000};
        // A keep-alive and the registration in one datagram.
        auto datagram = BuildFrame(std::vector<std::uint8_t>{CMD_UDP_KEEPALIVE});
        auto frame = BuildFrame(EncodePayload(CMD_UDP_REGISTER, reg));
        datagram.insert(datagram.end(), frame.begin(), frame.end());
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return std::nullopt;
        std::uint8_t buf[8192];
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !CheckFrame(buf, n)) return std::nullopt;
        return DecodeData<UdpRegister>(std::span<const std::uint8_t>(buf + 9, static_cast<std::size_t>(n) - 11));
    };
    auto answer = ask(a.userId());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->userId, a.userId());
    EXPECT_EQ(answer->local.ip, "192.168.1.20");
    EXPECT_EQ(answer->publicEndpoint.ip, "127.0.0.1");
    EXPECT_EQ(answer->publicEndpoint.port, ntohs(local.sin_port));
    EXPECT_EQ(answer->endMark, RECORD_END_MARK);
    EXPECT_FALSE(ask(9999));
    ::close(fd);
}
