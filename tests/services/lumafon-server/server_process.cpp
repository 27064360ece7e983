/*
 * Starts the lumafon-server binary as a child process for tests, each in its own temporary
 * directory holding the database, the port file and the captured stdout and stderr. The
 * constructor passes port 0 on loopback with a port file, then polls that file until a positive
 * port appears, the child ends, or 60 s pass. alive and stop reap the child with waitpid and set
 * pid_ to -1, so later calls return at once. The destructor stops the server and deletes the
 * directory. RunServerCommand runs the same binary to completion with its output captured in
 * temporary files, and admin uses it with the "admin" subcommand on the running server's database.
 */
#include "tests/services/lumafon-server/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumafon::test {

using namespace std::chrono_literals;

std::filesystem::path ServerBinary() { return std::filesystem::path(LUMAFON_PROGRAM_DIR) / "lumafon-server"; }

namespace {

// argv[0] is the binary path. The arguments are copied because posix_spawn needs char* pointers,
// and the copies must live until the call returns.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<char*> argv;
    std::string binary = ServerBinary().string();
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout is truncated on open and stderr is appended to. ServerProcess::log reads the stderr
    // file back.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value. The file actions are destroyed before
    // that value is checked, so they are released on the throwing path too.
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    return pid;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int RunServerCommand(const std::vector<std::string>& args, std::string* output) {
    // The process id plus a random number keep concurrent runs from sharing the capture files.
    auto tmp = std::filesystem::temp_directory_path() / ("lumafon-cmd-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(std::random_device{}()));
    pid_t pid = spawn(args, tmp.string() + ".out", tmp.string() + ".err");
    int status = 0;
    waitpid(pid, &status, 0);
    // The two streams are joined as all of stdout followed by all of stderr, not interleaved.
    if (output) *output = readFile(tmp.string() + ".out") + readFile(tmp.string() + ".err");
    std::filesystem::remove(tmp.string() + ".out");
    std::filesystem::remove(tmp.string() + ".err");
    // A child ended by a signal yields -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs,
                             const std::function<void(const std::filesystem::path& db)>& prepare) {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumafon-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    // prepare runs before the server is spawned, so it can create or seed the database file at
    // db().
    if (prepare) prepare(db());
    std::vector<std::string> args = {"--db", db().string(), "--port", "0", "--bind", "127.0.0.1",
                                     "--port-file", (dir_ / "port").string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawn(args, dir_ / "stdout", dir_ / "stderr");
    // Generous: the machine may be loaded.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(dir_ / "port");
        int port = 0;
        // A missing, empty or half-written port file either fails to parse or reads 0, so the loop
        // keeps polling.
        if (in >> port && port > 0) {
            port_ = static_cast<std::uint16_t>(port);
            return;
        }
        // If the child has already exited, this throws with its stderr at once instead of waiting
        // out the deadline.
        if (!alive()) throw std::runtime_error("lumafon-server ended at start: " + log());
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("lumafon-server did not start");
}

ServerProcess::~ServerProcess() {
    stop();
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(dir_, ec);
}

bool ServerProcess::alive() {
    if (pid_ < 0) return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and returns its pid once it has ended,
    // reaping it. Any other result, including -1, is treated as still alive.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Sends SIGTERM, then polls every 20 ms until grace runs out. After that it sends SIGKILL and
// waits. It returns the exit code only for a normal exit within grace, and -1 otherwise or when
// the server was already stopped.
int ServerProcess::stop(std::chrono::seconds grace) {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

std::string ServerProcess::log() const { return readFile(dir_ / "stderr"); }

int ServerProcess::admin(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> all = {"admin", "--db", db().string()};
    all.insert(all.end(), args.begin(), args.end());
    return RunServerCommand(all, output);
}

}  // namespace lumafon::test
