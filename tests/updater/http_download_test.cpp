// The own HTTP client against a scripted server on loopback: the exact requests, resume, and the
// answers real servers get wrong (missing headers, early close, bare LF, stalls).

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "tests/support/http_servers.h"
#include "updater/http_download.h"
#include "tests/support/files.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using testsupport::writeFile;

// The file the server offers. Every staging copy is checked against a prefix of it.
const std::string kContent = testsupport::patternBytes(10000);

// Waits until the client closes (or the server stops), so that a kept-alive answer never ends by
// the server's doing.
// (Stopping the server shuts the connection down, which ends the wait too.)
void holdOpen(int fd, const std::atomic<bool>& stopping, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[256];
    // Reads and throws away whatever the client sends. It returns at the deadline, when the client
    // closes (recv gives 0), or on an error.
    while (!stopping) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

// The defaults describe a well-behaved server. Each case changes only the fields that name its
// fault.
struct Behaviour {
    const char* what = "";
    bool headLength = true;
    bool getRange = true;
    bool getLength = true;
    std::string eol = "\r\n";
    std::size_t cutAfter = std::string::npos;  // the server closes after this many body bytes
    std::size_t extraBytes = 0;                // bytes beyond the announced length
    bool stallBody = false;
    bool stallHeaders = false;
    bool closeAfterBody = false;
    std::string getLengthText = "";            // replaces the GET's length value
};

// The lambda copies b, so a temporary Behaviour such as {.what = "plain"} can end before the
// script runs. HEAD gets 200 with an optional length, and any other request is answered as a range
// GET.
ScriptedServer::Script scriptFor(const Behaviour& b) {
    return [b](const std::string& request, int fd, const std::atomic<bool>& stopping) {
        const std::string& eol = b.eol;
        if (request.rfind("HEAD ", 0) == 0) {
            std::string answer = "HTTP/1.1 200 OK" + eol;
            if (b.headLength) answer += "Content-Length: " + std::to_string(kContent.size()) + eol;
            ScriptedServer::send(fd, answer + eol);
            return;
        }
        // The offset comes from the request's range start. An offset at or past the end gives an
        // empty body.
        auto offset = static_cast<std::size_t>(ScriptedServer::rangeStart(request));
        std::string body = offset < kContent.size() ? kContent.substr(offset) : std::string();
        if (b.stallHeaders) {
            // Sends part of a header line and no blank line to end the headers, then holds the
            // connection open. The client can only end this by timing out.
            ScriptedServer::send(fd, "HTTP/1.1 206 Partial Content" + eol + "Content-Ra");
            holdOpen(fd, stopping);
            return;
        }
        std::string answer = "HTTP/1.1 206 Partial Content" + eol;
        // The range always runs to the last byte; offset 3000 gives "bytes 3000-9999/10000".
        if (b.getRange)
            answer += "Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(kContent.size() - 1) + "/" +
                      std::to_string(kContent.size()) + eol;
        if (b.getLength)
            answer += "Content-Length: " + (b.getLengthText.empty() ? std::to_string(body.size()) : b.getLengthText) + eol;
        answer += eol;
        if (b.stallBody) {
            // Sends the headers and the first 4096 bytes, then goes silent. This is why the
            // stalling case expects 4096 staged bytes.
            ScriptedServer::send(fd, answer + body.substr(0, 4096));
            holdOpen(fd, stopping);
            return;
        }
        // With cutAfter at npos, substr sends the whole body; with 5000, only the first 5000 bytes
        // go before the return. Any extra bytes go after the announced body.
        ScriptedServer::send(fd, answer + body.substr(0, b.cutAfter) + std::string(b.extraBytes, 'X'));
        // Otherwise the connection stays open, so the client has to find the end from the
        // announced length.
        if (b.cutAfter != std::string::npos || b.closeAfterBody) return;
        holdOpen(fd, stopping);
    };
}

struct Recorder {
    std::string log;
    int yields = 0;
    // The hooks are the log text, progress (unused here) and the yield called while waiting.
    DownloadHooks hooks() {
        return {[this](const std::string& text) { log += text; }, nullptr, [this] { ++yields; }};
    }
};

DownloadTimeouts shortTimeouts() { return {1500ms, 10000ms}; }

TEST(HttpDownload, HandlesWellAndBadlyBehavedServers) {
    struct Case {
        Behaviour behaviour;
        bool ok;
        std::size_t staged;   // bytes in the staging copy afterwards
        const char* logHas;   // nullptr: the log stays empty
    } cases[] = {
        {{.what = "well behaved, kept alive"}, true, kContent.size(), kLogDownloadComplete},
        {{.what = "header lines end with a bare LF", .eol = "\n"}, true, kContent.size(), kLogDownloadComplete},
        {{.what = "no Content-Length at all, closes at the end", .headLength = false, .getLength = false,
          .closeAfterBody = true},
         true, kContent.size(), kLogDownloadComplete},
        {{.what = "no Content-Length on HEAD, closes early", .headLength = false, .cutAfter = 5000}, false, 5000, nullptr},
        {{.what = "closes before the announced length", .cutAfter = 5000}, false, 5000, nullptr},
        {{.what = "no Content-Range", .getRange = false}, false, 0, nullptr},
        {{.what = "sends more than it announced", .extraBytes = 300}, true, kContent.size(), nullptr},
        {{.what = "stalls in the body", .stallBody = true}, false, 4096, kLogConnectionFailed},
        {{.what = "never ends its header block", .stallHeaders = true}, false, 0, kLogConnectionFailed},
        {{.what = "a length that is not a number", .getLengthText = "12ab"}, false, 0, kLogConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour.what);
        TempDir dir;
        ScriptedServer server(scriptFor(c.behaviour));
        Recorder recorder;
        HttpDownloader downloader(recorder.hooks(), shortTimeouts());
        auto staging = dir.path() / "update" / "f.bin";
        EXPECT_EQ(downloader.download(server.url("f.bin"), staging), c.ok);
        std::string staged = readFile(staging);
        EXPECT_EQ(staged.size(), c.staged);
        EXPECT_EQ(staged, kContent.substr(0, staged.size())) << "the staging copy holds only the file's bytes";
        // Cases that succeed with a null logHas have their log left unchecked. Failing cases with
        // a null logHas must log nothing.
        if (c.logHas) {
            EXPECT_NE(recorder.log.find(c.logHas), std::string::npos) << recorder.log;
        } else if (!c.ok) {
            EXPECT_EQ(recorder.log, "");
        }
    }
}

TEST(HttpDownload, SendsTheRequestsByteForByteWithTheEncodedPath) {
    TempDir dir;
    ScriptedServer server(scriptFor({.what = "plain"}));
    Recorder recorder;
    HttpDownloader downloader(recorder.hooks(), shortTimeouts());
    // With no staging copy the GET asks for bytes from 0. The space in the path must be sent as
    // %20 and the backslash as a slash.
    ASSERT_TRUE(downloader.download(server.url("dir/a b\\c.dll"), dir.path() / "c.dll"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(requests[0],
              "HEAD /dir/a%20b/c.dll HTTP/1.1\r\n"
              "Pragma: no-cache\r\n"
              "Cache-Control: no-cache\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n"
              "Host: " + host + "\r\n\r\n");
    EXPECT_EQ(requests[1],
              "GET /dir/a%20b/c.dll HTTP/1.1\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n"
              "RANGE: bytes=0-\r\n"
              "Host: " + host + "\r\n\r\n");
}

TEST(HttpDownload, ResumesFromTheStagingCopysSize) {
    TempDir dir;
    ScriptedServer server(scriptFor({.what = "plain"}));
    Recorder recorder;
    HttpDownloader downloader(recorder.hooks(), shortTimeouts());
    auto staging = dir.path() / "f.bin";
    // A 3000-byte staging copy makes the GET start at 3000, and written counts only the 7000 new
    // bytes.
    writeFile(staging, kContent.substr(0, 3000));
    ASSERT_TRUE(downloader.download(server.url("f.bin"), staging));
    EXPECT_EQ(readFile(staging), kContent);
    EXPECT_EQ(ScriptedServer::rangeStart(server.requests().at(1)), 3000);
    EXPECT_EQ(downloader.lastAnswer().written, static_cast<std::int64_t>(kContent.size() - 3000));
}

TEST(HttpDownload, ACompleteStagingCopyFinishesAfterOneHeadAndOneGet) {
    TempDir dir;
    ScriptedServer server([](const std::string& request, int fd, const std::atomic<bool>&) {
        if (request.rfind("HEAD ", 0) == 0)
            ScriptedServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n");
        else
            ScriptedServer::send(fd, "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */10000\r\n"
                                     "Content-Length: 5\r\n\r\nnope!");
    });
    Recorder recorder;
    HttpDownloader downloader(recorder.hooks(), shortTimeouts());
    auto staging = dir.path() / "f.bin";
    writeFile(staging, kContent);
    ASSERT_TRUE(downloader.download(server.url("f.bin"), staging));
    EXPECT_EQ(readFile(staging), kContent);
    EXPECT_EQ(server.requests().size(), 2u);
    // The log is the staging path followed by kLogDownloadComplete and CRLF.
    EXPECT_EQ(recorder.log, staging.string() + kLogDownloadComplete + "\r\n");
}

TEST(HttpDownload, InterruptEndsTheDownloadAndKeepsWhatArrived) {
    TempDir dir;
    const std::string big = testsupport::patternBytes(4 << 20, 7);
    ScriptedServer server([&big](const std::string& request, int fd, const std::atomic<bool>& stopping) {
        if (request.rfind("HEAD ", 0) == 0) {
            ScriptedServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
            return;
        }
        ScriptedServer::send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-/" + std::to_string(big.size()) +
                                     "\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
        // Trickle so that the interrupt lands long before the end.
        for (std::size_t at = 0; at < big.size() && !stopping; at += 8192) {
            ScriptedServer::send(fd, big.substr(at, 8192));
            std::this_thread::sleep_for(5ms);
        }
        holdOpen(fd, stopping);
    });
    // The hooks go to the constructor before the downloader exists, so the progress hook reaches
    // it through self, which is set right after.
    HttpDownloader* self = nullptr;
    std::int64_t lastWritten = 0;
    DownloadHooks hooks{nullptr,
                        [&](std::int64_t, std::int64_t written) {
                            lastWritten = written;
                            // Once 20,000 bytes are written, the download is interrupted long
                            // before the 4 MiB end. The staged size must then equal the last
                            // progress report.
                            if (written >= 20000) self->interrupt();
                        },
                        nullptr};
    HttpDownloader downloader(hooks, shortTimeouts());
    self = &downloader;
    auto staging = dir.path() / "big.bin";
    EXPECT_FALSE(downloader.download(server.url("big.bin"), staging));
    std::string staged = readFile(staging);
    EXPECT_EQ(static_cast<std::int64_t>(staged.size()), lastWritten);
    EXPECT_LT(staged.size(), big.size());
    EXPECT_EQ(staged, big.substr(0, staged.size()));
}

TEST(HttpDownload, WaitingLetsTheWindowWork) {
    TempDir dir;
    Behaviour stall{.what = "stall"};
    stall.stallBody = true;
    ScriptedServer server(scriptFor(stall));
    Recorder recorder;
    HttpDownloader downloader(recorder.hooks(), shortTimeouts());
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(downloader.download(server.url("f.bin"), dir.path() / "f.bin"));
    // The stall must last close to the 1500 ms in shortTimeouts, and the yield hook must run at
    // least five times during it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    EXPECT_GE(recorder.yields, 5) << "the window gets a turn every slice of the wait";
}

TEST(HttpDownload, NoServerFailsWithTheConnectionLine) {
    TempDir dir;
    unsigned short port;
    {
        // The server is destroyed at the end of this block, so nothing listens on its port
        // afterwards.
        ScriptedServer gone([](const std::string&, int, const std::atomic<bool>&) {});
        port = gone.port();
    }
    Recorder recorder;
    HttpDownloader downloader(recorder.hooks(), shortTimeouts());
    EXPECT_FALSE(downloader.download("http://127.0.0.1:" + std::to_string(port) + "/dir/f.bin", dir.path() / "f.bin"));
    // The failure is logged with the URL's path, without host or scheme. The https URL must fail
    // as well, and its log is not checked.
    EXPECT_EQ(recorder.log, std::string("dir/f.bin") + kLogConnectionFailed + "\r\n");
    EXPECT_FALSE(downloader.download("https://127.0.0.1/f.bin", dir.path() / "f.bin"));
}

}  // namespace
}  // namespace updater
