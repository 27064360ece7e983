#pragma once
// Two orvane-cli clients (10005 sends, 10006 receives) whose peer links meet through udp-impair,
// standing between them like a pair of forwarded ports: the sender's link is the target, the
// receiver reaches it through the relay's listening port, and the sender reaches the receiver
// through the upstream port. Data from the sender goes "down", acknowledgements "up".

#include <map>
#include <random>
#include <sstream>

#include "tests/support/orvane_cli_fixture.h"

namespace orvane::e2e {

inline const std::filesystem::path kUdpImpair = UDP_IMPAIR_PATH;

inline std::filesystem::path randomFile(const std::filesystem::path& at, std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    std::ofstream(at, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return at;
}

class ImpairedPair : public EndToEnd {
protected:
    // Starts the server, both clients and udp-impair with `impairments`; false when the links did
    // not go direct through it (the test has failed then).
    bool linkThroughImpair(const std::vector<std::string>& impairments) {
        startServer();
        a = &login("10005");
        a->send("peer-announce 10006");
        std::string link;
        auto publicKnown = [&] { return !field(link, "public").empty() && field(link, "public") != ":0"; };
        for (int i = 0; i < 50 && !publicKnown(); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            link = peerLine(*a, "10006");
        }
        EXPECT_TRUE(publicKnown()) << a->output();
        if (!publicKnown()) return false;
        const std::string senderPort = field(link, "local").substr(field(link, "local").rfind(':') + 1);
        std::vector<std::string> args{"--target", "127.0.0.1:" + senderPort, "--bind", "127.0.0.1",
                                      "--upstream-port", "0"};
        args.insert(args.end(), impairments.begin(), impairments.end());
        impair = std::make_unique<Process>(kUdpImpair, args, dir / "impair.err");
        const std::string listening = impair->waitFor({"listening"}), upstream = impair->waitFor({"upstream"});
        EXPECT_NE(upstream, "");
        if (upstream.empty()) return false;
        const std::string toSender = "127.0.0.1:" + listening.substr(listening.rfind(' ') + 1);
        const std::string toReceiver = "127.0.0.1:" + upstream.substr(upstream.rfind(' ') + 1);
        // The receiver's links announce U from the login on: a link made as soon as the sender's
        // endpoints arrive must not announce the receiver's own port first.
        b = &login("10006", "123456", {"--peer-announce", "10005=" + toReceiver});
        b->send("peer-announce 10005 " + toReceiver);
        a->send("peer-announce 10006 " + toSender);
        std::string aLink, bLink;
        for (int i = 0; i < 100 && (field(aLink, "relay") != "0" || field(bLink, "relay") != "0"); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            aLink = peerLine(*a, "10006");
            bLink = peerLine(*b, "10005");
        }
        EXPECT_EQ(field(aLink, "direct"), toReceiver) << a->output();
        return field(aLink, "direct") == toReceiver;
    }

    // Sends `source` from a to b and checks that it arrives unchanged within `limit`.
    void sendAndCompare(const std::filesystem::path& source, std::chrono::seconds limit) {
        a->send("send-file 10006 " + source.string());
        const std::string offered = b->waitFor({"file-offer", "direction=receive"});
        ASSERT_NE(offered, "") << a->output() << b->output();
        b->send("accept-file");
        const std::string done = b->waitFor({"file-end", "outcome=completed"}, limit);
        ASSERT_NE(done, "") << a->output() << b->output();
        EXPECT_TRUE(readBytes(field(done, "path")) == readBytes(source)) << "the received file differs";
        EXPECT_NE(a->waitFor({"file-end", "outcome=completed"}, std::chrono::seconds(30)), "") << a->output();
    }

    // Ends udp-impair and reads the counters of one direction ("up", "down") by name.
    std::map<std::string, std::uint64_t> stopAndCount(const std::string& direction) {
        impair->stop(SIGTERM);
        std::istringstream lines(readBytes(dir / "impair.err"));
        std::map<std::string, std::uint64_t> counters;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(direction + ": ", 0) != 0) continue;
            std::istringstream fields(line.substr(direction.size() + 2));
            for (std::string f; fields >> f;)
                if (auto eq = f.find('='); eq != std::string::npos) counters[f.substr(0, eq)] = std::stoull(f.substr(eq + 1));
        }
        return counters;
    }

    Process* a = nullptr;
    Process* b = nullptr;
    std::unique_ptr<Process> impair;
};

}  // namespace orvane::e2e
