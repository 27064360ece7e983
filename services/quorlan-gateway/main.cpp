// quorlan-gateway: a telephone gateway terminal for the net phone engine (see gateway.h).
//
//   quorlan-gateway --host ADDR --port N --name NAME --password P [--media-address A]
//                   [--ring-seconds S] [--audio tone|echo|silent] [--tone-hz F] [--codec pcmu|pcma|g729]
//                   [--user NUMBER=TERMINAL]... [--refuse NUMBER[=REASON]]... [--media-log]
//                   [--sip-trunk sip:HOST[:PORT] [--sip-transport udp|tcp] [--sip-user U --sip-password P]
//                    [--sip-listen ADDR] [--sip-port N] [--sip-timeout S]]
//
// Standard input takes "ring TERMINAL [NUMBER]", "hangup TERMINAL" and "stats TERMINAL"; each
// step prints one line ("login RT", "ready", "call", "ringing", "connected", "ring", "answered",
// "bridged", "refused", "hangup", "ended", "stats", and "dtmf TERMINAL KEY" for every key pressed
// during a call; with a trunk also "sip-call", "sip-answer", "sip-incoming", "sip-refused",
// "sip-ended", "sip-registered" and "cdr"; with --media-log "media LEG ..." lines about each RTP leg).

#include <CLI/CLI.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <memory>
#include <thread>

#include "gateway.h"

namespace {

std::atomic<bool> gStop{false};
int gWake = -1;  // the main loop's eventfd: a signal, a command line or an engine event ends its wait

void wakeMainLoop() {
    const std::uint64_t one = 1;
    if (write(gWake, &one, sizeof one) < 0) {
        // Only a full counter fails, and then a wake-up is pending anyway.
    }
}

void onSignal(int) {
    gStop = true;
    wakeMainLoop();
}

// Lines of standard input, read on a thread of their own; each one wakes the main loop.
class CommandInput {
public:
    CommandInput() {
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                {
                    std::lock_guard l(lock_);
                    lines_.push_back(line);
                }
                wakeMainLoop();
            }
        }).detach();
    }
    bool next(std::string& line) {
        std::lock_guard l(lock_);
        if (lines_.empty()) return false;
        line = lines_.front();
        lines_.pop_front();
        return true;
    }

