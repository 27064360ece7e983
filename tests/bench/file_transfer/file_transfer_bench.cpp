// terminal_file_bench [MEGABYTES]: sends a file of MEGABYTES (default 200) between two terminals
// of the library on loopback (quorlan-host of the same build brokers them), then copies the same
// bytes over a loopback TCP connection into a file, and prints both rates and their ratio.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "tests/bench/tcp_file_copy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// environ is passed to posix_spawn, so quorlan-host runs with this process's environment.
extern char** environ;

namespace {

// Spawns quorlan-host with terminals alice and bob, then reads its standard output until the
// "listening on UDP" line. port stays 0 if the pipe fails or that line never comes, which main
// checks. The destructor sends SIGTERM and reaps the child.
struct Host {
    pid_t pid = -1;
    std::uint16_t port = 0;
    explicit Host(const fs::path& dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output is redirected into the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const std::string db = (dir / "host.db").string();
        const char* argv[] = {QUORLAN_HOST_PATH, "--db", db.c_str(), "--port", "0", "--bind", "127.0.0.1",
                              "--terminal", "alice:a", "--terminal", "bob:b", nullptr};
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        // The parent closes its copy of the write end, so fgets sees end-of-file once the child
        // closes its own.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[512];
        while (out && std::fgets(line, sizeof line, out)) {
            std::string text(line);
            if (text.rfind("quorlan-host listening on UDP ", 0) == 0) {
                // The port is the text after the last ':'. stoi stops at the trailing newline.
                port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
                break;
            }
        }
    }
    ~Host() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Logs both terminals in and connects alice to bob, then asks alice to send the file. Bob's events
// are polled until the transfer completes or fails, or ten minutes pass. Returns seconds from the
// request, or -1.
double libraryTransfer(const fs::path& file, const fs::path& into, std::uint16_t port) {
    UdpInstance* alice = NVX_UDP_Init(0);
    UdpInstance* bob = NVX_UDP_Init(0);
    if (NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", port, "alice", "a", 1, 0) != 0 ||
        NVX_UDP_ConnectQuorlan(bob, "127.0.0.1", port, "bob", "b", 1, 0) != 0 || NVX_UDP_ConnectTerminal(alice, "bob") != 0) {
        std::fprintf(stderr, "login or connection failed\n");
        return -1;
    }
    const auto start = Clock::now();
    char id[33] = {};
    if (QLFILE_RequestSendFile(alice, file.c_str(), "", "bob", 0, id) != 0) return -1;
    bool completed = false;
    // The buffer fits one event head plus one file record. length is set to its size before each
    // query.
    std::vector<std::uint8_t> event(sizeof(FileMessageHead) + sizeof(FileRecord));
    while (!completed && Clock::now() - start < std::chrono::minutes(10)) {
        std::int32_t length = static_cast<std::int32_t>(event.size());
        // A zero return means an event was delivered. The loop continues without sleeping so
        // queued events are drained at once.
        if (QLFILE_QueryRequest(bob, event.data(), &length) == 0) {
            FileMessageHead h;
            std::memcpy(&h, event.data(), sizeof h);
            if (h.type == QLFILE_EVENT_OFFER) {
                FileRecord r;
                std::memcpy(&r, event.data() + sizeof h, sizeof r);
                // The offered record is accepted with its local path set to received.bin in
                // `into`, truncated to the field's size if needed.
                std::snprintf(r.localPath, sizeof r.localPath, "%s", (into / "received.bin").c_str());
                QLFILE_AcceptFile(bob, &r);
            } else if (h.type == QLFILE_EVENT_COMPLETED) {
                completed = true;
            } else if (h.type >= QLFILE_EVENT_REFUSED && h.type != QLFILE_EVENT_COMPLETED) {
                break;
            }
            continue;
        }
        // The loop sleeps 5 ms only when no event was waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    NVX_UDP_Destroy(alice);
    NVX_UDP_Destroy(bob);
    return completed ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 200. Sizes here are decimal, megabytes × 1,000,000 bytes.
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const fs::path dir = fs::temp_directory_path() / ("file-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "source.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(1);
        // A chunk is 131,072 64-bit values, which is 1,048,576 bytes. The last write is trimmed so
        // the file is exact. For 200: 190 full chunks make 199,229,440 bytes, and a final 770,560
        // bytes completes 200,000,000.
        std::vector<std::uint64_t> chunk(1 << 17);
        for (std::size_t written = 0; written < megabytes * 1000000; written += chunk.size() * 8) {
            for (auto& v : chunk) v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(std::min(chunk.size() * 8, megabytes * 1000000 - written)));
        }
    }
    const double bytes = static_cast<double>(fs::file_size(file));
    // The host is started only after the source file is fully written.
    Host host(dir);
    if (host.port == 0) {
        std::fprintf(stderr, "quorlan-host did not start\n");
        return 1;
    }
    const double library = libraryTransfer(file, dir, host.port);
    const double tcp = bench::TcpFileCopy(file, dir / "tcp.bin");
    // A failed library transfer returns -1, which fails this check before the contents are
    // compared.
    const bool intact = library > 0 && bench::SameContent(file, dir / "received.bin");
    std::printf("file of %.0f MB\n", bytes / 1e6);
    std::printf("library transfer: %.2f s, %.1f MB/s%s\n", library, bytes / 1e6 / library, intact ? "" : " (FAILED)");
    std::printf("tcp copy:         %.2f s, %.1f MB/s\n", tcp, bytes / 1e6 / tcp);
    // The throughput ratio is the inverse of the time ratio, TCP time divided by library time.
    std::printf("ratio library/tcp throughput: %.3f\n", tcp / library);
    fs::remove_all(dir);
    return intact ? 0 : 1;
}
