#pragma once
// The header block of an HTTP answer as the updater's client reads it: fed one byte at a time (so
// nothing of the body is taken), ended by an empty line. Only Content-Length and the presence of
// Content-Range matter to a download.

#include <cstdint>
#include <optional>
#include <string>

namespace updater {

struct HttpHeaders {
    std::optional<std::int64_t> contentLength;
    bool contentRange = false;
};

class HttpHeaderReader {
public:
    enum class Step { More, Complete, Bad };

    // Takes the next byte of the answer. After Complete or Bad the reader takes nothing more.
    Step feed(char byte);

    const HttpHeaders& headers() const { return headers_; }
    // Why the block was refused (line or block too long, a length that is not a number).
    const std::string& problem() const { return problem_; }

    static constexpr std::size_t kMaxLine = 8192;
    static constexpr int kMaxLines = 200;

private:
    Step refuse(const char* why);

    HttpHeaders headers_;
    std::string line_;
    std::string problem_;
    int lines_ = 0;
    Step state_ = Step::More;
};

}  // namespace updater
