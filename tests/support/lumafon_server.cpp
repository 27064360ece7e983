/*
 * Builds the command line for the built lumafon-server with --port-file appended, starts it, and
 * reads the port back from that file.
 */
#include "tests/support/lumafon_server.h"

#include <cstdlib>

#include "tests/support/files.h"

namespace testsupport {

std::filesystem::path lumafonServerProgram() { return std::filesystem::path(LUMAFON_PROGRAM_DIR) / "lumafon-server"; }

int startLumafonServer(ChildProcess& server, std::vector<std::string> args, const std::filesystem::path& portFile,
                       ChildOptions options, const std::vector<std::string>& wrap,
                       std::chrono::milliseconds timeout) {
    std::error_code ec;
    // A port file left from an earlier run is removed first, so waitForFile cannot return a stale
    // port; a missing file only sets ec.
    std::filesystem::remove(portFile, ec);
    std::vector<std::string> argv = wrap;
    argv.push_back(lumafonServerProgram().string());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--port-file");
    argv.push_back(portFile.string());
    server = ChildProcess(argv, std::move(options));
    // The server renames a finished file into place, so any text there is the whole port.
    auto text = waitForFile(portFile, timeout, {}, [&] { return server.running(); });
    return text ? std::atoi(text->c_str()) : 0;
}

}  // namespace testsupport
