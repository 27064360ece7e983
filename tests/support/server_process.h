#pragma once
// The real lumafon-server binary started for a test: its own temporary folder and store, an
// ephemeral port read from --port-file, stopped with SIGTERM at the end (SIGKILL after 15 s).
// The store is a SQLite file in the folder, or with LUMAFON_TEST_STORE=postgresql a fresh database
// of the test program's PostgreSQL server (the same tests run against both).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/lumafon-server/account_store.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace lumafon::test {

std::filesystem::path ServerBinary();

// True when the tests run against PostgreSQL (LUMAFON_TEST_STORE=postgresql).
bool TestStoreIsPostgres();

// A store for one server (or several nodes sharing it) and the key that seals its passwords.
class TestStore {
public:
    explicit TestStore(const std::filesystem::path& folder);
    const std::string& location() const { return location_; }
    const std::filesystem::path& keyFile() const { return keyFile_; }
    // The server options that name it.
    std::vector<std::string> serverArgs() const;
    // Opened here, beside the running server.
    std::unique_ptr<lumafon::server::AccountStore> open() const;
    // Runs SQL statements on it directly (bulk fixtures), in SQL both stores accept.
    void execSql(const std::string& statements) const;

private:
    std::string location_;
    std::filesystem::path keyFile_;
};

// Runs the binary with arguments and waits; returns its exit status and its standard output.
int RunServerCommand(const std::vector<std::string>& args, std::string* output = nullptr);

class ServerProcess {
public:
    // Seeds the demo organisation unless the extra arguments say otherwise; `prepare` may fill the
    // store before the server starts; `wrap` runs the server through a command (e.g. prlimit).
    explicit ServerProcess(std::vector<std::string> extraArgs = {"--demo"},
                           const std::function<void(const TestStore& store)>& prepare = {},
                           const std::vector<std::string>& wrap = {});
    pid_t pid() const { return process_.pid(); }
    ~ServerProcess();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path db() const { return dir_ / "server.db"; }  // the SQLite file, when it is one
    const TestStore& store() const { return store_; }
    bool alive();
    // SIGTERM and wait; the exit status (or -1 when it had to be killed).
    int stop(std::chrono::seconds grace = std::chrono::seconds(15));
    std::string log() const;
    // SIGKILL in the middle of whatever it does, and wait for the end (a crash).
    void kill();
    // Starts the server again on the same folder and database (after kill() or stop()); the port
    // may change.
    void restart();
    int admin(const std::vector<std::string>& args, std::string* output = nullptr) const;

private:
    void start();

    testsupport::TempDir dir_;
    TestStore store_;
    std::vector<std::string> args_;
    std::vector<std::string> wrap_;
    testsupport::ChildProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace lumafon::test
