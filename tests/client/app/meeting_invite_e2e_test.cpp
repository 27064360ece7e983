// Meeting-room invitations end to end: a user's invitation travels through lumafon-server to an
// orvane-cli client, which asks (event "meeting-invite", answered with "answer"), writes
// quorlan.ini and starts the stand-in meeting-room program of the test tree.

#include <csignal>

#include "platform/ini_file.h"
#include "protocol/command_catalogue.h"
#include "protocol/peer_records.h"
#include "tests/support/orvane_cli_fixture.h"
#include "tests/support/ports.h"
#include "tests/support/wait.h"
#include "tests/support/wire_client.h"

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumafon::test::WireClient;

class MeetingInviteE2E : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        record = dir / "standin.record";
        statusPort = testsupport::freeUdpPort();
        ::setenv("STANDIN_RECORD", record.c_str(), 1);
        ::setenv("STANDIN_PORT", std::to_string(statusPort).c_str(), 1);
    }
    void TearDown() override {
        for (auto& line : lines())
            if (line.rfind("listening ", 0) == 0) ::kill(std::stoi(line.substr(10)), SIGTERM);
        ::unsetenv("STANDIN_RECORD");
        ::unsetenv("STANDIN_PORT");
        EndToEnd::TearDown();
    }
    // The client's lumafon.ini names the stand-in and its status port.
    void prepareHome(const std::string& user) {
        fs::create_directories(dir / user);
        platform::IniFile ini;
        ini.set("meeting", "Program", MEETING_STANDIN_PATH);
        ini.set("meeting", "StatusPort", std::to_string(statusPort));
        ASSERT_TRUE(ini.save(dir / user / "lumafon.ini"));
    }
    std::vector<std::string> lines() {
        std::vector<std::string> all;
        std::istringstream in(testsupport::readFile(record));
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    // Commands run in order: once "contacts" has answered, the answer waits for the next question.
    static void answerNextQuestion(Process& client, const std::string& answer) {
        client.send("answer " + answer);
        client.send("contacts");
        EXPECT_NE(client.waitFor({"contacts"}), "");
    }
    void sendInvite(WireClient& from, std::int32_t invited) {
        MeetingInvite invite;
        invite.inviterId = from.userId();
        invite.invitedId = invited;
        from.sendRecord(CMD_MEETING_INVITE, invite);
    }

    fs::path record;
    int statusPort = 0;
};

TEST_F(MeetingInviteE2E, AcceptedInvitationStartsTheMeetingRoomOnceAndIgnoresOthersInvitations) {
    startServer();
    prepareHome("10001");
    Process& a = login("10001");
    const std::string out0 = a.output();
    const std::size_t loginLine = out0.find("login-ok");
    ASSERT_NE(loginLine, std::string::npos);
    const std::int32_t ownId = std::stoi(field(out0.substr(loginLine, out0.find('\n', loginLine) - loginLine), "id"));
    WireClient inviter(static_cast<std::uint16_t>(std::stoi(port)));
    ASSERT_TRUE(inviter.login("10002", "123456").accepted);

    // An invitation naming another user is ignored; the next one, for 10001, is asked and taken.
    sendInvite(inviter, ownId + 1000);
    answerNextQuestion(a, "yes");
    sendInvite(inviter, ownId);
    EXPECT_NE(a.waitFor({"meeting-invite", "inviter=10002"}), "");
    EXPECT_NE(a.waitFor({"message-box", "[10002]邀请您进入他的会客厅,您是否接受?", "answer=yes"}), "");
    ASSERT_TRUE(testsupport::waitUntil([&] { return lines().size() >= 2 && lines()[1].rfind("listening", 0) == 0; }, 20s))
        << testsupport::readFile(record);
    EXPECT_EQ(lines()[0], "start " + (dir / "10001").string() + " REMOTE 10002 10001 123456");
    EXPECT_EQ(platform::IniFile::load(dir / "10001" / "quorlan.ini").value("SYSTEM", "SERVER_IP_0"), serverHost);

    // Accepted again while the stand-in visits for 10001: brought forward, not started twice.
    answerNextQuestion(a, "yes");
    sendInvite(inviter, ownId);
    EXPECT_NE(a.waitFor({"message-box", "邀请您进入他的会客厅", "answer=yes"}), "") << a.output();
    a.send("contacts");  // a command after the invitation: its output comes once the handling ended
    EXPECT_NE(a.waitFor({"contacts"}), "");
    const auto recorded = lines();
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(), [](auto& l) { return l.rfind("start ", 0) == 0; }), 1)
        << testsupport::readFile(record);
    const std::string out = a.output();
    EXPECT_EQ(out.find("已经有一个会客厅程序在运行"), std::string::npos);
    std::size_t invites = 0;
    for (std::size_t at = out.find("meeting-invite"); at != std::string::npos; at = out.find("meeting-invite", at + 1))
        ++invites;
    EXPECT_EQ(invites, 2u) << "the invitation for another user made no event";
}

}  // namespace
}  // namespace orvane::e2e
