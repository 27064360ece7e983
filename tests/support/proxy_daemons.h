#pragma once
// Real proxies on loopback for tests: Debian's dante-server (SOCKS4 and SOCKS5, with or without
// user name and password) and tinyproxy (HTTP CONNECT).

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

// The system account dante checks SOCKS5 passwords against; created on first use (tests run as
// root on the test machines).
inline constexpr const char* kProxyUser = "lumafonproxy";
inline constexpr const char* kProxyPassword = "Pr0xy-pass";

class ProxyDaemon {
public:
    enum class Kind { Socks, SocksWithPassword, Http };
    // Starts the proxy on a free port; started() says whether it listens.
    ProxyDaemon(Kind kind, const std::filesystem::path& folder);
    bool started() const { return started_; }
    int port() const { return port_; }
    std::string why() const { return why_; }

private:
    ChildProcess process_;
    int port_ = 0;
    bool started_ = false;
    std::string why_;
};

// Makes sure the proxy account exists with its password; false when that is impossible here.
bool ensureProxyAccount();

}  // namespace testsupport
