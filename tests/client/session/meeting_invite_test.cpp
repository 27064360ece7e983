// Meeting-room invitations against the stand-in meeting-room program of the test tree (a real
// process that answers the status port and records how it was started).

#include "client/session/meeting_invites.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/recording_ui.h"
#include "protocol/command_catalogue.h"
#include "protocol/peer_records.h"
#include "protocol/record_codec.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/wait.h"

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Three user ids: the own user, an inviter the listing callback knows, and a stranger it does not
// know (it gets nullopt from listedUserNumber).
constexpr std::int32_t kOwnId = 1, kInviterId = 2, kStrangerId = 3;

// Builds the invitation bytes the handler is given: the encoded payload without its first byte,
// which is the command code.
std::vector<std::uint8_t> inviteData(std::int32_t inviter, std::int32_t invited) {
    MeetingInvite invite;
    invite.inviterId = inviter;
    invite.invitedId = invited;
    auto payload = EncodePayload(CMD_MEETING_INVITE, invite);
    return {payload.begin() + 1, payload.end()};
}

// Truncates a valid invitation to `size` bytes, so that decoding gets too little data; the ignore
// test cuts it to 20.
std::vector<std::uint8_t> cutShort(std::vector<std::uint8_t> data, std::size_t size) {
    data.resize(size);
    return data;
}

// Window stub: exists() always reports false, and bringForward only counts calls, so tests read
// `forwards` to see whether the handler brought an instance forward.
class FakeWindow : public MeetingRoomWindow {
public:
    bool exists() override { return false; }
    void bringForward() override { ++forwards; }
    int forwards = 0;
};

class MeetingInviteTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = temp.path();
        port = testsupport::freeUdpPort();
        record = folder / "standin.record";
        ::setenv("STANDIN_RECORD", record.c_str(), 1);
        ::setenv("STANDIN_PORT", std::to_string(port).c_str(), 1);
        setProgram(MEETING_STANDIN_PATH);
        ui.setDefaultAnswer(platform::Answer::No);

        context.ui = &ui;
        // Only the inviter and the own user have numbers; any other id yields nullopt, which the
        // "inviter not listed" case relies on.
        context.listedUserNumber = [](std::int32_t id) -> std::optional<std::string> {
            if (id == kInviterId) return "10002";
            if (id == kOwnId) return "10001";
            return std::nullopt;
        };
        context.ownId = kOwnId;
        context.ownNumber = "10001";
        context.password = "pw 1";
        context.serverHost = "im.example.cn";
        context.programFolder = folder;
        context.workFolder = folder;
        context.invitationShown = [this](const std::string& inviter) { shown.push_back(inviter); };
        context.window = &window;
    }
    void TearDown() override {
        for (pid_t pid : listeningPids()) ::kill(pid, SIGTERM);
        ::unsetenv("STANDIN_RECORD");
        ::unsetenv("STANDIN_PORT");
    }

    void setProgram(const std::string& program) {
        platform::IniFile ini;
        ini.set("meeting", "Program", program);
        ini.set("meeting", "StatusPort", std::to_string(port));
        // ASSERT inside a void helper only leaves the helper on failure, and the test then carries
        // on.
        ASSERT_TRUE(ini.save(folder / "lumafon.ini"));
    }

    MeetingInviteOutcome invite(std::int32_t inviter, std::int32_t invited, platform::Answer answer) {
        // Scripts the answer to the handler's next question before passing it the invitation.
        ui.scriptAnswer(answer);
        return HandleMeetingInvite(inviteData(inviter, invited), context);
    }

    std::vector<std::string> recordLines() {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::readFile(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<pid_t> listeningPids() {
        std::vector<pid_t> pids;
        for (auto& line : recordLines())
            if (line.rfind("listening ", 0) == 0) pids.push_back(std::stoi(line.substr(10)));
        return pids;
    }
    // Waits until stand-ins have opened the status port `starts` times.
    bool standinListening(std::size_t starts) {
        return testsupport::waitUntil([&] { return listeningPids().size() == starts; }, 10s);
    }
    long startCount() {
        auto lines = recordLines();
        // Each launch writes one "start" line even when the port is taken, so this counts launches
        // and not running instances.
        return std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("start ", 0) == 0; });
    }
    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (auto& call : ui.callsOf("messageBox")) texts.push_back(call.text);
        return texts;
    }

    testsupport::TempDir temp{"meeting"};
    fs::path folder, record;
    int port = 0;
    platform::RecordingUi ui;
    FakeWindow window;
    MeetingInviteContext context;
    std::vector<std::string> shown;
};

