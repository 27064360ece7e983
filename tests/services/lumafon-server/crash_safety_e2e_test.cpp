// lumafon-server killed with SIGKILL while real clients write to it, then started again on the
// same files: everything it acknowledged is there, nothing is there twice, and the database (with
// the write-ahead log the kill left behind) passes its integrity check.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/friend_records.h"
#include "tests/support/server_process.h"
#include "tests/support/sqlite_integrity.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;

namespace {

const std::string kPassword = "123456";
const std::string kWriter = "10009";    // a friend-list user: his groups are his own rows
const std::string kReceiver = "10003";  // offline while the writer sends

Payload chat(std::int32_t from, std::int32_t to, std::uint32_t messageId) {
    return ChatPayload(from, to, messageId, "kept message " + std::to_string(messageId));
}

// Ends the server with SIGKILL after a random moment, from another thread, while the test writes.
class Killer {
public:
    Killer(ServerProcess& server, std::mt19937& random)
        : thread_([&server, delay = std::uniform_int_distribution<int>(20, 150)(random)] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delay));
              server.kill();
          }) {}
    ~Killer() { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

TEST(CrashSafety, AKilledServerKeepsWhatItAcknowledgedAndNothingTwice) {
    ServerProcess server;
    std::int32_t receiverId = 0;
    {
        WireClient r(server.port());
        ASSERT_TRUE(r.login(kReceiver, kPassword).accepted);
        receiverId = r.userId();
    }
    std::mt19937 random(std::random_device{}());
    std::uint32_t nextId = 1;
    std::set<std::uint32_t> acknowledged;      // chats the server answered a later keep-alive for
    std::set<std::string> acknowledgedGroups;  // groups it announced as added
    std::set<std::uint32_t> received;          // chats the receiver was given in any session
    int groupNumber = 0;

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WireClient writer(server.port());
        const auto login = writer.login(kWriter, kPassword);
        ASSERT_TRUE(login.accepted);
        // Every other round the receiver logs in meanwhile and takes his waiting messages, so the
        // kill also falls among deliveries and the deletions that follow them.
        std::optional<WireClient> reader;
        if (round % 2 == 1) {
            reader.emplace(server.port());
            ASSERT_TRUE(reader->login(kReceiver, kPassword).accepted);
        }
        {
            Killer killer(server, random);
            try {
                // At most 200 chats a round, so the receiver's queue (1,000) never refuses one;
                // then groups alone until the kill.
                for (const std::uint32_t roundEnd = nextId + 200;;) {
                    const std::uint32_t first = nextId;
                    for (int i = 0; i < 10 && nextId < roundEnd; ++i)
                        writer.send(chat(writer.userId(), receiverId, nextId++));
                    const std::string name = "g" + std::to_string(++groupNumber);
                    writer.sendRecord(CMD_GROUP_OP, GroupOp{GroupOpKind::Add, kWriter, name, ""});
                    writer.send({CMD_KEEPALIVE});
                    // One connection, handled in order: the answer to the keep-alive comes after
                    // the chats and the group were handled.
                    if (!writer.waitFor(CMD_KEEPALIVE, 5s)) break;
                    // With the receiver online a chat is relayed, not stored: the client's
                    // receipts and resends carry it, and the server acknowledges nothing.
                    if (!reader)
                        for (std::uint32_t id = first; id < nextId; ++id) acknowledged.insert(id);
                    if (auto g = writer.waitFor(CMD_GROUP_LIST, 0ms);
                        g && DecodePayload<GroupListEntry>(*g)->record.name == name)
                        acknowledgedGroups.insert(name);
                    if (reader)
                        while (auto p = reader->waitFor(CMD_CHAT, 0ms))
                            received.insert(DecodePayload<ChatMessageRecord>(*p)->messageId);
                }
            } catch (const std::runtime_error&) {
                // The connection broke with the kill.
            }
        }
        if (reader)
            while (auto p = reader->waitFor(CMD_CHAT, 200ms)) received.insert(DecodePayload<ChatMessageRecord>(*p)->messageId);
        EXPECT_EQ(testsupport::integrityOf(server.db()), "ok");
        server.restart();
    }
    ASSERT_FALSE(acknowledged.empty());

    // The groups: each acknowledged one once.
    {
        WireClient writer(server.port());
        const auto login = writer.login(kWriter, kPassword);
        ASSERT_TRUE(login.accepted);
        std::multiset<std::string> groups;
        for (const auto& g : login.groups) groups.insert(g.record.name);
        for (const auto& name : acknowledgedGroups) EXPECT_EQ(groups.count(name), 1u) << name;
        for (const auto& name : groups) EXPECT_EQ(groups.count(name), 1u) << name;
    }

    // The messages: every acknowledged one reaches the receiver, each once in this session; one
    // given before a kill may come again (the client recognises its id), one never sent never.
    WireClient reader(server.port());
    ASSERT_TRUE(reader.login(kReceiver, kPassword).accepted);
    std::map<std::uint32_t, int> now;
    while (auto p = reader.waitFor(CMD_CHAT, 1500ms)) ++now[DecodePayload<ChatMessageRecord>(*p)->messageId];
    for (auto [id, times] : now) {
        EXPECT_EQ(times, 1) << "message " << id;
        EXPECT_LT(id, nextId);
        received.insert(id);
    }
    for (auto id : acknowledged) EXPECT_TRUE(received.count(id)) << "acknowledged message " << id << " was lost";
    server.stop();
    EXPECT_EQ(testsupport::integrityOf(server.db()), "ok");
}
