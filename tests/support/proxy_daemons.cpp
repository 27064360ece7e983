/*
 * Starts tinyproxy or danted on a free loopback port from a config file written into the caller's
 * folder. When the program is missing, the account cannot be set up, or the daemon never answers,
 * the reason goes into why_. ensureProxyAccount prepares the local user for the password-checking
 * SOCKS kind.
 */
#include "tests/support/proxy_daemons.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace testsupport {
namespace {

bool onPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    // command -v runs in the shell and exits with zero only when the program resolves, so system()
    // returns 0 only then.
    return std::system(command.c_str()) == 0;
}

std::string danteConfig(int port, bool withPassword) {
    std::string method = withPassword ? "username" : "none";
    return "logoutput: stderr\n"
           "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
           "external: 127.0.0.1\n"
           "clientmethod: none\n"
           "socksmethod: " + method + "\n"
           "user.privileged: root\n"
           "user.unprivileged: nobody\n"
           "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
           "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
}

std::string tinyproxyConfig(int port) {
    return "Port " + std::to_string(port) + "\n"
           "Listen 127.0.0.1\n"
           "Timeout 120\n"
           "MaxClients 50\n"
           "Allow 127.0.0.1\n"
           "User nobody\n"
           "Group nogroup\n";
}

}  // namespace

bool ensureProxyAccount() {
    // An existing account only has its password set; creating one needs root, so a non-root run
    // without the account returns false.
    if (getpwnam(kProxyUser)) {
        std::string set = std::string("echo '") + kProxyUser + ":" + kProxyPassword + "' | chpasswd 2>/dev/null";
        return std::system(set.c_str()) == 0;
    }
    if (geteuid() != 0) return false;
    std::string add = std::string("useradd -M -s /usr/sbin/nologin ") + kProxyUser + " 2>/dev/null";
    if (std::system(add.c_str()) != 0) return false;
    std::string set = std::string("echo '") + kProxyUser + ":" + kProxyPassword + "' | chpasswd";
    return std::system(set.c_str()) == 0;
}

ProxyDaemon::ProxyDaemon(Kind kind, const std::filesystem::path& folder) {
    const char* program = kind == Kind::Http ? "tinyproxy" : "danted";
    if (!onPath(program)) {
        why_ = std::string(program) + " is not installed";
        return;
    }
    if (kind == Kind::SocksWithPassword && !ensureProxyAccount()) {
        why_ = "cannot create the proxy account";
        return;
    }
    // A port can be taken between the probe and the daemon's bind; try a few.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        // The loop stops after five attempts or at the first daemon that has started.
        port_ = freeTcpPort();
        std::string name = std::string(program) + "-" + std::to_string(port_);
        auto config = folder / (name + ".conf");
        std::vector<std::string> argv;
        if (kind == Kind::Http) {
            writeFile(config, tinyproxyConfig(port_));
            // -d keeps tinyproxy in the foreground, so the child process is the daemon itself.
            argv = {"tinyproxy", "-d", "-c", config.string()};
        } else {
            writeFile(config, danteConfig(port_, kind == Kind::SocksWithPassword));
            argv = {"danted", "-f", config.string(), "-p", (folder / (name + ".pid")).string(), "-N", "1"};
        }
        process_ = ChildProcess(argv, {}, folder / name);
        // Both checks are needed: a connection alone could reach another process that took the
        // port, and running() alone does not show that the daemon listens.
        started_ = waitForTcpPort(port_, std::chrono::seconds(15)) && process_.running();
        if (!started_) {
            // why_ takes the text of folder/NAME.err, then the process is stopped and the next
            // attempt picks a new port.
            why_ = readFile(folder / (name + ".err"));
            process_.stop();
        }
    }
}

}  // namespace testsupport
