// quorlan-relay: a terminal that does nothing but relay traffic between terminals that cannot reach
// each other directly. It logs in to quorlan-host as a relay terminal (role 3: it forwards relayed
// messages, refuses the file protocol and drops links that carry no relayed traffic for 30
// seconds); the host hands it to both ends when one of them asks for a relayed connection.
//
//   quorlan-relay --host ADDR --port N --name NAME --password P [--local-port N]
//
// Prints "login RT", then "ready"; logs in again when the host forgets it.

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "QLTerminal.h"

namespace {

constexpr int kRelayRole = 3;
constexpr auto kStatusEvery = std::chrono::seconds(2);

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quorlan-relay: a terminal that only relays"};
    std::string host = "127.0.0.1", name, password;
    int port = 8899, localPort = 0;
    app.add_option("--host", host, "quorlan-host address")->capture_default_str();
    app.add_option("--port", port, "quorlan-host UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
    app.add_option("--name", name, "own terminal name")->required();
    app.add_option("--password", password, "own terminal password")->required();
    app.add_option("--local-port", localPort, "own UDP port (0: the first free from 6000)")->check(CLI::Range(0, 65535));
    app.set_config("--config-file", "", "read options from FILE: one \"name = value\" a line, names as the long options");
    CLI11_PARSE(app, argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    UdpInstance* in = NVX_UDP_Init(static_cast<std::uint16_t>(localPort));
    if (!in) {
        std::fprintf(stderr, "quorlan-relay: cannot open a UDP socket\n");
        return 1;
    }
    auto logIn = [&] {
        return NVX_UDP_ConnectQuorlan(in, host.c_str(), static_cast<std::uint16_t>(port), name.c_str(), password.c_str(),
                                      kRelayRole, 0);
    };
    const int rt = logIn();
    std::printf("login %d\n", rt);
    if (rt != 0) {
        NVX_UDP_Destroy(in);
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("ready\n");
    // The library relays on its own threads; this thread only keeps the login alive. Data sent to
    // the relay itself has no use and is dropped.
    std::vector<std::uint8_t> drop(65536);
    while (!gStop) {
        for (int i = 0; i < 20 && !gStop; ++i) {
            std::int32_t length = static_cast<std::int32_t>(drop.size());
            while (NVX_UDP_GetData(in, drop.data(), &length) == 0) length = static_cast<std::int32_t>(drop.size());
            std::this_thread::sleep_for(kStatusEvery / 20);
        }
        if (!gStop && NVX_UDP_GetServerStatus(in) != 3) {
            std::fprintf(stderr, "quorlan-relay: not logged in; logging in again\n");
            logIn();
        }
    }
    NVX_UDP_Destroy(in);
    return 0;
}
