// The real server against clients that attack its resources: connections that never log in,
// descriptor exhaustion, password guessing, clients that do not read, and a large organisation
// whose lists must still reach a client on a slow link.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "protocol/chat_message_record.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "services/common/password_vault.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"
#include "tests/support/wire_client.h"

using namespace lumafon::test;
using namespace orvane;

namespace {

const std::string kPassword = "123456";

// Built with a sanitizer (the server beside the test is too): its shadow memory and quarantine
// make peak memory mean nothing, and its own checks need descriptors the exhaustion test takes
// away.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr std::string_view kBadCredentials = "用户名或密码错误！";
constexpr std::string_view kTooManyAttempts = "登录失败次数过多，请稍后再试！";

// CPU seconds the process has used so far (user and system).
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory in MB.
double peakMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A TCP connection to the server from `source`, or -1 when it cannot be made.
int connectFrom(const char* source, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server has closed the connection (reads until end of stream or the time is up).
bool closedByServer(int fd, std::chrono::milliseconds within) {
    return testsupport::waitUntil([&] {
        std::uint8_t sink[4096];
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }, within);
}

// A store with one department: 10001 and `users` more with the test password (numbers from
// 20001), and `bulk` members who never log in; the server runs without --demo on it.
std::function<void(const TestStore&)> organisation(int bulk, int users) {
    return [=](const TestStore& testStore) {
        {
            auto store = testStore.open();
            store->addDepartment(1, "总公司", 0);
            for (int i = 0; i < users; ++i) {
                lumafon::server::NewAccount a;
                a.number = std::to_string(20001 + i);
                a.password = kPassword;
                a.nickname = "user" + a.number;
                a.departmentId = 1;
                store->addUser(a);
            }
            lumafon::server::NewAccount m;
            m.number = "10001";
            m.password = kPassword;
            m.nickname = "member";
            m.departmentId = 1;
            store->addUser(m);
        }
        // The members in one transaction: thousands of single inserts would take minutes. Their
        // password is empty: no key opens it, they never log in.
        std::string sql = "BEGIN;";
        for (int i = 0; i < bulk; ++i)
            sql += "INSERT INTO users(number, password, nickname, department_id) VALUES('" +
                   std::to_string(30001 + i) + "', '', 'member " + std::to_string(i) + "', 1);";
        sql += "COMMIT;";
        testStore.execSql(sql);
    };
}

}  // namespace

TEST(ServerLimits, ConnectionsWithoutALoginAreCappedPerAddressAndClosedAtTheirDeadline) {
    ServerProcess server({"--demo", "--login-deadline", "3"});
    std::vector<int> idle;
    for (int i = 0; i < 60; ++i) {
        int fd = connectFrom("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Past the cap of its address a connection is closed at once.
    auto closedCount = [&] {
        int n = 0;
        for (int fd : idle) n += closedByServer(fd, std::chrono::milliseconds(0));
        return n;
    };
    testsupport::waitUntil([&] { return closedCount() >= 60 - 32; }, std::chrono::milliseconds(2000));
    EXPECT_EQ(closedCount(), 60 - 32);

    // Others are not affected, also from the same address once logged in.
    WireClient other(server.port(), "127.0.0.2");
    ASSERT_TRUE(other.login("10001", kPassword).accepted);

    // Keep-alives do not keep the rest open past the deadline.
    const auto keepAlive = BuildFrame(Payload{CMD_KEEPALIVE});
    const auto start = std::chrono::steady_clock::now();
    bool allClosed = false;
    while (!allClosed && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        allClosed = true;
        for (int fd : idle) {
            if (closedByServer(fd, std::chrono::milliseconds(0))) continue;
            allClosed = false;
            ::send(fd, keepAlive.data(), keepAlive.size(), MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(allClosed) << "connections that only send keep-alives stay open";
    other.send({CMD_KEEPALIVE});
    EXPECT_TRUE(other.waitFor(CMD_KEEPALIVE)) << "the logged-in user was closed too";
    for (int fd : idle) ::close(fd);
}

TEST(ServerLimits, OutOfDescriptorsTheServerWaitsInsteadOfSpinningAndServesAgainAfterwards) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks fail without descriptors";
    // Few descriptors: the connections below take them all.
    ServerProcess server({"--demo", "--login-deadline", "3"}, {}, {"prlimit", "--nofile=48:48", "--"});
    std::vector<int> flood;
    for (int i = 0; i < 80; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i / 20);  // under the per-address cap
        int fd = connectFrom(source.c_str(), server.port());
        if (fd >= 0) flood.push_back(fd);
    }
    ASSERT_GT(flood.size(), 48u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = cpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpuSeconds(server.pid()) - before;
    EXPECT_LT(used, 0.4) << "the server spun on accept while out of descriptors";
    EXPECT_NE(server.log().find("cannot accept connections"), std::string::npos);

    // The deadline frees the descriptors; a real user gets in again (a connection taken while
    // the server was still full is closed at once, and the client tries again).
    bool loggedIn = testsupport::waitUntil([&] {
        try {
            WireClient c(server.port(), "127.0.0.9");
            return c.login("10001", kPassword).accepted;
        } catch (const std::exception&) {
            return false;
        }
    }, std::chrono::seconds(30));
    EXPECT_TRUE(loggedIn);
    for (int fd : flood) ::close(fd);
    EXPECT_TRUE(server.alive());
}

TEST(ServerLimits, PasswordGuessingIsSlowedWithoutLockingTheOwnerOut) {
    ServerProcess server;
    {
        // The owner has logged in from his usual address before.
        WireClient owner(server.port(), "127.0.0.2");
        ASSERT_TRUE(owner.login("10001", kPassword).accepted);
    }
    struct Case {
        const char* what;
        const char* from;
        bool oneAccount;
        int attempts;
        int mostChecked;  // free failures, and a few more when the bars run out meanwhile
    } cases[] = {
        {"one account", "127.0.0.1", true, 40, 8},
        {"many accounts", "127.0.0.3", false, 60, 24},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WireClient guesser(server.port(), k.from);
        int checked = 0, barred = 0;
        for (int i = 0; i < k.attempts; ++i) {
            const std::string number = k.oneAccount ? "10001" : std::to_string(10001 + i % 10);
            auto outcome = guesser.login(number, "guess" + std::to_string(i));
            ASSERT_FALSE(outcome.accepted);
            checked += outcome.reason == kBadCredentials;
            barred += outcome.reason == kTooManyAttempts;
        }
        EXPECT_EQ(checked + barred, k.attempts);
        EXPECT_LE(checked, k.mostChecked) << "guesses were checked at full speed";
    }
    // The owner, at his usual address, gets in at once.
    WireClient owner(server.port(), "127.0.0.2");
    EXPECT_TRUE(owner.login("10001", kPassword).accepted);
}

TEST(ServerLimits, AnOwnerAtANewAddressIsKeptOutOnlyUntilTheBarRunsOut) {
    ServerProcess server;
    // Eight checked failures: bars of 1, 2 and then 4 s (a loaded machine cannot outwait that).
    WireClient guesser(server.port(), "127.0.0.1");
    for (int checked = 0; checked < 8;) {
        auto outcome = guesser.login("10002", "guess");
        ASSERT_FALSE(outcome.accepted);
        if (outcome.reason == kBadCredentials) ++checked;
        else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    WireClient owner(server.port(), "127.0.0.4");
    EXPECT_EQ(owner.login("10002", kPassword).reason, kTooManyAttempts);
    const auto start = std::chrono::steady_clock::now();
    bool in = testsupport::waitUntil([&] { return owner.login("10002", kPassword).accepted; }, std::chrono::seconds(20));
    EXPECT_TRUE(in);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(ServerLimits, ClientsThatDoNotReadAreClosedEarlyAndServerMemoryStaysBounded) {
    constexpr int kSleepers = 40;
    ServerProcess server({}, organisation(0, kSleepers + 1));
    WireClient sender(server.port());
    ASSERT_TRUE(sender.login("20001", kPassword).accepted);
    std::vector<std::unique_ptr<WireClient>> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        // A small window: the kernel holds little for them, the server the rest.
        sleepers.push_back(std::make_unique<WireClient>(server.port(), "", 4096));
        ASSERT_TRUE(sleepers.back()->login(std::to_string(20002 + i), kPassword).accepted);
    }
    const double baseline = peakMegabytes(server.pid());

    // Up to 10 MB for each sleeper, until every one of them has been closed.
    std::vector<std::vector<std::uint8_t>> bursts;
    for (const auto& s : sleepers) {
        ChatMessageRecord m;
        m.senderId = sender.userId();
        m.receiverId = s->userId();
        m.participants = ChatParticipants::pair(m.senderId, m.receiverId);
        auto frame = BuildFrame(EncodeChatPayload(m, true));
        std::vector<std::uint8_t> burst;
        for (int i = 0; i < 60; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
        bursts.push_back(std::move(burst));
    }
    std::set<std::int32_t> gone;
    auto collectGone = [&](std::chrono::milliseconds wait) {
        while (auto p = sender.waitFor(CMD_STATE, wait, [](const Payload& p) { return PresenceOf(p) == "断开"; })) {
            gone.insert(UserIdOf(*p));
            wait = std::chrono::milliseconds(1);
        }
    };
    for (int round = 0; round < 150 && gone.size() < kSleepers; ++round) {
        for (const auto& b : bursts) sender.sendRaw(b);
        collectGone(std::chrono::milliseconds(1));
    }
    collectGone(std::chrono::seconds(5));
    EXPECT_EQ(gone.size(), static_cast<std::size_t>(kSleepers)) << "clients that do not read stay connected";
    const double grown = peakMegabytes(server.pid()) - baseline;
    if (!kSanitized) {
        EXPECT_LT(grown, 40.0) << "the server held " << grown << " MB for clients that do not read";
    }
    EXPECT_NE(server.log().find("output queue full"), std::string::npos);
}

TEST(ServerLimits, ALargeOrganisationReachesAMemberWhole) {
    constexpr int kMembers = 5000;  // about 1.4 MB of records, well past the waiting limit
    ServerProcess server({}, organisation(kMembers, 1));
    WireClient member(server.port());
    auto outcome = member.login("10001", kPassword);
    ASSERT_TRUE(outcome.accepted) << outcome.reason;
    const int total = kMembers + 2;
    ASSERT_EQ(outcome.users.size(), static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < outcome.users.size(); ++i) {
        ASSERT_EQ(outcome.users[i].position, static_cast<std::int32_t>(i + 1));
        ASSERT_EQ(outcome.users[i].count, total);
    }
    // A colleague who comes online is announced after the lists.
    WireClient other(server.port());
    ASSERT_TRUE(other.login("20001", kPassword).accepted);
    EXPECT_TRUE(member.waitFor(CMD_STATE, 10s, [&](const Payload& p) { return UserIdOf(p) == other.userId(); }));
}
