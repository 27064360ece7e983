/*
 * Finds the pulseaudio program, starts it as a child process with a null sink and a null source on
 * a private unix socket inside a temporary folder, and reads volumes back through pactl. The
 * constructor has to see the socket appear before pactl calls can reach the server. sinkVolume and
 * sourceVolume run pactl and hand its text to firstVolume, which pulls out the first number.
 */
#include "tests/support/pulse_server.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>

namespace testsupport {
namespace {

// Takes the first "Volume: <channel>: <digits> /" match. For "Volume: mono: 32769 /  50% ..." the
// result is 32769. For stereo output only front-left's number is returned. Empty or unmatched
// text, which is what a failed pactl gives, yields nullopt.
std::optional<unsigned> firstVolume(const std::string& report) {
    // "Volume: mono: 32769 /  50% / -18.06 dB" or "Volume: front-left: 65536 / 100% / ..., front-right: ..."
    static const std::regex first(R"(Volume:\s*[^:]+:\s*(\d+)\s*/)");
    std::smatch m;
    if (!std::regex_search(report, m, first)) return std::nullopt;
    return static_cast<unsigned>(std::stoul(m[1].str()));
}

}  // namespace

std::string PulseServer::program() {
    // The fixed folders are tried in this order and the first executable wins; PATH is not
    // consulted.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/pulseaudio";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// socket_ can use dir_ here because dir_ is declared before socket_, so dir_ is built first.
PulseServer::PulseServer() : socket_(dir_.path() / "native") {
    const std::string server = program();
    // Without the program, server_ stays default-constructed and started_ stays false.
    if (server.empty()) return;
    // XDG_RUNTIME_DIR and HOME point into the temporary folder, so the server's per-user files
    // land there and not in the machine's own directories.
    server_ = ChildProcess(
        // The devices first: once the socket appears, a client finds them in place.
        {server, "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
         "--load=module-null-sink sink_name=speakers rate=8000 channels=1 "
         "sink_properties='device.description=\"Test speakers\"'",
         "--load=module-null-source source_name=microphone rate=8000 channels=1 description='Test microphone'",
         "--load=module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1"},
        {"XDG_RUNTIME_DIR=" + dir_.path().string(), "HOME=" + dir_.path().string()}, dir_.path() / "pulseaudio");
    // started_ is true only when the socket file appears within 20 s; waitUntil checks for it
    // every 10 ms.
    started_ = waitUntil([&] { return std::filesystem::exists(socket_); }, std::chrono::seconds(20));
}

std::string PulseServer::pactl(const std::string& arguments) const {
    // Standard error is discarded, so only standard output comes back. The arguments go into a
    // shell command line as they are, without quoting.
    const std::string command = "pactl --server=" + address() + " " + arguments + " 2>/dev/null";
    std::string out;
    // When popen fails the result is an empty string, which firstVolume turns into nullopt.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        // Output is read in chunks of up to 511 characters; longer lines arrive in pieces and are
        // appended, so the returned text is complete.
        std::array<char, 512> buf;
        while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) out += buf.data();
        ::pclose(p);
    }
    return out;
}

std::optional<unsigned> PulseServer::sinkVolume(const std::string& sink) const {
    return firstVolume(pactl("get-sink-volume " + sink));
}

std::optional<unsigned> PulseServer::sourceVolume(const std::string& source) const {
    return firstVolume(pactl("get-source-volume " + source));
}

}  // namespace testsupport
