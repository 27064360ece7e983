#pragma once
// The file benchmarks' baseline: the same bytes read from a file, through a loopback TCP
// connection, into a file; and a byte-for-byte comparison of the results.

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/bench/loopback_listener.h"

namespace bench {

// Seconds the copy of `file` into `into` took, or -1 when it could not listen.
inline double TcpFileCopy(const std::filesystem::path& file, const std::filesystem::path& into) {
    sockaddr_in a{};
    const int listener = ListenOnLoopback(a);
    if (listener < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int out = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(1 << 16);
        for (ssize_t r; (r = ::read(c, buf.data(), buf.size())) > 0;)
            if (::write(out, buf.data(), static_cast<std::size_t>(r)) != r) break;
        ::close(out);
        ::close(c);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const int in = ::open(file.c_str(), O_RDONLY);
        std::vector<char> buf(1 << 16);
        for (ssize_t r; (r = ::read(in, buf.data(), buf.size())) > 0;)
            if (::write(s, buf.data(), static_cast<std::size_t>(r)) != r) break;
        ::close(in);
    }
    ::close(s);
    receiver.join();
    ::close(listener);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return !x && !y;
}

}  // namespace bench
