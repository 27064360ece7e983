/*
 * Implements HttpDownloader in three steps: a HEAD request whose Content-Length gives the file's
 * total, then a GET for the bytes from the staging copy's current size onward, with the body
 * appended to that file. Connection wraps a non-blocking socket, and every wait in it goes through
 * wait(), which polls in slices, calls the yield hook between slices and checks the interrupt
 * flag, so interrupt() ends a connect, send or receive within one slice. Failures inside are
 * thrown as DownloadError and caught at the end of download(), which logs them as a connection
 * failure and returns false.
 */
#include "updater/http_download.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "updater/http_headers.h"
#include "updater/url.h"

namespace updater {
namespace {

// This also bounds how late an interrupt is noticed: a 60-second wait becomes at most 600 polls of
// up to 100 ms each.
constexpr auto kPollSlice = std::chrono::milliseconds(100);  // how often the window gets a turn while waiting

// A failure that ends the download with the "connection failed" log line.
struct DownloadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns one descriptor and closes it when the scope ends, so every throw or early return in
// download() closes the staging file. A negative value from a failed open is held but never
// closed.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Loops because write may store fewer bytes than asked. A signal interruption is retried, and any
// other error becomes a DownloadError, which download() logs as a connection failure.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw DownloadError("write failed");
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

}  // namespace

// One TCP connection, non-blocking underneath so that every wait can give the window its turn.
class HttpDownloader::Connection {
public:
    // From wait(), Data only means poll saw the socket ready. Closed covers both an orderly end
    // and a socket or poll error. TimedOut and Interrupted come only from wait().
    enum class Read { Data, Closed, TimedOut, Interrupted };

    // AF_UNSPEC lets name lookup return IPv4 and IPv6 addresses alike. Each address is tried in
    // order with its own connect wait, and both an interrupt and running out of addresses end in a
    // thrown DownloadError.
    Connection(HttpDownloader& owner, const HttpUrl& url) : owner_(owner) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string port = std::to_string(url.port);
        if (::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            throw DownloadError("name lookup failed");
        // Frees the address list on the early return as well as on the throw.
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
        for (addrinfo* a = found; a; a = a->ai_next) {
            if (tryConnect(a)) return;
            if (owner_.interrupted_) break;
        }
        throw DownloadError("connect failed");
    }
    ~Connection() { close(); }

    // Resetting fd_ to -1 lets tryConnect, the destructor and callers all call this without
    // closing a descriptor twice.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        open_ = false;
    }
    bool open() const { return open_; }

    void sendAll(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
            // SIGPIPE.
            ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // The socket buffer is full, so this waits for writability. A timeout, an interrupt or
            // a poll error throws, and a send that returns 0 falls through to the failure below.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (wait(POLLOUT, owner_.timeouts_.byteWait) != Read::Data) throw DownloadError("send timed out");
                continue;
            }
            throw DownloadError("send failed");
        }
    }

    // Receives up to `size` bytes, waiting at most the byte wait for the first of them.
    Read receive(char* buffer, std::size_t size, std::size_t& got) {
        got = 0;
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return Read::Data;
            }
            // Zero bytes is the peer's orderly close; clearing open_ lets open() report it.
            if (n == 0) {
                open_ = false;
                return Read::Closed;
            }
            if (errno == EINTR) continue;
            // A socket error counts as a close, not a throw, so the caller decides whether ending
            // early is a failure.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                open_ = false;
                return Read::Closed;
            }
            // Each silence gets a fresh byte wait: after Data the loop calls recv again with a new
            // limit.
            Read waited = wait(POLLIN, owner_.timeouts_.byteWait);
            if (waited != Read::Data) return waited;
        }
    }