private:
    std::mutex lock_;
    std::deque<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quorlan_gateway;
    CLI::App app{"quorlan-gateway: telephone gateway terminal for net phone calls"};
    Options o;
    std::vector<std::string> users, refused;
    std::string audio = "tone", codec = "pcmu";
    app.add_option("--host", o.host, "quorlan-host address")->capture_default_str();
    app.add_option("--port", o.port, "quorlan-host UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
    app.add_option("--name", o.name, "own terminal name (its account must be of kind 10)")->required();
    app.add_option("--password", o.password, "own terminal password")->required();
    app.add_option("--local-port", o.localPort, "own UDP port (0: the first free from 6000)")->check(CLI::Range(0, 65535));
    app.add_option("--media-address", o.mediaAddress, "local IPv4 address of the RTP sockets")->capture_default_str();
    app.add_option("--ring-seconds", o.ringSeconds, "ring this long before answering a number")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 600.0));
    app.add_option("--audio", audio, "what an answered call hears: tone, echo or silent")
        ->capture_default_str()
        ->check(CLI::IsMember({"tone", "echo", "silent"}));
    app.add_option("--codec", codec, "the audio codec offered for calls: pcmu, pcma or g729")
        ->capture_default_str()
        ->check(CLI::IsMember({"pcmu", "pcma", "g729"}));
    app.add_option("--tone-hz", o.toneHz, "tone frequency")->capture_default_str()->check(CLI::Range(50.0, 3800.0));
    app.add_option("--user", users, "NUMBER=TERMINAL: calls to NUMBER ring that net-phone user");
    app.add_flag("--media-log", o.mediaLog,
                 "print each RTP leg's port, the source it takes packets from, where it sends and its packet counts");
    app.add_option("--refuse", refused, "NUMBER[=REASON]: calls to NUMBER are refused (reason 3 by default)");
    SipTrunkOptions sip;
    app.add_option("--sip-trunk", sip.trunk, "sip:HOST[:PORT]: call outside numbers on this SIP trunk and take its calls");
    app.add_option("--sip-transport", sip.transport, "SIP transport to the trunk: udp or tcp")
        ->capture_default_str()
        ->check(CLI::IsMember({"udp", "tcp"}));
    app.add_option("--sip-user", sip.user, "register with the trunk as this user and answer its digest challenges");
    app.add_option("--sip-password", sip.password, "the password for --sip-user");
    app.add_option("--sip-listen", sip.listenAddress, "local IPv4 address for SIP (UDP and TCP)")->capture_default_str();
    app.add_option("--sip-port", sip.listenPort, "local SIP port")->capture_default_str()->check(CLI::Range(1, 65535));
    app.add_option("--sip-timeout", sip.timeoutSeconds, "seconds a SIP request waits for a final answer")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 300.0));
    app.set_config("--config-file", "", "read options from FILE: one \"name = value\" a line, names as the long options");
    CLI11_PARSE(app, argc, argv);

    o.payloadType = codec == "g729" ? kG729PayloadType : codec == "pcma" ? kPcmaPayloadType : kPcmuPayloadType;
    o.media = audio == "echo" ? LegMedia::Echo : audio == "silent" ? LegMedia::Silent : LegMedia::Tone;
    for (const std::string& u : users) {
        const auto eq = u.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == u.size()) {
            std::cerr << "quorlan-gateway: --user expects NUMBER=TERMINAL, got '" << u << "'\n";
            return 2;
        }
        o.users[u.substr(0, eq)] = u.substr(eq + 1);
    }
    for (const std::string& r : refused) {
        const auto eq = r.find('=');
        try {
            o.refused[r.substr(0, eq)] = eq == std::string::npos ? kReasonForbidden : std::stoi(r.substr(eq + 1));
        } catch (const std::exception&) {
            std::cerr << "quorlan-gateway: --refuse expects NUMBER[=REASON], got '" << r << "'\n";
            return 2;
        }
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::unique_ptr<SipTrunk> trunk;
    if (!sip.trunk.empty()) {
        std::string error;
        trunk = SipTrunk::Create(sip, [](const std::string& line) { std::printf("%s\n", line.c_str()); }, error);
        if (!trunk) {
            std::cerr << "quorlan-gateway: " << error << "\n";
            return 1;
        }
    }
    // Never closed: the input thread and the signal handler may write to it until the process ends.
    gWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gWake < 0) {
        std::cerr << "quorlan-gateway: cannot create an eventfd\n";
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    UdpInstance* in = NVX_UDP_Init(static_cast<std::uint16_t>(o.localPort));
    if (!in) {
        std::cerr << "quorlan-gateway: cannot open a UDP socket\n";
        return 1;
    }
    // Once logged in, the library logs in again by itself whenever the service host loses the session.
    const int rt = NVX_UDP_ConnectQuorlan(in, o.host.c_str(), static_cast<std::uint16_t>(o.port), o.name.c_str(),
                                          o.password.c_str(), 1, 0);
    std::printf("login %d\n", rt);
    if (rt != 0) {
        NVX_UDP_Destroy(in);
        return 1;
    }
    {
        Gateway gateway(in, o, gWake, std::move(trunk));
        CommandInput input;
        std::printf("ready\n");
        while (!gStop) {
            gateway.step();
            std::string line;
            while (input.next(line))
                if (!line.empty()) gateway.command(line);
            if (!gStop) gateway.wait();
        }
    }
    NVX_UDP_TerminalShutdown(in);
    NVX_UDP_Destroy(in);
    return 0;
}
