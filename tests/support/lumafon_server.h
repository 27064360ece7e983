#pragma once
// lumafon-server from the build, started for a test: it writes the port it listens on to a port
// file once it accepts connections, and the starter waits for that file.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

std::filesystem::path lumafonServerProgram();

// Starts `lumafon-server <args> --port-file <portFile>` into `server` (through `wrap` when given,
// e.g. {"ip", "netns", "exec", NS}) and waits for the port file. Returns the port; 0 when the
// server ended or did not name a port in time.
int startLumafonServer(ChildProcess& server, std::vector<std::string> args, const std::filesystem::path& portFile,
                       ChildOptions options = {}, const std::vector<std::string>& wrap = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testsupport
