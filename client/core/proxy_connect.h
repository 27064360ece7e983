#pragma once
// Opening the TCP connection of the server link: directly, through a SOCKS4, SOCKS4A or SOCKS5
// proxy (with or without user name and password), or through an HTTP proxy's CONNECT tunnel.
// Every call is blocking and bounded by its time-out; the result is a connected socket in
// blocking mode with no read or write time-out left on it, or -1.

#include <chrono>
#include <string>

#include "client/core/client_settings.h"  // ProxyKind, the stored "ProxyCategory" values

namespace orvane {

struct ProxySettings {
    ProxyKind kind = ProxyKind::None;
    std::string host;
    int port = 1080;
    std::string user;      // SOCKS5 user name authentication when not empty; SOCKS4 user id
    std::string password;
};

struct ConnectOutcome {
    int fd = -1;
    std::string error;  // why the last attempt failed, for diagnostics and events
    bool ok() const { return fd >= 0; }
};

// Time-outs and attempts of the server-link connect.
inline constexpr std::chrono::milliseconds kHttpProxyConnectTimeout{8000};
inline constexpr std::chrono::milliseconds kSocksConnectTimeout{20000};
inline constexpr int kSocksConnectAttempts = 3;

// Plain TCP connect with a time-out (host name or dotted address).
ConnectOutcome ConnectDirect(const std::string& host, int port, std::chrono::milliseconds timeout);

// One attempt through the proxy (or directly for ProxyKind::None), the whole handshake bounded by
// `timeout`.
ConnectOutcome ConnectOnce(const ProxySettings& proxy, const std::string& targetHost, int targetPort,
                           std::chrono::milliseconds timeout);

// The server-link connect: HTTP proxy once with 8000 ms, every other kind up to three attempts with
// 20000 ms each.
ConnectOutcome ConnectServerLink(const ProxySettings& proxy, const std::string& targetHost, int targetPort);

// Parses "socks4://HOST:PORT", "socks4a://...", "socks5://[USER:PASS@]HOST:PORT", "http://HOST:PORT"
// (the command-line form). Returns false for anything else.
bool ParseProxyUrl(const std::string& url, ProxySettings& out);

}  // namespace orvane