// An answer names a purpose digit and a user number, separated by a comma or a space; it matches
// only when both are equal. For example, "2,10001" fails for purpose '1' but passes for '2', and
// "1,100011" and "1,1000" fail on the number. Empty and missing answers never match.
TEST(MeetingRoom, StatusAnswerNamesTheProgramsUserAndPurpose) {
    struct Case {
        std::optional<std::string> answer;
        char purpose;
        bool own;
    } cases[] = {
        {"1,10001", '1', true},   {"1 10001", '1', true},   {"2,10001", '1', false}, {"2,10001", '2', true},
        {"1,100011", '1', false}, {"1,1000", '1', false},  {"1", '1', false},       {"", '1', false},
        {std::nullopt, '1', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunsFor(c.answer, c.purpose, "10001"), c.own) << c.answer.value_or("(none)") << " " << c.purpose;
}

TEST(MeetingRoom, AskWhoRunsGetsTheAnswerOrNothing) {
    int port = testsupport::freeUdpPort();
    // With nothing bound to the port, the call ends with nullopt once the timeout passes.
    EXPECT_EQ(AskWhoRuns(port, 2000ms), std::nullopt) << "nothing listens there";

    // A plain loopback socket on the same port plays the room program: it takes one datagram,
    // keeps its text and replies "2,10009" to the sender.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    std::string question;
    std::thread answerer([&] {
        char buffer[16];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n > 0) question.assign(buffer, static_cast<std::size_t>(n));
        ::sendto(fd, "2,10009", 7, 0, reinterpret_cast<sockaddr*>(&from), length);
    });
    EXPECT_EQ(AskWhoRuns(port, 5000ms), "2,10009");
    answerer.join();
    // The question AskWhoRuns sent is the three bytes "WHO".
    EXPECT_EQ(question, "WHO");
    ::close(fd);
}

// Without lumafon.ini the defaults apply. Program values lose their surrounding spaces, while a
// port with trailing garbage such as "9100x" is rejected whole and the default 8901 stays.
TEST(MeetingRoom, SettingsComeFromTheDeploymentFile) {
    testsupport::TempDir temp("meeting-settings");
    EXPECT_EQ(LoadMeetingRoomSettings(temp.path()).program, "Salonix");
    EXPECT_EQ(LoadMeetingRoomSettings(temp.path()).statusPort, 8901);
    testsupport::writeFile(temp.path() / "lumafon.ini", "[meeting]\nProgram = /opt/room/run\nStatusPort=9100x\n");
    EXPECT_EQ(LoadMeetingRoomSettings(temp.path()).program, "/opt/room/run");
    EXPECT_EQ(LoadMeetingRoomSettings(temp.path()).statusPort, 8901) << "a damaged port keeps the default";
}

TEST(MeetingRoom, ProgramIsFoundInTheProgramFolderBesideTheClientOrOnPath) {
    testsupport::TempDir temp("meeting-find");
    const fs::path shipped = temp.path() / "shipped", bin = temp.path() / "bin";
    fs::create_directories(shipped);
    fs::create_directories(bin);
    auto makeProgram = [](const fs::path& p, bool executable) {
        testsupport::writeFile(p, "#!/bin/sh\n");
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
    };
    // Found in the bin folder while the program folder is still empty; once both hold it, the
    // program folder wins.
    makeProgram(bin / "Salonix", true);
    EXPECT_EQ(FindMeetingProgram("Salonix", shipped, bin), bin / "Salonix");
    makeProgram(shipped / "Salonix", true);
    EXPECT_EQ(FindMeetingProgram("Salonix", shipped, bin), shipped / "Salonix") << "the program folder comes first";
    // owner_read only: the file exists but is not executable, so the lookup returns an empty path.
    makeProgram(shipped / "room" , false);
    EXPECT_EQ(FindMeetingProgram("room", shipped, bin), fs::path()) << "not executable";
    // Only the file name is compared, because where sh lives on PATH differs between systems.
    EXPECT_EQ(FindMeetingProgram("sh", shipped, bin).filename(), "sh") << "found on PATH";
    // A relative name is joined to the program folder as it stands, without normalising "./".
    EXPECT_EQ(FindMeetingProgram("./Salonix", shipped, bin), shipped / "./Salonix") << "relative to the program folder";
    EXPECT_EQ(FindMeetingProgram("no-such-room-program", shipped, bin), fs::path());
}

TEST_F(MeetingInviteTest, InvitationsNotForThisUserFromHimselfOrFromStrangersAreIgnored) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"invites another user", inviteData(kInviterId, kStrangerId)},
        {"from the own user", inviteData(kOwnId, kOwnId)},
        {"negative inviter", inviteData(-5, kOwnId)},
        {"inviter not listed", inviteData(kStrangerId, kOwnId)},
        {"cut short", cutShort(inviteData(kInviterId, kOwnId), 20)},
    };
    for (const auto& c : cases) {
        ui.scriptAnswer(platform::Answer::Yes);
        EXPECT_EQ(HandleMeetingInvite(c.data, context), MeetingInviteOutcome::Ignored) << c.what;
        ui.clear();
    }
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(fs::exists(record)) << "nothing was started";
}

