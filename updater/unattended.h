#pragma once
// `lumafon-update --unattended`: the wizard's model without windows. Fetches the list, runs the
// download pass, installs and restarts the client; log lines go to standard output.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "updater/http_download.h"

namespace updater {

struct UnattendedOptions {
    std::filesystem::path home;
    std::optional<std::string> server;  // a server name of "vedu.ini", or a URL
    DownloadTimeouts timeouts;
    bool restartClient = true;
};

// Exit status: 0 when everything was installed (or nothing needed to be), 1 when a file, the list
// or the install failed, 2 when there is no server to ask.
int runUnattended(const UnattendedOptions& options, std::ostream& out, std::ostream& err);

}  // namespace updater