private:
    // A non-blocking connect usually reports EINPROGRESS. Writability then only says the attempt
    // ended, so SO_ERROR tells success from failure.
    bool tryConnect(const addrinfo* a) {
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) return false;
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
            open_ = true;
            return true;
        }
        if (errno == EINPROGRESS && wait(POLLOUT, owner_.timeouts_.connectWait) == Read::Data) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                open_ = true;
                return true;
            }
        }
        // Closes this address's socket before the constructor tries the next one.
        close();
        return false;
    }

    // Waits for the socket in slices, letting the window work between them.
    Read wait(short events, std::chrono::milliseconds limit) {
        // The deadline is fixed once, so time spent in yield() counts against the limit. For
        // example, 250 ms left gives slices of 100, 100 and 50 ms.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (owner_.interrupted_) return Read::Interrupted;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Read::TimedOut;
            pollfd p{fd_, events, 0};
            int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kPollSlice).count()));
            if (ready > 0) return Read::Data;  // readable, writable, closed or failed: the next call tells
            // EINTR and an empty slice both fall through to a yield and another turn.
            if (ready < 0 && errno != EINTR) return Read::Closed;
            owner_.doYield();
        }
    }

    HttpDownloader& owner_;
    int fd_ = -1;
    bool open_ = false;
};

HttpDownloader::HttpDownloader(DownloadHooks hooks, DownloadTimeouts timeouts)
    : hooks_(std::move(hooks)), timeouts_(timeouts) {}

void HttpDownloader::doYield() {
    if (hooks_.yield) hooks_.yield();
}

// Reads header lines up to the empty line, one byte at a time so that nothing of the body is taken.
// A line ends at LF; a CR before it is dropped (servers that end lines with a bare LF still work).
HttpDownloader::HeaderResult HttpDownloader::readHeaders(Connection& connection, bool isGet) {
    HttpHeaderReader reader;
    for (;;) {
        char byte = 0;
        std::size_t got = 0;
        // One byte per recv, so the bytes after the empty line stay in the socket for the body
        // loop.
        auto read = connection.receive(&byte, 1, got);
        if (read == Connection::Read::TimedOut) throw DownloadError("header timed out");
        // A close or interrupt before the empty line fails quietly, without the connection-failed
        // log line.
        if (read != Connection::Read::Data) return HeaderResult::Failed;  // closed or interrupted
        const auto step = reader.feed(byte);
        if (step == HttpHeaderReader::Step::Bad) throw DownloadError(reader.problem());
        if (step == HttpHeaderReader::Step::More) continue;
        const HttpHeaders& headers = reader.headers();
        // HEAD fills total and GET fills answerLength. answer_ is reset at the start of
        // download(), so a missing header leaves its field empty.
        if (headers.contentLength) (isGet ? answer_.answerLength : answer_.total) = headers.contentLength;
        if (isGet && headers.contentRange) answer_.rangesAccepted = true;
        return HeaderResult::Complete;
    }
}

