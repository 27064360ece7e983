/*
 * Implements HttpHeaderReader as a byte-driven line collector. feed() gathers bytes into line_
 * until LF, strips one trailing CR and checks each finished line for the two headers a download
 * uses. refuse() records a reason and makes Bad a final state.
 */
#include "updater/http_headers.h"

#include <cctype>
#include <string_view>

namespace updater {
namespace {

// Compares only the prefix's length with ASCII case folded, so "content-length: " matches as well.
bool startsWithIgnoreCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Decimal digits between optional blanks; at most 18 digits so the value fits.
std::optional<std::int64_t> parseLength(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // With at most 18 digits the largest value is 999,999,999,999,999,999, below the int64 limit,
    // so the loop cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

HttpHeaderReader::Step HttpHeaderReader::refuse(const char* why) {
    problem_ = why;
    return state_ = Step::Bad;
}

HttpHeaderReader::Step HttpHeaderReader::feed(char byte) {
    // Complete and Bad are final; later bytes only repeat them.
    if (state_ != Step::More) return state_;
    if (byte != '\n') {
        line_ += byte;
        if (line_.size() > kMaxLine) return refuse("header line too long");
        return Step::More;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // An empty line, CRLF or bare LF, ends the block. The status line is an ordinary line that
    // matches neither header.
    if (line_.empty()) return state_ = Step::Complete;
    // lines_ counts only non-empty lines, so the 201st is refused.
    if (++lines_ > kMaxLines) return refuse("header block too long");
    if (startsWithIgnoreCase(line_, "Content-Length: ")) {
        // 16 is the prefix length including its space; for example, " 4096\t" gives 4096.
        auto length = parseLength(std::string_view(line_).substr(16));
        if (!length) return refuse("bad length");
        headers_.contentLength = length;
    } else if (startsWithIgnoreCase(line_, "Content-Range:")) {
        headers_.contentRange = true;
    }
    line_.clear();
    return Step::More;
}

}  // namespace updater
