/*
 * Test helpers that run real processes and servers: temporary folders, writing and dating files,
 * repeatable byte patterns, an nginx started on a loopback port, and a scripted HTTP server whose
 * handler the test supplies. NginxServer keeps its config, logs and temp folders in its own
 * TempDir and exposes the access log, whose lines record method, URI, Range header and status.
 * ScriptedServer serves one connection at a time on a background thread, records each request
 * under a mutex and hands the socket to the script. spawn, shared by nginx and runProgram, starts
 * a program with the inherited environment plus extra entries.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace updater_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed; failure
// throws, so a constructed TempDir always names a created folder.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lumafon-update-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps removal failures from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& content) {
    // Parent folders are created first, so tests can write nested paths such as
    // skins/blue/Mskin.ini directly.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened inserts nothing, so a missing file reads as an empty string; tests
// rely on this to check that a file was not installed.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets both access and modification time to now plus secondsFromNow, with nanoseconds zeroed so
// the time falls on a whole second; a negative value dates the file back, for example -3 * 86400
// gives three days ago.
void setModified(const fs::path& path, long secondsFromNow) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += secondsFromNow;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Deterministic pseudo-random bytes: each byte is bits 16 to 23 of a linear congruential state
// started from the seed, so equal size and seed always give equal content and tests can compare
// downloads byte for byte.
std::string patternBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

namespace {

// Binding to port 0 lets the kernel pick an unused loopback port, read back with getsockname; the
// socket is closed before returning, so the port is only likely to stay free, and NginxServer
// retries when nginx cannot get it.
unsigned short freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Serves as a readiness probe: succeeds once something accepts connections on the loopback port.
bool canConnect(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Builds argv and envp as null-terminated pointer arrays into args and envText, which must stay
// alive until posix_spawnp returns. The environment is the current one with extraEnv appended. A
// non-negative outFd becomes the child's stdout and stderr; -1 leaves both inherited. posix_spawnp
// searches PATH for a bare name. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& args, int outFd, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    for (const auto& e : extraEnv) envText.push_back(e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Prefers the usual absolute install locations and otherwise falls back to the bare name, which
// spawn then looks up on PATH.
std::string nginxProgram() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return "nginx";
}

}  // namespace

// Makes up to 8 attempts, each with a fresh port, until nginx accepts connections; pid_ stays
// negative when all attempts fail or nginx cannot be spawned at all.
NginxServer::NginxServer(const fs::path& root) {
    const fs::path p = prefix_.path();
    for (int attempt = 0; attempt < 8 && pid_ < 0; ++attempt) {
        port_ = freePort();
        std::ostringstream conf;
        // daemon off and master_process off keep nginx as the spawned process itself, so its pid
        // can be waited on and signalled. Every temp path, the pid file and both logs point into
        // the prefix folder. The ranges format yields access lines such as GET /dir/a/b.dll
        // "bytes=0-" 206, which tests match.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << (p / "nginx.pid").string() << ";\n"
             << "error_log " << (p / "error.log").string() << ";\n"
             << "events { worker_connections 64; }\n"
             << "http {\n  default_type application/octet-stream;\n"
             << "  client_body_temp_path " << (p / "body").string() << ";\n"
             << "  proxy_temp_path " << (p / "proxy").string() << ";\n"
             << "  fastcgi_temp_path " << (p / "fastcgi").string() << ";\n"
             << "  uwsgi_temp_path " << (p / "uwsgi").string() << ";\n"
             << "  scgi_temp_path " << (p / "scgi").string() << ";\n"
             << "  log_format ranges '$request_method $request_uri \"$http_range\" $status';\n"
             << "  access_log " << (p / "access.log").string() << " ranges;\n"
             << "  server { listen 127.0.0.1:" << port_ << "; root " << fs::absolute(root).string() << "; }\n}\n";
        writeFile(p / "nginx.conf", conf.str());
        // -p sets the prefix with a trailing slash, -c the config written above, and -e the error
        // log, so startup errors land in the same file that errors() reads.
        pid_t pid = spawn({nginxProgram(), "-p", p.string() + "/", "-c", (p / "nginx.conf").string(), "-e",
                           (p / "error.log").string()},
                          -1, {});
        if (pid < 0) break;
        // Polls every 20 ms for up to 20 s: an exit means this attempt failed, a successful
        // connect means the server is up.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;  // it ended: most likely the port was taken meanwhile; try another
                break;
            }
            if (canConnect(port_)) {
                pid_ = pid;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // An nginx still running but not accepting connections by the deadline is killed and
        // reaped before the next attempt.
        if (pid_ < 0 && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

// Only a started server is stopped; waiting reaps the child so no zombie remains.
NginxServer::~NginxServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string NginxServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Reads the whole log on every call; nginx may not have written a request's line yet, so callers
// poll it, as requestsFor does.
std::vector<std::string> NginxServer::accessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(prefix_.path() / "access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string NginxServer::errors() const { return readFile(prefix_.path() / "error.log"); }

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    // Binding port 0 on loopback with SO_REUSEADDR lets the kernel choose the port, read back into
    // port_. The wake pipe lets the destructor interrupt the thread's poll; the thread starts
    // last, once every descriptor it uses exists.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("scripted server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    thread_ = std::thread([this] { serve(); });
}

// The byte on the wake pipe ends a poll waiting for a connection; only after join are the
// descriptors closed, so serve never polls a closed one. A script running at that moment must
// return by itself, for which it receives stopping_.
ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    char byte = 1;
    [[maybe_unused]] auto wrote = ::write(wakeWrite_, &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Returns a copy under the mutex, since serve appends from its own thread.
std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Loops over partial sends; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and any error
// or zero return ends the send quietly.
void ScriptedServer::send(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Returns the number after the 13-character marker RANGE: bytes=, for example 500 from RANGE:
// bytes=500-; without the marker the start is 0.
long long ScriptedServer::rangeStart(const std::string& request) {
    auto at = request.find("RANGE: bytes=");
    if (at == std::string::npos) return 0;
    return std::atoll(request.c_str() + at + 13);
}

// Handles one connection at a time: reads until the blank line ending the headers, 64 KiB, 10 s of
// silence or the peer closing, records what arrived, lets the script answer on the socket, then
// closes it. A readable wake pipe ends the loop.
void ScriptedServer::serve() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        if (fds[1].revents) break;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        script_(request, fd, stopping_);
        ::close(fd);
    }
}

// Runs a program to completion with stdout and stderr going to a file in a private TempDir, read
// into output when given. The parent's copy of the descriptor is closed once the child holds its
// own. Returns the exit status, 128 plus the signal number for a killed child, or -1 when the
// spawn fails.
int runProgram(const std::vector<std::string>& args, std::string* output, const std::vector<std::string>& extraEnv) {
    TempDir dir;
    fs::path outPath = dir.path() / "output";
    int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawn(args, outFd, extraEnv);
    ::close(outFd);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = readFile(outPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace updater_test
