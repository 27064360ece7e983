// qlterminal-peer: one terminal of the library in a process of its own, driven by lines on standard
// input, for tests across processes, NATs and namespaces, and for trying a service host by hand.
//
//   qlterminal-peer --host ADDR --port N --name NAME --password P [--role R] [--echo]
// prints "login RT", then answers each command with one line:
//   connect NAME       -> "connect RT STATUS LAN"
//   proxy NAME         -> "proxy RT STATUS"
//   status NAME        -> "status STATUS LAN"
//   send NAME TYPE N   -> "sent RT"            (N bytes, byte i = i mod 251)
//   recv SECONDS       -> "data TYPE SENDER N OK" or "nodata"   (OK: 1 when the bytes are as sent)
//   disconnect NAME    -> "disconnected"
//   quit
// With --echo every received packet is sent back to its sender.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"

namespace {

// Lays out a DataPacket head, then the target names, then `size` data bytes where byte i is i mod
// 251 (size 253 gives 0…250, 0, 1), the same pattern the recv command checks to report OK.
std::vector<std::uint8_t> packet(int type, const std::string& names, std::size_t size) {
    std::vector<std::uint8_t> b(sizeof(DataPacket) + names.size() + size);
    DataPacket head{};
    head.dataType = type;
    head.namesLength = static_cast<std::int32_t>(names.size());
    head.dataLength = static_cast<std::int32_t>(size);
    std::memcpy(b.data(), &head, sizeof head);
    std::memcpy(b.data() + sizeof head, names.data(), names.size());
    for (std::size_t i = 0; i < size; ++i) b[sizeof head + names.size() + i] = static_cast<std::uint8_t>(i % 251);
    return b;
}

// Each answer is flushed at once, because a parent reading this process through a pipe would
// otherwise wait on stdout's buffer and never see the line it asked for.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// Parses flags, logs in once, optionally starts the echo thread, then answers stdin lines until
// end of input or quit, and stops the echo thread before destroying the instance.
int main(int argc, char** argv) {
    std::string host = "127.0.0.1", name, password;
    int port = 8899, role = 1;
    bool echo = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument, or an empty string when the flag is last, so a trailing
        // "--port" gives atoi("") = 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--host") host = next();
        else if (a == "--port") port = std::atoi(next().c_str());
        else if (a == "--name") name = next();
        else if (a == "--password") password = next();
        else if (a == "--role") role = std::atoi(next().c_str());
        else if (a == "--echo") echo = true;
        else {
            // An unknown flag ends the process with code 2 before any instance is made.
            std::fprintf(stderr, "qlterminal-peer: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    UdpInstance* in = NVX_UDP_Init(0);
    if (!in) {
        say("login init-failed");
        return 1;
    }
    // The login result is printed whatever it is, and commands are still read after a failed
    // login, so a caller must check the "login RT" line itself.
    const int rt = NVX_UDP_ConnectQuorlan(in, host.c_str(), static_cast<std::uint16_t>(port), name.c_str(),
                                          password.c_str(), role, 0);
    say("login " + std::to_string(rt));

    // Set only after the command loop ends; the echo thread reads it on each pass.
    std::atomic<bool> stop{false};
    std::thread echoer;
    if (echo) {
        // The echo thread and the recv command both call NVX_UDP_GetData on the same instance.
        echoer = std::thread([&] {
            std::vector<std::uint8_t> buf(70000), work(65536);
            while (!stop) {
                // len is passed by pointer, so it is reset to the full buffer size before each
                // read; a non-zero return means nothing was read, and the thread sleeps 1 ms.
                std::int32_t len = static_cast<std::int32_t>(buf.size());
                if (NVX_UDP_GetData(in, buf.data(), &len) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                DataPacket head;
                std::memcpy(&head, buf.data(), sizeof head);
                // strnlen bounds the sender by its field size, so a name that fills the field is
                // still taken without a terminator.
                const std::string sender(head.sender, strnlen(head.sender, sizeof head.sender));
                // The reply keeps the type and data but names only the sender, so it goes back to
                // whoever sent it.
                std::vector<std::uint8_t> back(sizeof head + sender.size() + static_cast<std::size_t>(head.dataLength));
                DataPacket out{};
                out.dataType = head.dataType;
                out.namesLength = static_cast<std::int32_t>(sender.size());
                out.dataLength = head.dataLength;
                std::memcpy(back.data(), &out, sizeof out);
                std::memcpy(back.data() + sizeof out, sender.data(), sender.size());
                // Incoming data starts after the head and the incoming names, hence the
                // namesLength offset.
                std::memcpy(back.data() + sizeof out + sender.size(), buf.data() + sizeof head + head.namesLength,
                            static_cast<std::size_t>(head.dataLength));
                NVX_UDP_SendData(in, reinterpret_cast<DataPacket*>(back.data()), work.data());
            }
        });
    }

    std::string line;
    std::vector<std::uint8_t> buf(70000);
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, target;
        // The second word is a terminal name for most commands but the number of seconds for recv.
        words >> command >> target;
        if (command == "connect") {
            int r = NVX_UDP_ConnectTerminal(in, target.c_str());
            say("connect " + std::to_string(r) + " " + std::to_string(NVX_UDP_GetTerminalStatus(in, target.c_str())) +
                " " + std::to_string(NVX_UDP_GetTerminalIsLAN(in, target.c_str())));
        } else if (command == "proxy") {
            int r = NVX_UDP_ConnectTerminalByProxy(in, target.c_str());
            say("proxy " + std::to_string(r) + " " + std::to_string(NVX_UDP_GetTerminalStatus(in, target.c_str())));
        } else if (command == "status") {
            say("status " + std::to_string(NVX_UDP_GetTerminalStatus(in, target.c_str())) + " " +
                std::to_string(NVX_UDP_GetTerminalIsLAN(in, target.c_str())));
        } else if (command == "send") {
            int type = 0;
            std::size_t size = 0;
            // Type and size follow the name; when either is missing it stays 0.
            words >> type >> size;
            auto p = packet(type, target, size);
            std::vector<std::uint8_t> work(65536);
            say("sent " + std::to_string(NVX_UDP_SendData(in, reinterpret_cast<DataPacket*>(p.data()), work.data())));
        } else if (command == "recv") {
            // A value that is not a number gives 0 seconds, so the deadline has already passed,
            // nothing is read and "nodata" is printed.
            const double seconds = std::atof(target.c_str());
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            bool got = false;
            // Polls every 5 ms until one packet arrives or the deadline passes; only the first
            // packet is reported.
            while (!got && std::chrono::steady_clock::now() < until) {
                std::int32_t len = static_cast<std::int32_t>(buf.size());
                if (NVX_UDP_GetData(in, buf.data(), &len) == 0) {
                    DataPacket head;
                    std::memcpy(&head, buf.data(), sizeof head);
                    const std::uint8_t* data = buf.data() + sizeof head + head.namesLength;
                    bool ok = true;
                    for (std::int32_t i = 0; i < head.dataLength; ++i) ok = ok && data[i] == i % 251;
                    say("data " + std::to_string(head.dataType) + " " + head.sender + " " +
                        std::to_string(head.dataLength) + " " + (ok ? "1" : "0"));
                    got = true;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            if (!got) say("nodata");
        } else if (command == "disconnect") {
            // The call's result is not checked, so "disconnected" is printed in every case.
            NVX_UDP_DisConnectFromTerminal(in, target.c_str());
            say("disconnected");
        } else if (command == "quit") {
            // Unknown commands print nothing, so a caller waiting for an answer line should send
            // only the listed commands.
            break;
        }
    }
    stop = true;
    // Joining before NVX_UDP_Destroy keeps the echo thread from using the instance after it is
    // destroyed.
    if (echoer.joinable()) echoer.join();
    NVX_UDP_Destroy(in);
    return 0;
}
