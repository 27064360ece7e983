/*
 * Runs two kinds of loopback HTTP server for tests. NginxServer writes a single-process nginx
 * configuration into its own temporary prefix folder and starts nginx in the foreground as a child
 * process. If startup fails it retries on a new free port, and its access and error logs stay in
 * the prefix folder for reading. ScriptedServer lets a LoopbackServer accept connections and calls
 * serve for each one. serve reads the request head, records it under the mutex and hands it, with
 * the socket, to the test's script.
 */
#include "tests/support/http_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/ports.h"
#include "tests/support/wait.h"

namespace testsupport {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool canConnect(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string nginxProgram() {
    // Uses an executable at one of the usual system paths if there is one, otherwise the bare name
    // for ChildProcess to look up in PATH.
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return "nginx";
}

}  // namespace

NginxServer::NginxServer(const fs::path& root) {
    const fs::path p = prefix_.path();
    // Up to 8 attempts, each on a fresh port from freeTcpPort. The loop stops early once running_
    // is set, or when nginx cannot be started at all.
    for (int attempt = 0; attempt < 8 && !running_; ++attempt) {
        port_ = static_cast<unsigned short>(freeTcpPort());
        std::ostringstream conf;
        // daemon off and master_process off keep nginx as the very process ChildProcess started,
        // so stopping the child stops the server. The pid file, logs and every temp path point
        // into the prefix folder.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << (p / "nginx.pid").string() << ";\n"
             << "error_log " << (p / "error.log").string() << ";\n"
             << "events { worker_connections 64; }\n"
             << "http {\n  default_type application/octet-stream;\n"
             // What a web view needs to show a site's pages (.aspx as the service's site serves them).
             << "  types { text/html html htm aspx; text/css css; application/javascript js; image/png png; }\n"
             << "  client_body_temp_path " << (p / "body").string() << ";\n"
             << "  proxy_temp_path " << (p / "proxy").string() << ";\n"
             << "  fastcgi_temp_path " << (p / "fastcgi").string() << ";\n"
             << "  uwsgi_temp_path " << (p / "uwsgi").string() << ";\n"
             << "  scgi_temp_path " << (p / "scgi").string() << ";\n"
             << "  log_format ranges '$request_method $request_uri \"$http_range\" $status';\n"
             << "  access_log " << (p / "access.log").string() << " ranges;\n"
             << "  server { listen 127.0.0.1:" << port_ << "; root " << fs::absolute(root).string() << "; }\n}\n";
        writeFile(p / "nginx.conf", conf.str());
        // -p takes the prefix with a trailing slash, and -e sends startup errors to the prefix's
        // error.log.
        process_ = ChildProcess({nginxProgram(), "-p", p.string() + "/", "-c", (p / "nginx.conf").string(), "-e",
                                 (p / "error.log").string()},
                                ChildOptions().showErrors());
        if (!process_.started()) break;
        // nginx says nothing when it is ready; when it ends instead, the port was most likely
        // taken meanwhile: try another.
        running_ = waitUntil([&] { return !process_.running() || canConnect(port_); }, 20s) && process_.running();
        // A failed attempt is killed at once before the next port is tried.
        if (!running_) process_.stop(0ms);
    }
}

NginxServer::~NginxServer() = default;

std::string NginxServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<std::string> NginxServer::accessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(prefix_.path() / "access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string NginxServer::errors() const { return readFile(prefix_.path() / "error.log"); }

ScriptedServer::ScriptedServer(Script script)
    : script_(std::move(script)), server_([this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }) {}

ScriptedServer::~ScriptedServer() = default;

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/" + path;
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedServer::send(int fd, const std::string& bytes) { LoopbackServer::sendAll(fd, bytes.data(), bytes.size()); }

long long ScriptedServer::rangeStart(const std::string& request) {
    auto at = request.find("RANGE: bytes=");
    if (at == std::string::npos) return 0;
    // 13 is the length of "RANGE: bytes=", and atoll reads the digits up to the '-'. Example:
    // "RANGE: bytes=500-" gives 500. The search is case-sensitive.
    return std::atoll(request.c_str() + at + 13);
}

void ScriptedServer::serve(int fd, const std::atomic<bool>& stopping) {
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the headers, or until 64 KiB have arrived. Each read
    // waits up to 10 s; silence or a closed or failed socket ends reading, and the partial request
    // is still recorded and passed on.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        // The lock covers only the recording, not the script, so the test can call requests()
        // while a script is blocked.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    script_(request, fd, stopping);
}

}  // namespace testsupport
