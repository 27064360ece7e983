// Cost of one history append as the file grows: the 10th append against the 10,000th, each the
// median of the appends around it. Prints the ratio; a whole-file rewrite of the grown file is
// timed beside it for comparison.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "client/conversations/history_store.h"
#include "platform/clock.h"

namespace {

// A stub directory for the store: the own id is 1 with account 10001, and find knows only id 2.
class Contacts : public orvane::ContactDirectory {
public:
    std::int32_t ownId() const override { return 1; }
    std::string ownAccount() const override { return "10001"; }
    std::string ownName() const override { return "测试"; }
    std::optional<orvane::ContactInfo> find(std::int32_t id) const override {
        if (id != 2) return std::nullopt;
        orvane::ContactInfo c;
        c.id = 2;
        c.name = "对方";
        return c;
    }
};

// Sorts a copy and takes the element at size/2, the upper middle for even sizes. The vector must
// not be empty.
double medianMicros(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
    // The folder name includes the process id, and anything left at that path is removed first.
    auto folder = std::filesystem::temp_directory_path() / ("history_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    Contacts contacts;
    orvane::HistoryStore store(folder, contacts);

    orvane::HistoryMessage m;
    m.senderId = 1;
    m.receiverId = 2;
    m.sendTime = platform::systemClock().oleNow();
    m.look = orvane::FontLook{"宋体", 0, 9};
    m.text = "一条普通长度的聊天消息，带一些 ASCII text & <markup> 和表情 :) 以及链接 http://example.org/";

    std::vector<double> micros;
    micros.reserve(total);
    // Appends are numbered from 1. The same message is appended total times, each timed on its
    // own, and a failed append ends the run with status 1.
    for (int i = 1; i <= total; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!store.append(m)) {
            std::fprintf(stderr, "append %d failed\n", i);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Takes the median of appends n-5 through n+5, clamped to 1 through total. around(10) covers
    // appends 5 to 15, which is 11 samples. With total 10000, around(10000) covers 9995 to 10000,
    // which is 6 samples.
    auto around = [&](int n) {
        int from = std::max(1, n - 5), to = std::min(total, n + 5);
        return medianMicros(std::vector<double>(micros.begin() + from - 1, micros.begin() + to));
    };
    double early = around(10), late = around(total);

    // What a whole-file rewrite of the grown file costs (read it, write it back).
    auto file = store.fileOf(2);
    // The timed rewrite reads the whole file and writes it to a separate rewrite.xml, leaving the
    // history file untouched.
    auto start = std::chrono::steady_clock::now();
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    {
        std::ofstream out(folder / "rewrite.xml", std::ios::binary);
        out << bytes;
    }
    double rewrite = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();

    std::printf("history file: %zu bytes after %d appends\n", bytes.size(), total);
    std::printf("append #10:      %8.1f us (median of its neighbours)\n", early);
    std::printf("append #%d:  %8.1f us\n", total, late);
    std::printf("ratio late/early: %.2f (target <= 2)\n", late / early);
    // The second figure is how many appends at the late cost one rewrite equals.
    std::printf("whole-file rewrite of the grown file: %8.1f us (%.1fx an append)\n", rewrite, rewrite / late);
    std::filesystem::remove_all(folder);
    return 0;
}
