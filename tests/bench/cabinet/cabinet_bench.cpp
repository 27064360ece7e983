// cabinet_bench [MEGABYTES]: the cabinet against quorlan-host and quorlan-storage of the same build
// on loopback. Uploads a file of MEGABYTES (default 100) into the cabinet and downloads it again,
// copies the same bytes over a loopback TCP connection in the same run, and times the listing of a
// directory of 10,000 entries against one of 100 (request to listing event, best of five).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "tests/bench/tcp_file_copy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The environment passed on to the spawned programs.
extern char** environ;

namespace {

// A program of the build with its standard output read until a line starting with `ready`.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    std::string line;
    Child(std::vector<std::string> args, const std::string& ready) {
        int fds[2];
        // On failure pid stays -1 and line stays empty, which the caller treats as not started.
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output goes to the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        // The pointers stay valid because args lives until the constructor returns; argv[0] must
        // be a path, as posix_spawn does not search PATH.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copy of the write end so fgets sees end of file once the child
        // exits, rather than blocking forever.
        close(fds[1]);
        out = fdopen(fds[0], "r");
        char buf[512];
        // Reads until a line starting with the ready prefix, or end of file, in which case line
        // stays empty.
        while (out && std::fgets(buf, sizeof buf, out))
            if (std::string(buf).rfind(ready, 0) == 0) {
                line = buf;
                break;
            }
    }
    // Stops the child with SIGTERM and reaps it; storage is declared after host, so it is stopped
    // first.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
};

