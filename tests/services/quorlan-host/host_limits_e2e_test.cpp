// quorlan-host against a stranger on loopback who speaks the wire format: password guessing,
// resend requests before a login, a flood of half-open sessions and of log lines.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "terminal/transport/packet_format.h"
#include "terminal/transport/session_records.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/raw_terminal.h"
#include "tests/support/wait.h"

namespace {

using namespace qlterminal;
using namespace std::chrono_literals;
using testsupport::RawTerminal;

// Built with a sanitizer (the host beside the test is too), its shadow memory and quarantine make
// peak memory mean nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// quorlan-host on 127.0.0.1, its log in a file.
class Host {
public:
    explicit Host(const std::vector<std::string>& terminals) {
        std::vector<std::string> argv = {std::string(LUMAFON_PROGRAM_DIR) + "/quorlan-host", "--db",
                                         (dir_.path() / "host.db").string(), "--port", "0", "--bind", "127.0.0.1"};
        for (const auto& t : terminals) argv.insert(argv.end(), {"--terminal", t});
        process_ = testsupport::ChildProcess(
            argv, testsupport::ChildOptions().readLines().errorsTo(logFile()).stopAfter(std::chrono::seconds(5)));
        auto line = process_.waitLine(testsupport::startsWith("quorlan-host listening on UDP "), 30s);
        if (!line) throw std::runtime_error("quorlan-host did not start");
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    std::filesystem::path logFile() const { return dir_.path() / "host.log"; }
    std::size_t logLines() const {
        std::ifstream in(logFile());
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

private:
    testsupport::TempDir dir_{"quorlan-host-limits"};
    testsupport::ChildProcess process_;
    std::uint16_t port_ = 0;
};

double peakMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A begin from a fresh socket (a new address to the host), which is then closed.
void beginFromAFreshPort(std::uint16_t hostPort, int i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i);
    RawTerminal t("127.0.0.1", hostPort, id);
    t.sendMessage(COMMAND_CONNECT_BEGIN, NamePayload("nobody", id), Key16{});
}

}  // namespace

TEST(HostLimits, PasswordGuessesAreSlowedWithoutLockingTheOwnerOut) {
    Host host({"alice:secret-a"});
    {
        RawTerminal owner("127.0.0.2", host.port());
        ASSERT_TRUE(owner.begin("alice"));
        ASSERT_TRUE(owner.login("secret-a")) << "the owner's first login";
    }
    // Each guess a login of its own, as a guesser who wants every guess checked makes it.
    for (int i = 0; i < 8; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016x", 0xa000 + i);
        RawTerminal guesser("127.0.0.1", host.port(), id);
        ASSERT_TRUE(guesser.begin("alice"));
        guesser.sendLogin("guess" + std::to_string(i));
    }
    // Right after the guesses even the right password is not checked ...
    RawTerminal guesser("127.0.0.1", host.port(), "abcdefabcdefabcd");
    ASSERT_TRUE(guesser.begin("alice"));
    EXPECT_FALSE(guesser.login("secret-a", 1500ms)) << "guesses are checked at full speed";
    // ... except at the owner's usual address ...
    RawTerminal owner("127.0.0.2", host.port(), "feedfacefeedface");
    ASSERT_TRUE(owner.begin("alice"));
    EXPECT_TRUE(owner.login("secret-a"));
    // ... and anywhere once the bar has run out.
    RawTerminal later("127.0.0.3", host.port(), "0badc0de0badc0de");
    ASSERT_TRUE(later.begin("alice"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return later.login("secret-a", 1s); }, 20s));
}

TEST(HostLimits, ResendRequestsAreAnsweredOnlyAfterTheLogin) {
    Host host({"alice:secret-a"});
    RawTerminal t("127.0.0.1", host.port());
    ASSERT_TRUE(t.begin("alice"));
    t.askForResends(29);
    EXPECT_EQ(t.datagramsWithin(1s), 0) << "resends answered before a login";
    ASSERT_TRUE(t.login("secret-a"));
    t.askForResends(1);
    EXPECT_GE(t.datagramsWithin(1s), 1) << "a logged-in terminal's resend request was not answered";
}

TEST(HostLimits, HalfOpenSessionsAreCappedAndTheLogStaysReadable) {
    Host host({"alice:secret-a"});
    RawTerminal first("127.0.0.1", host.port(), "1111111111111111");
    ASSERT_TRUE(first.begin("alice"));
    const double before = peakMegabytes(host.pid());
    constexpr int kFlood = 20000;
    for (int i = 0; i < kFlood; ++i) beginFromAFreshPort(host.port(), i);
    // The host has read the flood when it answers a real terminal again.
    RawTerminal real("127.0.0.2", host.port(), "2222222222222222");
    ASSERT_TRUE(testsupport::waitUntil([&] { return real.begin("alice"); }, 30s));
    EXPECT_TRUE(real.login("secret-a"));

    const double grown = peakMegabytes(host.pid()) - before;
    if (!kSanitized) {
        EXPECT_LT(grown, 8.0) << kFlood << " half-open sessions took " << grown << " MB";
    }
    // The oldest half-open session gave way to the flood.
    EXPECT_FALSE(first.login("secret-a", 1s));
    EXPECT_LT(host.logLines(), 2000u) << "every datagram of the flood was logged";
    EXPECT_NE(testsupport::readFile(host.logFile()).find("log lines suppressed"), std::string::npos);
}
