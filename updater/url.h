#pragma once
// Addresses of the update server as the downloader uses them: host, port and path of a URL, and
// the request path sent on the wire.

#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct HttpUrl {
    std::string host;       // name or address to connect to (IPv6 without brackets)
    unsigned short port = 80;
    std::string authority;  // host[:port] as written, for the Host header
    std::string path;       // everything after the first "/" (without it), as written
};

// Trims the text and drops a leading "http://" (any case); the host is everything before the first
// "/", the path everything after it. "host:port" and "[v6]:port" name a port; anything else that is
// not a plain host (another scheme, an empty host, a bad port) gives nullopt.
std::optional<HttpUrl> parseHttpUrl(std::string_view text);

// The path as it goes on the request line: backslashes become "/", and bytes outside the unreserved
// set and "/" are percent-encoded, so names with spaces or Chinese letters reach the file on a
// real server.
std::string requestPath(std::string_view path);

}  // namespace updater
