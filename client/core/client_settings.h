#pragma once
// The main window's settings in memory: read from the settings store at start, changed by the
// command line, the login dialog and the settings dialog, used by the session and the contact list.

#include <cstdint>
#include <string>

namespace orvane {

inline constexpr int kDefaultServerPort = 7785;
inline constexpr std::uint32_t kDefaultCustomColor = 13816530;  // 0xD2D2D2

enum class ProxyKind : int { None = 0, Socks4 = 1, Socks4A = 2, Socks5 = 3, Http = 4 };

struct ClientSettings {
    std::string userNumber;
    std::string password;         // in clear, in memory only
    bool savePassword = false;    // "SavePass" = "1"
    std::string loginState;       // presence text to log in with
    std::string serverHost;       // host name or dotted address
    std::string serverAddress;    // dotted form of serverHost, empty when it did not resolve
    int serverPort = kDefaultServerPort;

    ProxyKind proxyKind = ProxyKind::None;
    std::string proxyHost;        // as stored
    std::string proxyAddress;     // dotted form of proxyHost
    int proxyPort = 1080;
    std::string proxyUser;
    std::string proxyPassword;    // in clear, in memory only

    std::string messageSound;
    bool dontPlaySound = false;
    int reconnectIntervalSeconds = 60;
    bool dontAutoConnect = false;
    bool dontShowOnlineNotices = false;
    bool dontShowUpdateNotices = false;

    std::string machineId;
    bool audioPresent = false;
    bool videoPresent = false;
    std::uint32_t color = kDefaultCustomColor;

    // The fourth command-line argument: a user whose chat opens after the next successful login.
    std::string chatWithUser;
};

// Per-user view settings from "\<user>\Init".
struct UserViewSettings {
    std::string viewStyle = "Tree";  // "Tree", "Group" or "OnOrOff"
    bool autoLeave = true;
    bool autoBusy = true;
    std::uint32_t color = kDefaultCustomColor;
};

}  // namespace orvane
