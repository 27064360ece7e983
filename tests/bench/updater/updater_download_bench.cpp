// updater_download_bench [MEBIBYTES (at most 15)] [RUNS]: downloads one file from nginx on loopback with the
// updater's own client (4,096-byte blocks, a window turn after each) and with libcurl (the
// baseline, same run), and prints the throughput of each and their ratio. Also the cost of a
// resume of a complete file (one HEAD and one GET).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/http_servers.h"
#include "updater/http_download.h"
#include "updater/list_fetch.h"
#include "tests/support/files.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 12;  // the list fetch takes at most 16 MiB
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    testsupport::TempDir dir;
    testsupport::writeFile(dir.path() / "site" / "big.bin", testsupport::patternBytes(mebibytes << 20, 3));
    testsupport::NginxServer nginx(dir.path() / "site");
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = nginx.url() + "big.bin";
    int yields = 0;
    updater::HttpDownloader downloader({nullptr, nullptr, [&] { ++yields; }});

    std::vector<double> own, curl, resume;
    for (int run = 0; run < runs; ++run) {
        auto staging = dir.path() / "staging.bin";
        std::filesystem::remove(staging);
        auto start = std::chrono::steady_clock::now();
        if (!downloader.download(url, staging)) {
            std::fprintf(stderr, "own client failed\n");
            return 1;
        }
        own.push_back(seconds(std::chrono::steady_clock::now() - start));

        start = std::chrono::steady_clock::now();
        if (!downloader.download(url, staging)) return 1;
        resume.push_back(seconds(std::chrono::steady_clock::now() - start));

        start = std::chrono::steady_clock::now();
        auto fetched = updater::fetchUrl(url);
        if (!fetched.ok) {
            std::fprintf(stderr, "libcurl failed: %s\n", fetched.error.c_str());
            return 1;
        }
        curl.push_back(seconds(std::chrono::steady_clock::now() - start));
    }
    const double mib = static_cast<double>(mebibytes);
    std::printf("file %zu MiB, %d runs, medians\n", mebibytes, runs);
    std::printf("own client (4 KiB blocks): %8.1f MiB/s\n", mib / median(own));
    std::printf("libcurl (baseline):        %8.1f MiB/s\n", mib / median(curl));
    std::printf("ratio own/baseline:        %8.2f\n", median(curl) / median(own));
    std::printf("resume of a complete file: %8.2f ms\n", median(resume) * 1000);
    std::printf("window turns per MiB:      %8.0f\n", yields / (mib * runs));
    return 0;
}
