#pragma once
// HTTP servers tests run on loopback: Debian's nginx with a temporary configuration, and a small
// scripted HTTP server that misbehaves on purpose.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"

namespace testsupport {

// nginx serving `root` on a free loopback port, with range requests; its access log records
// "METHOD URI "RANGE" STATUS" per request.
class NginxServer {
public:
    explicit NginxServer(const std::filesystem::path& root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool running() const { return running_; }
    unsigned short port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT/"
    std::vector<std::string> accessLog() const;
    std::string errors() const;

private:
    TempDir prefix_{"nginx"};
    ChildProcess process_;
    unsigned short port_ = 0;
    bool running_ = false;
};

// A server that hands each connection's request to a script, one connection at a time. The script writes whatever answer
// it likes to the socket; returning closes the connection.
class ScriptedServer {
public:
    using Script = std::function<void(const std::string& request, int fd, const std::atomic<bool>& stopping)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    unsigned short port() const { return static_cast<unsigned short>(server_.port()); }
    std::string url(const std::string& path) const;
    std::vector<std::string> requests() const;

    static void send(int fd, const std::string& bytes);
    // The N of "RANGE: bytes=N-" in a request, 0 without one.
    static long long rangeStart(const std::string& request);

private:
    void serve(int fd, const std::atomic<bool>& stopping);

    Script script_;
    mutable std::mutex mutex_;  // guards requests_
    std::vector<std::string> requests_;
    LoopbackServer server_;  // last: it stops before the members its handler uses go
};

}  // namespace testsupport
