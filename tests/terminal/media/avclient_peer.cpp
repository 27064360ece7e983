// avclient-peer: one audio client of the library in a process of its own (the library allows one
// per process), driven by lines on standard input, for the end-to-end test of two clients.
//
//   avclient-peer --host ADDR --port N --name NAME --password P --peer NAME
// logs in and prints "login RT", then answers each command with one line:
//   start   -> "start RT"        (QL_AVClient_Start)
//   state   -> "state STATE FAILED"  (the record's state byte and failure field)
//   stop    -> "stop RT"         (QL_AVClient_Stop, the devices closed)
//   quit
// The sound devices are the environment's: ORVANE_AUDIO=virtual with ORVANE_AUDIO_IN / _OUT.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "QLTerminal.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", name, password, peer;
    int port = 8899;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--host")
            host = next();
        else if (a == "--port")
            port = std::atoi(next().c_str());
        else if (a == "--name")
            name = next();
        else if (a == "--password")
            password = next();
        else if (a == "--peer")
            peer = next();
        else {
            std::fprintf(stderr, "avclient-peer: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    UdpInstance* in = NVX_UDP_Init(0);
    WaveOperation* wave = QL_WaveOperation_Init("avclient-peer");
    if (!in || !wave) {
        say("login init-failed");
        return 1;
    }
    // Logged in before the client starts, so that the peer can be found by whichever starts first.
    say("login " + std::to_string(NVX_UDP_ConnectQuorlan(in, host.c_str(), static_cast<std::uint16_t>(port),
                                                         name.c_str(), password.c_str(), 1, 0)));
    AVClientRecord record{};
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "start") {
            if (QL_AVClient_Init(&record) != 0 || QL_AVClient_SetInstance(in) != 0 ||
                QL_AVClient_SetWaveOperation(wave) != 0) {
                say("start init-failed");
                continue;
            }
            std::snprintf(record.terminalName, sizeof record.terminalName, "%s", name.c_str());
            std::snprintf(record.password, sizeof record.password, "%s", password.c_str());
            std::snprintf(record.serviceHost, sizeof record.serviceHost, "%s", host.c_str());
            record.servicePort = static_cast<std::uint16_t>(port);
            std::snprintf(record.peerName, sizeof record.peerName, "%s", peer.c_str());
            record.waveInDevice = 0;
            record.waveOutDevice = 0;
            say("start " + std::to_string(QL_AVClient_Start()));
        } else if (line == "state") {
            // The library's thread writes the state atomically; read it the same way.
            const int state = std::atomic_ref<std::uint8_t>(record.state).load();
            say("state " + std::to_string(state) + " " + std::to_string(record.failed));
        } else if (line == "stop") {
            say("stop " + std::to_string(QL_AVClient_Stop()));
        } else if (line == "quit") {
            break;
        }
    }
    QL_AVClient_Stop();
    QL_WaveOperation_Destroy(wave);
    NVX_UDP_Destroy(in);
    return 0;
}