TEST_F(MeetingInviteTest, DecliningStartsNothing) {
    EXPECT_EQ(invite(kInviterId, kOwnId, platform::Answer::No), MeetingInviteOutcome::Declined);
    ASSERT_EQ(messages().size(), 1u);
    // The question names the inviter by the number from the listing callback (10002), not by the
    // id.
    EXPECT_EQ(messages()[0], "[10002]邀请您进入他的会客厅,您是否接受?");
    EXPECT_EQ(ui.callsOf("messageBox")[0].caption, "Orvane");
    // invitationShown and one flash both happen even when the answer is No.
    EXPECT_EQ(shown, std::vector<std::string>{"10002"});
    EXPECT_EQ(ui.callsOf("flash").size(), 1u);
    EXPECT_FALSE(fs::exists(record));
    // quorlan.ini does not exist after a decline, so the line list is written only once an
    // invitation is accepted.
    EXPECT_FALSE(fs::exists(folder / "quorlan.ini"));
}

TEST_F(MeetingInviteTest, AcceptingStartsTheProgramWithTheLineListThenBringsTheOwnInstanceForward) {
    // An old server and line number 3 are written first, so the checks below show they were
    // overwritten.
    testsupport::writeFile(folder / "quorlan.ini", "[SYSTEM]\nSERVER_IP_0=old.example.cn\nSERVER_LINE_NO=3\n");
    EXPECT_EQ(invite(kInviterId, kOwnId, platform::Answer::Yes), MeetingInviteOutcome::Started);
    ASSERT_TRUE(standinListening(1)) << testsupport::readFile(record);
    // Start line: the working directory, then REMOTE, the inviter's number, the own number and the
    // password.
    EXPECT_EQ(recordLines()[0], "start " + folder.string() + " REMOTE 10002 10001 pw 1");
    auto ini = platform::IniFile::load(folder / "quorlan.ini");
    EXPECT_EQ(ini.value("SYSTEM", "SERVER_LINE_0"), "默认线路");
    EXPECT_EQ(ini.value("SYSTEM", "SERVER_IP_0"), "im.example.cn") << "rewritten before the start";
    EXPECT_EQ(ini.value("SYSTEM", "SERVER_PORT_0"), "8900");
    EXPECT_EQ(ini.value("SYSTEM", "SERVER_LINE_NO"), "0");

    // The stand-in now visits a room for the own user: a second invitation brings it forward.
    context.serverHost = "im2.example.cn";
    EXPECT_EQ(invite(kInviterId, kOwnId, platform::Answer::Yes), MeetingInviteOutcome::BroughtForward);
    EXPECT_EQ(window.forwards, 1);
    EXPECT_EQ(messages().size(), 2u) << "the two questions, no warning";
    EXPECT_EQ(startCount(), 1) << "no second start";
    // The server host changed at 246, but bringing forward leaves quorlan.ini as it was.
    EXPECT_EQ(platform::IniFile::load(folder / "quorlan.ini").value("SYSTEM", "SERVER_IP_0"), "im.example.cn")
        << "written only before a start";

    // Ended: the next accepted invitation starts it again with the current server.
    ::kill(listeningPids().at(0), SIGTERM);
    // Waits until the status port stops answering, so the next invitation finds no program
    // running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !AskWhoRuns(port, 200ms); }, 10s));
    EXPECT_EQ(invite(kInviterId, kOwnId, platform::Answer::Yes), MeetingInviteOutcome::Started);
    ASSERT_TRUE(standinListening(2));
    // The new start writes the server host that is current now.
    EXPECT_EQ(platform::IniFile::load(folder / "quorlan.ini").value("SYSTEM", "SERVER_IP_0"), "im2.example.cn");
}

TEST_F(MeetingInviteTest, AProgramRunningForAnotherUserIsBroughtForwardWithAWarning) {
    auto other = platform::startDetached(MEETING_STANDIN_PATH, {"REMOTE", "10005", "10009", "x"});
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(standinListening(1));
    EXPECT_EQ(invite(kInviterId, kOwnId, platform::Answer::Yes), MeetingInviteOutcome::OtherRunning);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1], "已经有一个会客厅程序在运行,请先关闭原来的会客厅程序,然后再试!");
    EXPECT_EQ(window.forwards, 1);
    EXPECT_EQ(startCount(), 1);
}

TEST_F(MeetingInviteTest, AMissingProgramIsReportedInsteadOfNothingHappening) {
    // A name that is neither in the folders nor on PATH; the second message quotes it in brackets.
    setProgram("no-such-meeting-room");
    EXPECT_EQ(invite(kInviterId, kOwnId, platform::Answer::Yes), MeetingInviteOutcome::NotStarted);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_NE(messages()[1].find("[no-such-meeting-room]"), std::string::npos) << messages()[1];
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
