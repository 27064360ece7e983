// The terminal library in the transport benchmark: two instances of this process logged in to a
// quorlan-host process on loopback and connected directly; datagrams go with NVX_UDP_SendData and
// come back with NVX_UDP_GetData.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "QLTerminal.h"
#include "transport_bench.h"

// Passed to posix_spawn so the host inherits this process's environment.
extern char** environ;

namespace {

// Two library instances in this process log in to a spawned host as bench-a and bench-b, with the
// passwords given to the host's --terminal flags. They connect directly, and each send names the
// other as receiver.
class NvxPair : public bench::ReliablePair {
public:
    // The temporary directory is unique per process id. After A connects to B, B's status for
    // bench-a is polled every 20 ms, up to 500 times (10 s), until it reports 3.
    bool connect(std::string* error) override {
        dir_ = std::filesystem::temp_directory_path() / ("nvx-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        if (!startHost(error)) return false;
        a_ = NVX_UDP_Init(0);
        b_ = NVX_UDP_Init(0);
        if (!a_ || !b_) return fail(error, "NVX_UDP_Init failed");
        if (NVX_UDP_ConnectQuorlan(a_, "127.0.0.1", port_, "bench-a", "a", 1, 0) != 0 ||
            NVX_UDP_ConnectQuorlan(b_, "127.0.0.1", port_, "bench-b", "b", 1, 0) != 0)
            return fail(error, "login to quorlan-host failed");
        if (NVX_UDP_ConnectTerminal(a_, "bench-b") != 0) return fail(error, "connection failed");
        for (int i = 0; i < 500 && NVX_UDP_GetTerminalStatus(b_, "bench-a") != 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Let the MTU probes of the first seconds pass before measuring.
        std::this_thread::sleep_for(std::chrono::seconds(12));
        return true;
    }

    // Packet layout is header, then 7 name bytes, then data; 7 is the length of "bench-a" and
    // "bench-b" without a terminator. For example, 100 data bytes make a packet of
    // sizeof(DataPacket) + 107 bytes. packet_ is reused, and work_ is a 64 KiB scratch area.
    bool send(bench::Side from, const std::uint8_t* data, std::size_t size) override {
        const char* to = from == bench::Side::A ? "bench-b" : "bench-a";
        std::vector<std::uint8_t>& p = packet_;
        p.resize(sizeof(DataPacket) + 7 + size);
        DataPacket head{};
        head.dataType = 1;
        head.namesLength = 7;
        head.dataLength = static_cast<std::int32_t>(size);
        std::memcpy(p.data(), &head, sizeof head);
        std::memcpy(p.data() + sizeof head, to, 7);
        std::memcpy(p.data() + sizeof head + 7, data, size);
        return NVX_UDP_SendData(from == bench::Side::A ? a_ : b_, reinterpret_cast<DataPacket*>(p.data()),
                                work_.data()) == 0;
    }

    // Each wait asks for the time left plus 1 ms, so rounding down never makes it 0. A failed wait
    // loops back to check the deadline. The payload starts after the header and namesLength name
    // bytes.
    bool receive(bench::Side at, std::vector<std::uint8_t>& out, std::chrono::milliseconds timeout) override {
        UdpInstance* in = at == bench::Side::A ? a_ : b_;
        const auto until = std::chrono::steady_clock::now() + timeout;
        buffer_.resize(70000);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            if (NVX_UDP_WaitData(in, static_cast<std::int32_t>(left)) != 0) continue;
            std::int32_t len = static_cast<std::int32_t>(buffer_.size());
            if (NVX_UDP_GetData(in, buffer_.data(), &len) == 0) {
                DataPacket head;
                std::memcpy(&head, buffer_.data(), sizeof head);
                const std::uint8_t* d = buffer_.data() + sizeof head + head.namesLength;
                out.assign(d, d + head.dataLength);
                return true;
            }
        }
        return false;
    }

    // Destroys both instances, stops the host with SIGTERM and reaps it, then removes the
    // temporary directory.
    void close() override {
        if (a_) NVX_UDP_Destroy(a_);
        if (b_) NVX_UDP_Destroy(b_);
        a_ = b_ = nullptr;
        if (host_ > 0) {
            kill(host_, SIGTERM);
            waitpid(host_, nullptr, 0);
            host_ = -1;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    static bool fail(std::string* error, const char* what) {
        if (error) *error = what;
        return false;
    }

    // The host's stdout goes to the pipe and its stderr to /dev/null. The parent closes the write
    // end, so fgets sees end of file if the host exits without printing. The port is the number
    // after the last colon of the first line; for example, "...:40123" gives 40123.
    bool startHost(std::string* error) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return fail(error, "pipe");
        const std::string db = (dir_ / "host.db").string();
        std::vector<std::string> argv = {QUORLAN_HOST_PATH, "--db", db, "--port", "0", "--bind", "127.0.0.1",
                                         "--terminal", "bench-a:a", "--terminal", "bench-b:b"};
        std::vector<char*> args;
        for (auto& s : argv) args.push_back(s.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&host_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            host_ = -1;
            return fail(error, "cannot start quorlan-host");
        }
        FILE* out = fdopen(fds[0], "r");
        char line[256] = {};
        const bool ok = std::fgets(line, sizeof line, out) != nullptr;
        std::fclose(out);
        const char* colon = std::strrchr(line, ':');
        if (!ok || !colon) return fail(error, "quorlan-host did not start");
        port_ = static_cast<std::uint16_t>(std::atoi(colon + 1));
        return true;
    }

    std::filesystem::path dir_;
    pid_t host_ = -1;
    std::uint16_t port_ = 0;
    UdpInstance* a_ = nullptr;
    UdpInstance* b_ = nullptr;
    std::vector<std::uint8_t> packet_, buffer_, work_ = std::vector<std::uint8_t>(65536);
};

// Registered without the baseline flag, so its figures are reported beside the ENet baseline.
bench::Registrar registrar("NVX_UDP_SendData", [] { return std::make_unique<NvxPair>(); });

}  // namespace
