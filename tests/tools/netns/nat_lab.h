#pragma once
// NAT lab for end-to-end tests: sets up the namespaces of the nat-lab script (two private LANs
// behind two NAT routers, a public segment with the service host and a relay terminal) and tears
// them down again. Link the CMake target `nat_lab` to get the script's path.
//
//   std::string why;
//   auto lab = natlab::Lab::create({}, &why);
//   if (!lab) GTEST_SKIP() << why;
//   int fd = lab->udpSocketIn(lab->ns("T1"));          // a socket inside terminal 1's LAN
//   auto args = lab->execArgs(lab->ns("HOST"), {"quorlan-host", "--port", "8899"});

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef NAT_LAB_SCRIPT
#error "link the nat_lab target"
#endif

namespace natlab {

// Exit code of the script when namespaces cannot be made here.
inline constexpr int kCannotMakeNamespaces = 77;

struct Options {
    std::string nat1 = "cone";  // or "symmetric"
    std::string nat2 = "cone";
};

// Runs the script with arguments; returns its exit code and fills its output (stdout and stderr).
inline int runScript(const std::string& arguments, std::string* output) {
    const std::string command = std::string(NAT_LAB_SCRIPT) + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Lab {
public:
    // Null when the lab cannot be made; *why says why (and whether namespaces are impossible here,
    // see cannotMakeNamespaces()).
    static std::unique_ptr<Lab> create(const Options& options, std::string* why) {
        static std::atomic<int> counter{0};
        const std::string prefix = "q" + std::to_string(getpid() % 1000000) + "x" + std::to_string(counter++);
        std::string output;
        const int code = runScript("setup " + prefix + " --nat1 " + options.nat1 + " --nat2 " + options.nat2, &output);
        if (code != 0) {
            if (why) *why = (code == kCannotMakeNamespaces ? "" : "nat-lab setup failed: ") + output;
            lastSetupCode() = code;
            return nullptr;
        }
        auto lab = std::unique_ptr<Lab>(new Lab(prefix));
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) lab->values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return lab;
    }
    // The exit code of the last failed create(): kCannotMakeNamespaces means skip.
    static int& lastSetupCode() {
        static int code = 0;
        return code;
    }

    ~Lab() { runScript("teardown " + prefix_, nullptr); }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    const std::string& prefix() const { return prefix_; }
    // "HOST", "RELAY", "NAT1", "NAT2", "T1", "T2", "T3": the namespace and the address.
    std::string ns(const std::string& role) const { return value(role + "_NS"); }
    std::string addr(const std::string& role) const { return value(role + "_ADDR"); }
    std::string value(const std::string& name) const {
        auto found = values_.find(name);
        return found == values_.end() ? std::string() : found->second;
    }

    // Drops all traffic between the two NAT routers: terminals behind them need a relay.
    bool blockDirect() { return runScript("block-direct " + prefix_, nullptr) == 0; }

    // Runs fn on a thread that has entered the namespace; returns its result.
    template <class F>
    static auto runIn(const std::string& ns, F fn) -> decltype(fn()) {
        return std::async(std::launch::async, [&] {
                   const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
                   if (fd >= 0) {
                       setns(fd, CLONE_NEWNET);
                       close(fd);
                   }
                   return fn();
               }).get();
    }

    // A UDP socket made inside the namespace (usable from any thread), bound to addr:port; -1 on
    // failure.
    static int udpSocketIn(const std::string& ns, const std::string& addr = "0.0.0.0", std::uint16_t port = 0) {
        return runIn(ns, [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                return -1;
            }
            return fd;
        });
    }

    // The argument vector that runs a program inside the namespace.
    static std::vector<std::string> execArgs(const std::string& ns, std::vector<std::string> program) {
        std::vector<std::string> args{"ip", "netns", "exec", ns};
        args.insert(args.end(), program.begin(), program.end());
        return args;
    }

private:
    explicit Lab(std::string prefix) : prefix_(std::move(prefix)) {}
    std::string prefix_;
    std::map<std::string, std::string> values_;
};

}  // namespace natlab
