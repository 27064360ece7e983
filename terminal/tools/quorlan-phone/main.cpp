// quorlan-phone: the net phone engine of the library on a command line. It logs a terminal in,
// prints every change of the call state and of its sound, and takes commands on standard input:
//
//   quorlan-phone --host ADDR --port N --name NAME --password P [--play IN.wav] [--record OUT.wav]
//   stdin: "dial NUMBER", "answer", "hangup", "key K", "quit"
//   stdout: "ready", "signed in" / "signed out" (the engine's sign-in to the host), "state S REASON
//           NUMBER", "audio on PAYLOAD" / "audio off", "result COMMAND RT"
//
// With --play or --record the call's sound goes through WAV files instead of the sound devices:
// the microphone is IN.wav (8 kHz 16-bit mono, looped), and what the speaker would play is
// written to OUT.wav.

#include <CLI/CLI.hpp>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <utility>
#include <sstream>

#include "QLTerminal.h"

namespace {

// The call's sound through the virtual WAV device; set before the library's threads start.
void useWavFiles(const std::string& play, const std::string& record) {
    setenv("ORVANE_AUDIO", "virtual", 1);
    if (!play.empty()) setenv("ORVANE_AUDIO_IN", play.c_str(), 1);
    else unsetenv("ORVANE_AUDIO_IN");
    if (!record.empty()) setenv("ORVANE_AUDIO_OUT", record.c_str(), 1);
    else unsetenv("ORVANE_AUDIO_OUT");
}

// How often the loop looks at the call state when no command comes.
constexpr int kStateLookMs = 20;

// Standard input read on the loop's own thread: wait() returns as soon as a line comes or after
// the given time, so a command acts at once.
struct StandardInput {
    std::deque<std::string> lines;
    std::string partial;
    bool ended = false;

    void wait(int ms) {
        if (ended) return;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc <= 0) return;
        char buffer[4096];
        ssize_t n;
        do n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (!partial.empty()) lines.push_back(std::exchange(partial, {}));
            ended = true;
            return;
        }
        partial.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = partial.find('\n')) != std::string::npos;) {
            lines.push_back(partial.substr(0, eol));
            partial.erase(0, eol + 1);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quorlan-phone: place and answer net phone calls through a telephone gateway"};
    std::string host = "127.0.0.1", name, password, play, record;
    int port = 8899;
    app.add_option("--host", host, "quorlan-host address")->capture_default_str();
    app.add_option("--port", port, "quorlan-host UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
    app.add_option("--name", name, "own terminal name")->required()->check([](const std::string& s) {
        return s.size() < 32 ? std::string() : std::string("at most 31 characters");
    });
    app.add_option("--password", password, "own terminal password")->required()->check([](const std::string& s) {
        return s.size() < 32 ? std::string() : std::string("at most 31 characters");
    });
    app.add_option("--play", play, "WAV file (8 kHz 16-bit mono) the microphone records, looped")
        ->check(CLI::ExistingFile);
    app.add_option("--record", record, "WAV file receiving what the speaker plays");
    CLI11_PARSE(app, argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!play.empty() || !record.empty()) useWavFiles(play, record);

    UdpInstance* in = NVX_UDP_Init(0);
    static NetphoneContext context;
    if (!in || QL_Netphone_Init(&context) != 0 || QL_Netphone_SetInstance(in) != 0) {
        std::cerr << "quorlan-phone: cannot start the engine\n";
        return 1;
    }
    std::snprintf(context.terminalName, sizeof context.terminalName, "%s", name.c_str());
    std::snprintf(context.password, sizeof context.password, "%s", password.c_str());
    std::snprintf(context.serviceHost, sizeof context.serviceHost, "%s", host.c_str());
    context.servicePort = port;
    QL_Netphone_Start();
    std::printf("ready\n");

    StandardInput input;
    int lastState = -1, lastReason = -1;
    bool audioOn = false, signedIn = false;
    for (bool quit = false; !quit;) {
        // The engine's thread writes the context: each round reads a copy taken under its lock.
        NetphoneContext view{};
        QL_Netphone_ReadContext(&view);
        // The engine signs in by itself; only then can calls reach this terminal.
        if (const bool now = NVX_UDP_GetServerStatus(in) == 3; now != signedIn) {
            std::printf(now ? "signed in\n" : "signed out\n");
            signedIn = now;
        }
        const int state = view.callState;
        const int reason = view.reason;
        if (state != lastState || reason != lastReason) {
            std::printf("state %d %d %.*s\n", state, reason, static_cast<int>(strnlen(view.number, sizeof view.number)),
                        view.number);
            lastState = state;
            lastReason = reason;
        }
        // The user-interface thread of this program: media streams start here.
        QL_MainThreadProcess();
        QL_Netphone_ReadContext(&view);
        const bool audio = view.audioStream != 0;
        if (audio != audioOn) {
            if (audio) std::printf("audio on %d\n", static_cast<int>(view.audioPayloadType));
            else std::printf("audio off\n");
            audioOn = audio;
        }
        std::string line;
        if (!input.lines.empty()) {
            line = input.lines.front();
            input.lines.pop_front();
        } else if (input.ended) {
            quit = true;
        }
        std::istringstream words(line);
        std::string verb, argument;
        words >> verb >> argument;
        int rt = 0;
        if (verb == "dial") {
            std::snprintf(context.number, sizeof context.number, "%s", argument.c_str());
            rt = QL_Netphone_Call();
        } else if (verb == "answer") {
            rt = QL_Netphone_AcceptCall();
        } else if (verb == "hangup") {
            rt = QL_Netphone_Hangup();
        } else if (verb == "key") {
            rt = QL_Netphone_DialKey(argument.empty() ? '\0' : argument[0]);
        } else if (verb == "quit") {
            quit = true;
        } else if (!verb.empty()) {
            std::printf("unknown-command %s\n", line.c_str());
        }
        if (!verb.empty() && verb != "quit") std::printf("result %s %d\n", verb.c_str(), rt);
        // A command is taken at once; the engine's state is only in the fields it writes, so
        // without input the loop looks at them again after kStateLookMs.
        if (verb.empty() && !quit && input.lines.empty()) input.wait(kStateLookMs);
    }
    QL_Netphone_Free();
    NVX_UDP_Destroy(in);
    return 0;
}
