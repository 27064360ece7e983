#pragma once
// The updater's own HTTP/1.1 client: a HEAD request for the file's size, then a GET with a byte
// range starting at the size of the staging copy, appended to it in 4,096-byte blocks. Runs on the
// main thread and lets it work (yield) while waiting and between blocks, so the window stays alive
// and the interrupt can arrive.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace updater {

// Log texts of a download, each followed by CRLF in the log.
inline constexpr const char* kLogDownloadComplete = "文件下载完成";
inline constexpr const char* kLogReceivedMoreThanAnnounced = "实际收到文件长度大于服务器标识长度，跳过下载";
inline constexpr const char* kLogConnectionFailed = "服务器连接失败，取消下载";
inline constexpr const char* kCrLf = "\r\n";

inline constexpr std::size_t kDownloadBlockSize = 4096;
inline constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)";

struct DownloadHooks {
    std::function<void(const std::string&)> log;                              // one log text, CRLF included
    std::function<void(std::int64_t answerLength, std::int64_t written)> progress;  // after each block
    std::function<void()> yield;                                              // let pending window work run
};

struct DownloadTimeouts {
    std::chrono::milliseconds byteWait{60000};     // longest wait for the next byte (header or body)
    std::chrono::milliseconds connectWait{60000};  // longest wait for a connection
};

class HttpDownloader {
public:
    explicit HttpDownloader(DownloadHooks hooks, DownloadTimeouts timeouts = {});

    // Downloads `url` into `stagingPath`, resuming from the size it already has. True when the
    // staging copy is complete as far as the server announced it (the digest check decides the rest).
    bool download(const std::string& url, const std::filesystem::path& stagingPath);

    // Ends the download in progress, which then fails. Safe from any thread and from yield().
    void interrupt() { interrupted_ = true; }
    bool interrupted() const { return interrupted_; }
    bool active() const { return active_; }

    // The headers that mattered in the last answers, for tests and diagnostics.
    struct Answer {
        std::optional<std::int64_t> total;         // Content-Length of the HEAD answer
        std::optional<std::int64_t> answerLength;  // Content-Length of the GET answer
        bool rangesAccepted = false;               // the GET answer had Content-Range
        std::int64_t resumeOffset = 0;
        std::int64_t written = 0;
    };
    const Answer& lastAnswer() const { return answer_; }

private:
    class Connection;
    enum class HeaderResult { Complete, Failed };
    HeaderResult readHeaders(Connection& connection, bool isGet);
    void doYield();

    DownloadHooks hooks_;
    DownloadTimeouts timeouts_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> active_{false};
    Answer answer_;
};

}  // namespace updater