bool HttpDownloader::download(const std::string& url, const std::filesystem::path& stagingPath) {
    // Clearing the flag here discards any interrupt() made before this call.
    interrupted_ = false;
    answer_ = {};
    active_ = true;
    // Clears active_ on every way out of download(), including a thrown exception.
    struct Inactive {
        std::atomic<bool>& flag;
        ~Inactive() { flag = false; }
    } inactive{active_};

    auto parsed = parseHttpUrl(url);
    // The raw url stands in for the path in log lines when parsing fails.
    std::string urlPath = parsed ? parsed->path : url;
    auto log = [&](const std::string& text) {
        if (hooks_.log) hooks_.log(text + kCrLf);
    };
    try {
        if (!parsed) throw DownloadError("not an http address");
        std::error_code ec;
        // The error is ignored; a missing folder shows up as a failed open just below.
        if (stagingPath.has_parent_path()) std::filesystem::create_directories(stagingPath.parent_path(), ec);
        // There is no O_TRUNC: the bytes already staged are kept, and their count is where the
        // download resumes.
        FileHandle file(::open(stagingPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (file.get() < 0) throw DownloadError("cannot open the staging file");
        struct stat st {};
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw DownloadError("staging is not a file");
        // For example, 1,000 staged bytes give resumeOffset 1000, a seek to the end and
        // "bytes=1000-" in the GET.
        answer_.resumeOffset = st.st_size;
        if (::lseek(file.get(), st.st_size, SEEK_SET) < 0) throw DownloadError("seek failed");

        const std::string target = "/" + requestPath(parsed->path);
        {
            // The block closes the HEAD connection before the GET connection opens.
            Connection head(*this, *parsed);
            head.sendAll("HEAD " + target + " HTTP/1.1\r\n"
                         "Pragma: no-cache\r\n"
                         "Cache-Control: no-cache\r\n"
                         "User-Agent: " + std::string(kUserAgent) + "\r\n"
                         "Host: " + parsed->authority + "\r\n\r\n");
            if (readHeaders(head, false) != HeaderResult::Complete) return false;
        }

        Connection get(*this, *parsed);
        get.sendAll("GET " + target + " HTTP/1.1\r\n"
                    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                    "User-Agent: " + std::string(kUserAgent) + "\r\n"
                    "RANGE: bytes=" + std::to_string(answer_.resumeOffset) + "-\r\n"
                    "Host: " + parsed->authority + "\r\n\r\n");
        if (readHeaders(get, true) != HeaderResult::Complete) return false;
        if (!answer_.rangesAccepted) return false;  // a server that ignores ranges would corrupt a resumed copy

        const auto& total = answer_.total;
        const auto& answerLength = answer_.answerLength;
        char block[kDownloadBlockSize];
        // Completion is checked before each read. For example, with 1,000 bytes staged, a total of
        // 5,000 and an answerLength of 4,000, the loop ends with true once written reaches 4,000,
        // because staged then equals 5,000.
        for (;;) {
            if (interrupted_) return false;
            std::int64_t staged = answer_.resumeOffset + answer_.written;
            if (total && staged >= *total) {
                log(stagingPath.string() + kLogDownloadComplete);
                return true;
            }
            // The answer is complete; with keep-alive the server would not close, so stop here.
            if (answerLength && answer_.written >= *answerLength) {
                if (total) return false;  // shorter than the file the server announced: resume next pass
                log(stagingPath.string() + kLogDownloadComplete);
                return true;
            }
            std::size_t got = 0;
            auto read = get.receive(block, sizeof block, got);
            if (read == Connection::Read::TimedOut) throw DownloadError("body timed out");
            if (read == Connection::Read::Interrupted) return false;
            // A close is the normal end only when neither answer gave a length; otherwise the copy
            // is short and the next pass resumes it.
            if (read == Connection::Read::Closed) {
                // Without any announced length, the connection's end is the file's end.
                if (!total && !answerLength) {
                    log(stagingPath.string() + kLogDownloadComplete);
                    return true;
                }
                return false;
            }
            // For example, with answerLength 4,000, written 3,900 and 4,096 bytes received, got is
            // cut to 100 and the rest is dropped.
            bool tooMuch = false;
            if (answerLength && answer_.written + static_cast<std::int64_t>(got) > *answerLength) {
                got = static_cast<std::size_t>(*answerLength - answer_.written);
                tooMuch = true;
            }
            writeAll(file.get(), block, got);
            answer_.written += static_cast<std::int64_t>(got);
            // The length passed is answerLength if known, else total, else 0.
            if (hooks_.progress) hooks_.progress(answerLength.value_or(total.value_or(0)), answer_.written);
            if (tooMuch) {
                log(urlPath + kLogReceivedMoreThanAnnounced);
                // True only when no total was announced or the staged size reaches it.
                return !total || answer_.resumeOffset + answer_.written >= *total;
            }
            doYield();
        }
    } catch (const DownloadError&) {
        if (interrupted_) return false;  // the interrupt ended a connect or a send: no error of the server
        log(urlPath + kLogConnectionFailed);
        return false;
    }
}

}  // namespace updater
