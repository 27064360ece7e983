#pragma once
// The two roles of quorlan-file over one terminal of the library: offering a file and taking
// offered files. Each prints one line per step on standard output (see main.cpp).

#include <string>

#include "QLTerminal.h"

namespace quorlan_file {

struct Login {
    std::string host = "127.0.0.1";
    int port = 8899;
    std::string name, password;
    int localPort = 0;
};

struct SendOptions {
    std::string to, file, display;
    bool memory = false;
    bool retry = false;        // offer again after the receiver went away, until it completes
    bool relay = false;        // connect through a relay terminal the host assigns
    int stopAtPercent = -1;    // stop the transfer here (tests and demonstrations)
    int timeoutS = 0;          // 0 = no limit
};

struct ReceiveOptions {
    std::string into = ".";
    bool refuse = false;
    int stopAtPercent = -1;
    int count = 0;             // end after this many transfers ended; 0 = run until stopped
};

// Logs in; null (after printing why) on failure.
UdpInstance* LogIn(const Login& login);
int RunSend(UdpInstance* in, const SendOptions& options);
int RunReceive(UdpInstance* in, const ReceiveOptions& options);

}  // namespace quorlan_file
