// File transfer throughput on loopback: a file sent between two orvane-cli clients whose link went
// direct, from "accept-file" to the receiver's "file-end", beside the same bytes sent over one TCP
// connection on the same machine in the same run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <random>

#include "tests/support/orvane_cli_fixture.h"
#include "tests/bench/loopback_listener.h"

namespace {

using namespace orvane::e2e;
using Clock = std::chrono::steady_clock;

// Converts a duration to seconds as a double, for the MB/s rates below.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sends `data` over a loopback TCP connection and returns the seconds until the receiver has it all.
double tcpSend(const std::string& data) {
    sockaddr_in addr{};
    int listener = bench::ListenOnLoopback(addr);
    // The clock starts before the accept and the connect, so connection setup is included in the
    // TCP time.
    const auto start = Clock::now();
    // The reader only counts bytes, into a 64 KiB buffer that it keeps overwriting. It stops once
    // it has seen data.size() bytes.
    std::thread reader([listener, size = data.size()] {
        int s = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(65536);
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
            // If recv returns zero or an error, the reader stops early, so a short connection
            // still lets join return.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(s);
    });
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    for (std::size_t sent = 0; sent < data.size();) {
        ssize_t n = ::send(client, data.data() + sent, data.size() - sent, 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(client);
    // The time ends only after the reader has received everything, not when the sender's last send
    // returns.
    reader.join();
    ::close(listener);
    return seconds(Clock::now() - start);
}

// Same harness as in the chat bench, but it also exposes dir so the source file can be written
// there.
class Bench : public EndToEnd {
public:
    void TestBody() override {}
    void setUp() { SetUp(); }
    void tearDown() { TearDown(); }
    using EndToEnd::login;
    using EndToEnd::startServer;
    using EndToEnd::dir;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 20. The file is megabytes × 1024 × 1024 bytes, while the printed rate divides by
    // 1e6, so 20 gives 20,971,520 bytes, reported as about 21 MB.
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 20;
    Bench bench;
    bench.setUp();
    bench.startServer();
    Process& a = bench.login("10001");
    Process& b = bench.login("10002");
    // The benchmark measures only the direct link, so it stops if chatUntilDirect fails.
    if (!chatUntilDirect(a, "10001", b, "10002")) {
        std::fprintf(stderr, "the peer links did not go direct\n");
        return 1;
    }
    std::string data(megabytes * 1024 * 1024, '\0');
    // A fixed seed produces the same pseudo-random bytes on every run.
    std::mt19937 gen(11);
    for (auto& c : data) c = static_cast<char>(gen());
    const auto source = bench.dir / "bench.bin";
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

    a.send("send-file 10002 " + source.string());
    const std::string offered = b.waitFor({"file-offer", "direction=receive"});
    // The clock starts once b has the offer, so delivering the offer is not counted; accepting and
    // moving the bytes is.
    const auto start = Clock::now();
    b.send("accept-file " + field(offered, "id"));
    // Allows up to 600 seconds for large files. An empty result counts as failure below.
    const std::string done = b.waitFor({"file-end", "outcome=completed"}, std::chrono::seconds(600));
    const double transfer = seconds(Clock::now() - start);
    // The received file must match the source byte for byte before any rate is printed.
    if (done.empty() || readBytes(field(done, "path")) != data) {
        std::fprintf(stderr, "the transfer did not complete intact\n%s\n", b.output().c_str());
        return 1;
    }
    const double tcp = tcpSend(data);
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("file transfer of %zu MB on loopback (direct peer link)\n", megabytes);
    std::printf("  transfer  %7.2f s  %8.1f MB/s\n", transfer, mb / transfer);
    std::printf("  raw TCP   %7.3f s  %8.1f MB/s\n", tcp, mb / tcp);
    std::printf("  ratio transfer/TCP time %.0f\n", transfer / tcp);
    bench.tearDown();
    return 0;
}
