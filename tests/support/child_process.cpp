/*
 * Starts and controls test child processes on Linux and collects their standard output as lines.
 * Every child is started by one long-lived spawner thread through vfork and execvpe, with its
 * standard descriptors planned beforehand as a list of redirects, and a report pipe carries an
 * exec failure back as errno. When output is piped, an Output object owns a reader thread that
 * splits the stream into lines under a mutex; the wait functions block on its condition variable
 * and mark matched lines as taken. Stopping sends SIGTERM, then SIGKILL, to the child's whole
 * process group, and reaping waits for the reader to reach the stream's end.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <fstream>
#include <utility>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A past deadline clamps to 0, which wait treats as the timeout.
    return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    for (const auto& entry : extra) {
        // The name keeps its '=', so "HOME=/tmp" replaces an inherited "HOME=..." but not
        // "HOMEDIR=...". An entry with no '=' gives npos + 1, which wraps to 0, and the empty name
        // then matches every inherited entry.
        auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(all, [&](const std::string& s) { return s.compare(0, name.size(), name) == 0; });
        all.push_back(entry);
    }
    return all;
}

// One of the child's standard descriptors: a copy of `from`, or `path` opened with `flags`.
struct Redirect {
    // Descriptor number in the child: 0, 1 or 2.
    int target;
    // Descriptor to copy, or -1 to open `path` instead.
    int from;
    const char* path;
    int flags;
};

struct SpawnPlan {
    char* const* argv;
    char* const* envp;
    const Redirect* redirects;
    std::size_t count;
};

// The child between vfork and exec: system calls only. It asks to be killed when the thread that
// started it ends (the spawner's, which lasts as long as the test process), so a test that
// aborts or crashes takes its servers with it; it leads a process group of its own. A failure
// is reported on `report` as the errno.
[[noreturn]] void execChild(const SpawnPlan& plan, pid_t parent, int report) {
    auto fail = [report] {
        const int error = errno;
        [[maybe_unused]] auto n = ::write(report, &error, sizeof error);
        _exit(127);
    };
    // The getppid check right after closes the gap where the parent died before the death signal
    // was set.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (getppid() != parent) _exit(127);  // the test process has already gone
    // Its own group lets kill(-pid) reach everything the child starts.
    setpgid(0, 0);
    for (std::size_t i = 0; i < plan.count; ++i) {
        const Redirect& r = plan.redirects[i];
        int fd = r.from >= 0 ? r.from : open(r.path, r.flags, 0644);
        if (fd < 0) fail();
        if (fd == r.target) {
            // Pipe ends come from pipe2 with O_CLOEXEC; if one already has the target number, dup2
            // would change nothing and exec would close it, so the flag is cleared instead.
            if (fcntl(fd, F_SETFD, 0) != 0) fail();
        } else {
            if (dup2(fd, r.target) < 0) fail();
            if (r.from < 0) close(fd);
        }
    }
    execvpe(plan.argv[0], plan.argv, plan.envp);
    fail();
    _exit(127);
}

pid_t startChild(const SpawnPlan& plan) {
    const pid_t parent = getpid();
    int report[2];
    // O_CLOEXEC makes a successful exec close the write end, so the read below sees end of stream.
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t pid = vfork();
    // vfork suspends this thread until the child execs or exits, so the read below finds either an
    // errno or a closed pipe.
    if (pid == 0) execChild(plan, parent, report[1]);
    close(report[1]);
    // The pipe ends without a word when the exec has succeeded.
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (pid < 0) return -1;
    // An errno arrived: the child has already exited with 127 and is reaped so that no zombie is
    // left.
    if (n > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// Starts every child from one thread that is never left: the kernel kills a child whose parent
// thread ends, and the test's own threads come and go.
class Spawner {
public:
    Spawner() { std::thread([this] { run(); }).detach(); }

    // The request lives on the caller's stack; that holds because the caller blocks until the
    // spawner marks it finished.
    pid_t spawn(const SpawnPlan& plan) {
        Request request{&plan};
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        wake_.notify_all();
        // notify_all on done_ wakes every waiting caller, and each checks only its own request.
        done_.wait(lock, [&] { return request.finished; });
        return request.pid;
    }

private:
    struct Request {
        const SpawnPlan* plan;
        pid_t pid = -1;
        bool finished = false;
    };

    void run() {
        sigset_t none;
        sigemptyset(&none);
        // A signal mask passes through vfork and exec, so callers' blocked signals would otherwise
        // reach the child.
        pthread_sigmask(SIG_SETMASK, &none, nullptr);  // children start with no signal blocked
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            // Unlocked while spawning so other threads can queue requests meanwhile.
            lock.unlock();
            const pid_t pid = startChild(*request->plan);
            lock.lock();
            request->pid = pid;
            request->finished = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;  // guards the queue and the requests' results
    std::condition_variable wake_, done_;
    std::deque<Request*> queue_;
};

Spawner& spawner() {
    static Spawner* const instance = new Spawner;  // never destroyed: its thread runs to the process's end
    return *instance;
}

}  // namespace

LineMatch startsWith(std::string prefix) {
    // rfind from position 0 tests only the start: "ready on 8080" matches "ready", "not ready"
    // does not.
    return [prefix = std::move(prefix)](const std::string& line) { return line.rfind(prefix, 0) == 0; };
}

LineMatch containsAll(std::vector<std::string> parts) {
    // An empty list matches every line.
    return [parts = std::move(parts)](const std::string& line) {
        for (const auto& p : parts)
            if (line.find(p) == std::string::npos) return false;
        return true;
    };
}

// Standard output as it arrives: a thread reads the pipe, splits it into lines and wakes waiters.
struct ChildProcess::Output {
    Output(int fd, const std::filesystem::path& copyTo) : fd(fd) {
        if (!copyTo.empty()) copy.open(copyTo, std::ios::binary | std::ios::trunc);
        int fds[2];
        // The wake pipe lets the destructor interrupt the blocking poll.
        if (pipe2(fds, O_CLOEXEC) == 0) {
            wakeRead = fds[0];
            wakeWrite = fds[1];
        }
        reader = std::thread([this] { readAll(); });
    }
    // Order matters: wake the reader, join it, and only then close the descriptors it polls.
    ~Output() {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite, &byte, 1);
        reader.join();
        close(fd);
        close(wakeRead);
        close(wakeWrite);
    }

    void readAll() {
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) {  // stopping: take what is already there, then end
                // Nonblocking, so draining ends with EAGAIN once the buffered data is read instead
                // of waiting for more.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                ssize_t n;
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0) add(buffer, static_cast<std::size_t>(n));
                break;
            }
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // 0 means every write end has closed, i.e. the child and its group have gone.
            if (n <= 0) break;
            add(buffer, static_cast<std::size_t>(n));
        }
        std::lock_guard lock(mutex);
        // Text with no final newline still becomes the last line.
        if (!partial.empty()) {
            lines.push_back(partial);
            taken.push_back(false);
            partial.clear();
        }
        ended = true;
        changed.notify_all();
    }

    void add(const char* data, std::size_t size) {
        // The copy is the raw stream, carriage returns and unfinished lines included.
        if (copy.is_open()) copy.write(data, static_cast<std::streamsize>(size)).flush();
        std::lock_guard lock(mutex);
        partial.append(data, size);
        // Chunks "ab" then "c\r\nd" give the line "abc" and leave "d" in partial.
        for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
            std::string line = partial.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            taken.push_back(false);
            partial.erase(0, nl + 1);
        }
        changed.notify_all();
    }

    int fd;
    int wakeRead = -1, wakeWrite = -1;
    std::ofstream copy;
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::vector<std::string> lines;
    // Parallel to lines: true once a wait has returned that line.
    std::vector<bool> taken;
    std::size_t cursor = 0;  // the in-order search starts here
    std::string partial;
    bool ended = false;
    std::thread reader;
};

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env,
                           const std::filesystem::path& logPrefix, bool pipeStdin)
    : ChildProcess(std::move(argv), [&] {
          ChildOptions options;
          options.withEnv(std::move(env));
          // A non-empty prefix p names p.out for output and p.err for errors.
          if (!logPrefix.empty()) options.outputTo(logPrefix.string() + ".out").errorsTo(logPrefix.string() + ".err");
          if (pipeStdin) options.pipeInput();
          return options;
      }()) {}

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) : stopGrace_(options.stopGrace) {
    // A write to a child that has gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    auto envText = environmentWith(options.env);
    std::vector<char*> args, envp;
    // These pointers into argv and envText stay valid because spawn returns only after the exec
    // has happened or failed.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Standard input, output and error as the child gets them, prepared here so that the child
    // makes only system calls between vfork and exec.
    std::vector<Redirect> redirects;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    std::vector<std::string> paths;
    // redirects keeps c_str pointers into paths; at most three strings are added, and reserving
    // them up front keeps push_back from moving them.
    paths.reserve(3);
    auto openTo = [&](int target, std::string path, int flags) {
        paths.push_back(std::move(path));
        redirects.push_back({target, -1, paths.back().c_str(), flags});
    };
    // If the pipe cannot be made, input silently comes from /dev/null instead.
    if (options.pipeStdin && pipe2(in, O_CLOEXEC) == 0)
        redirects.push_back({0, in[0], nullptr, 0});
    else
        openTo(0, "/dev/null", O_RDONLY);
    if (options.lines && pipe2(out, O_CLOEXEC) == 0)
        redirects.push_back({1, out[1], nullptr, 0});
    else
        openTo(1, options.stdoutFile.empty() ? "/dev/null" : options.stdoutFile.string(), O_WRONLY | O_CREAT | O_TRUNC);
    // Copies descriptor 1, so it relies on stdout's redirect coming earlier in the list.
    if (options.mergeStderr)
        redirects.push_back({2, 1, nullptr, 0});
    else if (!options.inheritStderr)
        openTo(2, options.stderrFile.empty() ? "/dev/null" : options.stderrFile.string(), O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = spawner().spawn(SpawnPlan{args.data(), envp.data(), redirects.data(), redirects.size()});
    if (in[0] >= 0) close(in[0]);
    // The parent must drop the child's pipe ends, or the reader would never see end of stream
    // after the child exits.
    if (out[1] >= 0) close(out[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0]})
            if (fd >= 0) close(fd);
        return;
    }
    pid_ = pid;
    started_ = true;
    // Can fail and leave -1; wait then polls by sleeping.
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    stdinFd_ = in[1];
    // With lines on, stdoutFile receives a raw copy instead of the child's descriptor.
    if (out[0] >= 0) output_ = std::make_unique<Output>(out[0], options.stdoutFile);
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    stop(stopGrace_);
    // Reset after stop, so reap still finds the output to wait on; the reset joins the reader
    // thread.
    output_.reset();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child this object held is stopped before it takes over the other's.
        stop(stopGrace_);
        output_ = std::move(other.output_);
        pid_ = std::exchange(other.pid_, -1);
        pidFd_ = std::exchange(other.pidFd_, -1);
        stdinFd_ = std::exchange(other.stdinFd_, -1);
        status_ = other.status_;
        started_ = other.started_;
        stopGrace_ = other.stopGrace_;
    }
    return *this;
}

void ChildProcess::reap(int status) {
    status_ = status;
    // The leader is reaped, but its group id still reaches any children it left running.
    kill(-pid_, SIGKILL);  // whatever it left behind in its group
    pid_ = -1;
    if (pidFd_ >= 0) close(pidFd_);
    pidFd_ = -1;
    // Everything the child wrote is read once its group has gone and the pipe reports its end.
    if (output_) {
        std::unique_lock lock(output_->mutex);
        // Bounded to 5 seconds in case something outside the group still holds the pipe open.
        output_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return output_->ended; });
    }
}

bool ChildProcess::running() {
    if (pid_ < 0) return false;
    int status;
    // WNOHANG returns 0 while the child runs; only a returned pid means it has exited.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reap(status);
        return false;
    }
    return true;
}

bool ChildProcess::write(const std::string& text) {
    if (stdinFd_ < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // With SIGPIPE ignored, a child that closed its input makes this fail with an error
        // instead of ending the test.
        ssize_t n = ::write(stdinFd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeStdin() {
    if (stdinFd_ >= 0) close(stdinFd_);
    stdinFd_ = -1;
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0) kill(-pid_, sig);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        int left = millisecondsLeft(deadline);
        // A timeout of 0 returns -1 at once when the child is running; -1 never comes from a
        // reaped child.
        if (left == 0) return -1;
        if (pidFd_ >= 0) {
            pollfd p{pidFd_, POLLIN, 0};
            // The pidfd turns readable when the child exits, and the loop's next running() reaps
            // it.
            poll(&p, 1, left);
        } else {  // no pidfd: nothing to wait on but the clock
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
        }
    }
    return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    // Closed first, so a child that reads its input sees end of stream.
    closeStdin();
    if (pid_ < 0) return status_;
    if (grace.count() > 0) {
        kill(-pid_, SIGCONT);  // a stopped child cannot act on SIGTERM
        kill(-pid_, SIGTERM);
        // Returns as soon as the child was reaped within the grace period; otherwise SIGKILL
        // follows.
        if (wait(grace) != -1 || pid_ < 0) return status_;
    }
    kill(-pid_, SIGKILL);
    int status = 0;
    // A blocking wait: a SIGKILLed child cannot linger.
    waitpid(pid_, &status, 0);
    reap(status);
    return status_;
}

std::optional<std::string> ChildProcess::takeLine(const LineMatch& match, bool inOrder,
                                                  std::chrono::milliseconds timeout) {
    if (!output_) return std::nullopt;
    Output& o = *output_;
    std::unique_lock lock(o.mutex);
    // In order resumes after the last in-order match; lines skipped there are never seen again by
    // waitLine but stay free for waitAnyLine. With lines a, b, c, waitLine for "b" sets cursor to
    // 2, so a later waitLine for "a" fails and waitAnyLine for "a" succeeds.
    std::size_t scanned = inOrder ? o.cursor : 0;
    std::optional<std::string> found;
    auto search = [&] {
        // scanned persists across wakeups, so each wakeup scans only newly added lines.
        for (; scanned < o.lines.size(); ++scanned) {
            if (o.taken[scanned] || !match(o.lines[scanned])) continue;
            o.taken[scanned] = true;
            if (inOrder) o.cursor = scanned + 1;
            found = o.lines[scanned];
            return true;
        }
        // A stream that has ended without a match stops the wait at once and returns nullopt.
        return o.ended;
    };
    o.changed.wait_for(lock, timeout, search);
    return found;
}

std::optional<std::string> ChildProcess::waitLine(const LineMatch& match, std::chrono::milliseconds timeout) {
    return takeLine(match, true, timeout);
}

std::optional<std::string> ChildProcess::waitAnyLine(const LineMatch& match, std::chrono::milliseconds timeout) {
    return takeLine(match, false, timeout);
}

bool ChildProcess::waitForLines(std::size_t count, std::chrono::milliseconds timeout) {
    if (!output_) return false;
    std::unique_lock lock(output_->mutex);
    // Counts every line, taken or not.
    output_->changed.wait_for(lock, timeout, [&] { return output_->lines.size() >= count || output_->ended; });
    return output_->lines.size() >= count;
}

std::vector<std::string> ChildProcess::lines() const {
    if (!output_) return {};
    std::lock_guard lock(output_->mutex);
    return output_->lines;
}

std::string ChildProcess::output() const {
    std::string all;
    // Each line gains "\n", so an unfinished final line ends with one and stripped carriage
    // returns do not come back.
    for (const auto& line : lines()) all += line + "\n";
    return all;
}

// exit(3) gives 3; a signal death or the -1 timeout mark gives -1.
int exitCode(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int runProgram(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env,
               std::chrono::milliseconds timeout) {
    ChildProcess child(argv, ChildOptions().withEnv(env).mergeErrors().readLines().killAtOnce());
    if (!child.started()) return -1;
    int status = child.wait(timeout);
    // A timed-out child is killed at once; stop reaps it and waits for the reader, so the output
    // read next is complete.
    if (status == -1) child.stop(std::chrono::milliseconds(0));
    if (output) *output = child.output();
    return exitCode(status);
}

}  // namespace testsupport
