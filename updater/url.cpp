#include "updater/url.h"

#include <cctype>

namespace updater {
namespace {

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Five digits at most keeps the sum below overflow before the range check: "65535" passes, while
// "65536", "0" and "123456" give nullopt.
std::optional<unsigned short> parsePort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

}  // namespace

std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
    text = trimSpace(text);
    if (startsWithIgnoreCase(text, "http://")) text.remove_prefix(7);
    HttpUrl url;
    // With no "/", substr(0, npos) takes the whole text and the path stays empty;
    // "host:8080/dir/f" gives authority "host:8080" and path "dir/f".
    auto slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    url.path = slash == std::string_view::npos ? std::string() : std::string(text.substr(slash + 1));
    url.authority = std::string(authority);
    if (authority.empty()) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    // "[::1]:81" gives host "::1" and port 81; "[]" leaves an empty host, which is refused below.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    // A scheme other than http ("https://", "ftp://") leaves a colon or user part we cannot speak.
    for (char c : host)
        if (c == '@' || c == '?' || c == '#' || std::isspace(static_cast<unsigned char>(c)) ||
            (c == ':' && authority.front() != '['))
            return std::nullopt;
    // Without a port the default 80 stays.
    if (!port.empty()) {
        auto value = parsePort(port);
        if (!value) return std::nullopt;
        url.port = *value;
    }
    url.host = std::string(host);
    return url;
}

std::string requestPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // The backslash becomes "/" before the test, so it passes through rather than turning into
        // "%5C".
        if (c == '\\') c = '/';
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            // Each byte is encoded on its own, so a space gives "%20" and a multibyte UTF-8 letter
            // gives one escape per byte.
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace updater
