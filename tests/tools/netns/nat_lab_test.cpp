// The NAT lab behaves like the networks the transport must cross: LAN neighbours reach each other,
// NAT routers map and filter as cone or symmetric NATs, hole punching opens a cone NAT, and the
// direct path can be blocked. Skips with the script's reason where namespaces cannot be made.

#include <gtest/gtest.h>

#include <poll.h>

#include <string>

#include "nat_lab.h"

namespace {

using natlab::Lab;

struct Endpoint {
    std::string addr;
    std::uint16_t port = 0;
};

void sendTo(int fd, const std::string& addr, std::uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The sender of the next datagram, or an empty endpoint after the time-out.
Endpoint receiveFrom(int fd, int timeoutMs, std::string* text = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[512];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) return {};
    if (text) text->assign(buf, static_cast<std::size_t>(got));
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    return {ip, ntohs(from.sin_port)};
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

constexpr int kArrives = 10000;  // generous on a loaded machine
constexpr int kStaysAway = 700;

std::unique_ptr<Lab> makeLab(const natlab::Options& options) {
    std::string why;
    auto lab = Lab::create(options, &why);
    if (!lab && Lab::lastSetupCode() != natlab::kCannotMakeNamespaces) ADD_FAILURE() << why;
    if (!lab) std::fprintf(stderr, "skipping: %s\n", why.c_str());
    return lab;
}

TEST(NatLab, ConeNatsMapFilterAndOpenToHolePunching) {
    auto lab = makeLab({});
    if (!lab) GTEST_SKIP() << "network namespaces cannot be made here";
    const int host = Lab::udpSocketIn(lab->ns("HOST"), lab->addr("HOST"), 8899);
    const int relay = Lab::udpSocketIn(lab->ns("RELAY"), lab->addr("RELAY"), 9000);
    const int t1 = Lab::udpSocketIn(lab->ns("T1"));
    const int t2 = Lab::udpSocketIn(lab->ns("T2"));
    const int t3 = Lab::udpSocketIn(lab->ns("T3"));
    ASSERT_TRUE(host >= 0 && relay >= 0 && t1 >= 0 && t2 >= 0 && t3 >= 0);

    // Outbound through NAT 1: the host sees the router's public address, the reply comes back.
    sendTo(t1, lab->addr("HOST"), 8899, "login");
    const Endpoint t1Public = receiveFrom(host, kArrives);
    EXPECT_EQ(t1Public.addr, lab->addr("NAT1"));
    sendTo(host, t1Public.addr, t1Public.port, "welcome");
    std::string text;
    EXPECT_EQ(receiveFrom(t1, kArrives, &text).addr, lab->addr("HOST"));
    EXPECT_EQ(text, "welcome");

    // The mapping does not depend on the destination (cone).
    sendTo(t1, lab->addr("RELAY"), 9000, "hello relay");
    const Endpoint seenByRelay = receiveFrom(relay, kArrives);
    EXPECT_EQ(seenByRelay.addr, t1Public.addr);
    EXPECT_EQ(seenByRelay.port, t1Public.port);

    // LAN neighbours talk directly with private addresses.
    sendTo(t1, lab->addr("T2"), portOf(t2), "neighbour");
    EXPECT_EQ(receiveFrom(t2, kArrives).addr, lab->addr("T1"));

    // Terminal 3 learns its public endpoint from the host; unsolicited datagrams are filtered ...
    sendTo(t3, lab->addr("HOST"), 8899, "login");
    const Endpoint t3Public = receiveFrom(host, kArrives);
    EXPECT_EQ(t3Public.addr, lab->addr("NAT2"));
    sendTo(t3, t1Public.addr, t1Public.port, "too early");
    EXPECT_EQ(receiveFrom(t1, kStaysAway).port, 0) << "new inbound UDP must be dropped";
    // ... until both sides have sent towards each other.
    sendTo(t1, t3Public.addr, t3Public.port, "punch");
    sendTo(t3, t1Public.addr, t1Public.port, "through");
    EXPECT_EQ(receiveFrom(t1, kArrives, &text).addr, lab->addr("NAT2"));
    EXPECT_EQ(text, "through");
    // Terminal 3's early datagram had already opened its own router for terminal 1's punch.
    EXPECT_EQ(receiveFrom(t3, kArrives, &text).addr, lab->addr("NAT1"));
    EXPECT_EQ(text, "punch");
    sendTo(t1, t3Public.addr, t3Public.port, "and back");
    EXPECT_EQ(receiveFrom(t3, kArrives, &text).addr, lab->addr("NAT1"));
    EXPECT_EQ(text, "and back");

    // With the direct path blocked, the host is still reachable and the punched hole is not.
    ASSERT_TRUE(lab->blockDirect());
    sendTo(t3, t1Public.addr, t1Public.port, "blocked");
    EXPECT_EQ(receiveFrom(t1, kStaysAway).port, 0);
    sendTo(t1, lab->addr("HOST"), 8899, "still there");
    EXPECT_EQ(receiveFrom(host, kArrives).addr, lab->addr("NAT1"));

    for (int fd : {host, relay, t1, t2, t3}) close(fd);
}

TEST(NatLab, SymmetricNatGivesEachDestinationItsOwnPort) {
    natlab::Options options;
    options.nat2 = "symmetric";
    auto lab = makeLab(options);
    if (!lab) GTEST_SKIP() << "network namespaces cannot be made here";
    const int host = Lab::udpSocketIn(lab->ns("HOST"), lab->addr("HOST"), 8899);
    const int relay = Lab::udpSocketIn(lab->ns("RELAY"), lab->addr("RELAY"), 9000);
    const int t3 = Lab::udpSocketIn(lab->ns("T3"), "0.0.0.0", 6000);
    ASSERT_TRUE(host >= 0 && relay >= 0 && t3 >= 0);
    sendTo(t3, lab->addr("HOST"), 8899, "a");
    sendTo(t3, lab->addr("RELAY"), 9000, "b");
    const Endpoint viaHost = receiveFrom(host, kArrives);
    const Endpoint viaRelay = receiveFrom(relay, kArrives);
    EXPECT_EQ(viaHost.addr, lab->addr("NAT2"));
    EXPECT_EQ(viaRelay.addr, lab->addr("NAT2"));
    EXPECT_NE(viaHost.port, viaRelay.port);
    for (int fd : {host, relay, t3}) close(fd);
}

TEST(NatLab, TeardownRemovesEveryNamespace) {
    std::string prefix;
    {
        auto lab = makeLab({});
        if (!lab) GTEST_SKIP() << "network namespaces cannot be made here";
        prefix = lab->prefix();
        EXPECT_EQ(access(("/run/netns/" + lab->ns("T1")).c_str(), F_OK), 0);
    }
    for (const char* role : {"pub", "host", "relay", "nat1", "nat2", "t1", "t2", "t3"}) {
        EXPECT_NE(access(("/run/netns/" + prefix + "-" + role).c_str(), F_OK), 0) << role;
    }
}

TEST(NatLab, MissingToolsGiveTheSkipCode) {
    std::string output;
    const int code = natlab::runScript("check", &output);  // sanity: runs at all
    EXPECT_TRUE(code == 0 || code == natlab::kCannotMakeNamespaces) << output;
    const std::string command = std::string("env -i PATH=/nonexistent /bin/bash ") + NAT_LAB_SCRIPT + " check 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[512] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), natlab::kCannotMakeNamespaces);
    EXPECT_NE(std::string(buf, n).find("cannot be made here"), std::string::npos);
    EXPECT_EQ(natlab::runScript("setup", &output), 2) << "usage";
}

}  // namespace