// Takes events until `done` accepts one; false after two minutes.
bool waitEvent(UdpInstance* in, const std::function<bool(const FileMessageHead&, const std::uint8_t*)>& done) {
    std::vector<std::uint8_t> buffer(4096);
    // The deadline is ten minutes from the call.
    const auto until = Clock::now() + std::chrono::minutes(10);
    while (Clock::now() < until) {
        // The length is reset on every pass because the query takes it in and may lower it.
        std::int32_t length = static_cast<std::int32_t>(buffer.size());
        // A nonzero result is treated as no event yet; the loop then polls every millisecond.
        if (QLFILE_QueryRequest(in, buffer.data(), &length) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        FileMessageHead h;
        // The head is copied out rather than cast, since the buffer gives no alignment for it; the
        // body follows it.
        std::memcpy(&h, buffer.data(), sizeof h);
        if (done(h, buffer.data() + sizeof h)) return true;
    }
    return false;
}

bool isChange(const FileMessageHead& h, const std::uint8_t* body, int command, const std::string& path) {
    if (h.type != QLCAB_EVENT_CHANGE) return false;
    CabinetChangeReply c;
    std::memcpy(&c, body, sizeof c);
    return c.command == command && path == c.path;
}

bool isListing(const FileMessageHead& h, const std::uint8_t* body, const std::string& dir) {
    // The listing body starts with the directory path as a NUL-terminated string.
    return h.type == QLCAB_EVENT_LISTING && dir == reinterpret_cast<const char*>(body);
}

// Seconds from the listing request to its event, and the number of entries then cached.
double timeListing(UdpInstance* in, const std::string& dir, int& entries) {
    NVXLine q;
    NVXLine_Init(&q, 0, 0);
    const auto start = Clock::now();
    // The clock runs only from this request to its listing event.
    QLCab_ListFile(in, dir.c_str(), &q, 1, nullptr);
    if (!waitEvent(in, [&](const FileMessageHead& h, const std::uint8_t* b) { return isListing(h, b, dir); })) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The entry count is read from q after a second call with 0 in place of 1.
    QLCab_ListFile(in, dir.c_str(), &q, 0, nullptr);
    entries = NVXLine_GetCount(&q);
    NVXLine_DestroyMembers(&q);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number gives 0 megabytes.
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const fs::path dir = fs::temp_directory_path() / ("cabinet-bench-" + std::to_string(getpid()));
    // served is the storage root, so served/alice is reached as "\\alice".
    fs::create_directories(dir / "served" / "alice" / "many");
    fs::create_directories(dir / "served" / "alice" / "few");
    for (int i = 0; i < 10000; ++i) std::ofstream(dir / "served" / "alice" / "many" / ("entry-" + std::to_string(i)));
    for (int i = 0; i < 100; ++i) std::ofstream(dir / "served" / "alice" / "few" / ("entry-" + std::to_string(i)));
    const fs::path file = dir / "source.bin";
    {
        std::ofstream out(file, std::ios::binary);
        // The fixed seed makes the file contents the same on every run.
        std::mt19937_64 random(1);
        std::vector<std::uint64_t> chunk(1 << 17);
        // Megabytes are decimal and chunks are 1,048,576 bytes; for 100 MB that is 95 whole chunks
        // and a last write of 385,280 bytes.
        for (std::size_t written = 0; written < megabytes * 1000000; written += chunk.size() * 8) {
            for (auto& v : chunk) v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(std::min(chunk.size() * 8, megabytes * 1000000 - written)));
        }
    }
    const double bytes = static_cast<double>(fs::file_size(file));
    int rc = 1;
    {
        // Port 0 lets the host choose its port, which it reports in its ready line.
        Child host({QUORLAN_HOST_PATH, "--db", (dir / "host.db").string(), "--port", "0", "--bind", "127.0.0.1",
                    "--terminal", "alice:a", "--terminal", "store:s:1:5"},
                   "quorlan-host listening on UDP ");
        // The port is the text after the last colon; "...:40123\n" gives 40123, and stoi drops the
        // newline.
        const std::string port = host.line.empty() ? "" : std::to_string(std::stoi(host.line.substr(host.line.rfind(':') + 1)));
        // The storage program signs in with the name and password of the "store" terminal.
        Child storage({QUORLAN_STORAGE_PATH, "--port", port, "--name", "store", "--password", "s", "--root",
                       (dir / "served").string()},
                      "ready");
        UdpInstance* in = NVX_UDP_Init(0);
        // Short-circuit order: connect, start the cabinet, then wait for the roots event; any
        // failure ends the run.
        if (port.empty() || storage.line.empty() ||
            NVX_UDP_ConnectQuorlan(in, "127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "alice", "a", 1, 0) != 0 ||
            QL_CAB_Start(in) != 0 ||
            !waitEvent(in, [](const FileMessageHead& h, const std::uint8_t*) { return h.type == QLCAB_EVENT_ROOTS; })) {
            std::fprintf(stderr, "the cabinet did not start\n");
            return 1;
        }
        int entries = 0;
        // Its time is not used.
        timeListing(in, "\\alice", entries);

        auto start = Clock::now();
        // 32 characters of file id plus the terminating NUL.
        char id[33] = {};
        bool uploaded = QLCab_RequestSendFile(in, file.c_str(), "\\alice\\big.bin", id, nullptr) == 0 &&
                        waitEvent(in, [](const FileMessageHead& h, const std::uint8_t* b) {
                            return isChange(h, b, QLCAB_COMMAND_UPLOAD_STORED, "\\alice\\big.bin");
                        });
        const double up = std::chrono::duration<double>(Clock::now() - start).count();
        QLFILE_ClearFile(in, id);
        timeListing(in, "\\alice", entries);

        start = Clock::now();
        const fs::path back = dir / "back.bin";
        std::string downloadId;
        bool downloaded = QLCab_RequestDownloadFile(in, "\\alice\\big.bin", back.c_str(), nullptr) == 0 &&
                          waitEvent(in, [&](const FileMessageHead& h, const std::uint8_t* b) {
                              // The offer is accepted with the local path set to back.bin;
                              // returning false keeps waiting, and the remembered id lets only
                              // this download's completion end the wait.
                              if (h.type == QLFILE_EVENT_OFFER) {
                                  FileRecord r;
                                  std::memcpy(&r, b, sizeof r);
                                  std::snprintf(r.localPath, sizeof r.localPath, "%s", back.c_str());
                                  downloadId.assign(r.fileId, 32);
                                  QLFILE_AcceptFile(in, &r);
                                  return false;
                              }
                              return h.type == QLFILE_EVENT_COMPLETED && h.flag == 1 &&
                                     downloadId == std::string(h.fileId, 32);
                          });
        const double down = std::chrono::duration<double>(Clock::now() - start).count();
        // The TCP copy of the same bytes serves as the throughput reference.
        const double tcp = bench::TcpFileCopy(file, dir / "tcp.bin");
        downloaded = downloaded && bench::SameContent(file, back);
        // The upload is checked in the storage root, where the stored file ends up.
        uploaded = uploaded && bench::SameContent(file, dir / "served" / "alice" / "big.bin");

        // Large starting values so the first real time becomes the minimum.
        double many = 1e9, few = 1e9;
        int manyEntries = 0, fewEntries = 0;
        for (int i = 0; i < 5; ++i) {
            many = std::min(many, timeListing(in, "\\alice\\many", manyEntries));
            few = std::min(few, timeListing(in, "\\alice\\few", fewEntries));
        }
        QL_CAB_Stop(in);
        NVX_UDP_Destroy(in);

        std::printf("file of %.0f MB\n", bytes / 1e6);
        std::printf("cabinet upload:   %.2f s, %.1f MB/s%s\n", up, bytes / 1e6 / up, uploaded ? "" : " (FAILED)");
        std::printf("cabinet download: %.2f s, %.1f MB/s%s\n", down, bytes / 1e6 / down, downloaded ? "" : " (FAILED)");
        std::printf("tcp copy:         %.2f s, %.1f MB/s\n", tcp, bytes / 1e6 / tcp);
        // The byte count is the same, so the time ratio equals the throughput ratio.
        std::printf("ratio upload/tcp throughput: %.3f, download/tcp: %.3f\n", tcp / up, tcp / down);
        std::printf("listing of %d entries: %.1f ms; of %d entries: %.1f ms; ratio %.1f\n", manyEntries, many * 1000,
                    fewEntries, few * 1000, many / few);
        // Success needs both transfers verified and exactly 10000 and 100 listed entries.
        rc = uploaded && downloaded && manyEntries == 10000 && fewEntries == 100 ? 0 : 1;
    }
    // Runs after the block has ended, so both children have already been stopped.
    fs::remove_all(dir);
    return rc;
}
