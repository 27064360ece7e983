#include "tests/support/server_process.h"

#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/lumafon_server.h"

namespace lumafon::test {

std::filesystem::path ServerBinary() { return testsupport::lumafonServerProgram(); }

int RunServerCommand(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {ServerBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, output);
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs,
                             const std::function<void(const std::filesystem::path& db)>& prepare,
                             const std::vector<std::string>& wrap)
    : dir_("lumafon-server-test"), wrap_(wrap) {
    if (prepare) prepare(db());
    args_ = {"--db", db().string(), "--port", "0", "--bind", "127.0.0.1"};
    args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
    start();
}

void ServerProcess::start() {
    std::filesystem::remove(dir() / "port");
    // Generous: the machine may be loaded.
    int port = testsupport::startLumafonServer(
        process_, args_, dir() / "port",
        testsupport::ChildOptions()
            .outputTo(dir() / "stdout")
            .errorsTo(dir() / "stderr")
            .stopAfter(std::chrono::seconds(15)),
        wrap_);
    if (port <= 0) {
        if (!process_.running()) throw std::runtime_error("lumafon-server ended at start: " + log());
        throw std::runtime_error("lumafon-server did not start");
    }
    port_ = static_cast<std::uint16_t>(port);
}

void ServerProcess::kill() {
    if (process_.running()) process_.stop(std::chrono::milliseconds(0));
}

void ServerProcess::restart() {
    kill();
    start();
}

ServerProcess::~ServerProcess() = default;

bool ServerProcess::alive() { return process_.running(); }

int ServerProcess::stop(std::chrono::seconds grace) {
    if (!process_.running()) return -1;
    return testsupport::exitCode(process_.stop(grace));
}

std::string ServerProcess::log() const { return testsupport::readFile(dir() / "stderr"); }

int ServerProcess::admin(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> all = {"admin", "--db", db().string()};
    all.insert(all.end(), args.begin(), args.end());
    return RunServerCommand(all, output);
}

}  // namespace lumafon::test
