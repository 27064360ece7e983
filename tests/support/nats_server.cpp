/*
 * Looks for the nats-server binary in fixed system folders and then in PATH, and runs it on a free
 * loopback port, trying a new port when it does not come up.
 */
#include "tests/support/nats_server.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tests/support/ports.h"

namespace testsupport {

namespace {

std::optional<std::string> program() {
    std::vector<std::string> folders = {"/usr/sbin", "/usr/bin", "/usr/local/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream in(path);
        std::string f;
        // Empty PATH entries are skipped, so they never turn into the bare path /nats-server.
        while (std::getline(in, f, ':'))
            if (!f.empty()) folders.push_back(f);
    }
    for (const auto& f : folders)
        if (::access((f + "/nats-server").c_str(), X_OK) == 0) return f + "/nats-server";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> NatsServer::unavailable() {
    if (!program()) return "nats-server is not installed (Debian package nats-server)";
    return std::nullopt;
}

NatsServer::NatsServer() {
    if (auto why = unavailable()) throw std::runtime_error(*why);
    // Up to five ports are tried because the port from freeTcpPort can be taken before nats-server
    // binds. start kills the process when the ready line does not come within 30 seconds, so
    // running() is false then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeTcpPort();
        start();
        if (process_.running()) return;
    }
    throw std::runtime_error("nats-server did not start");
}

void NatsServer::start() {
    process_ = ChildProcess({*program(), "-a", "127.0.0.1", "-p", std::to_string(port_)},
                            ChildOptions().mergeErrors().readLines().killAtOnce());
    if (!process_.waitLine(containsAll({"Server is ready"}), std::chrono::seconds(30))) process_.stop(std::chrono::milliseconds(0));
}

void NatsServer::stop() { process_.stop(std::chrono::milliseconds(0)); }

}  // namespace testsupport
