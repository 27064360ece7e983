/*
 * Runs the real lumafon-server binary for tests and gives them its store. TestStore chooses a
 * SQLite file or a PostgreSQL database from an environment variable, then turns that choice into
 * server options, direct store access and raw SQL. ServerProcess builds its argument list once:
 * store options, port 0, a loopback bind, then the extra arguments. start() launches the binary
 * and reads its port, and restart() reuses the same arguments, so a restarted server sees the same
 * store. admin runs the binary's admin command against that same store.
 */
#include "tests/support/server_process.h"

#include <sqlite3.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/lumafon_server.h"
#include "tests/support/postgres_server.h"

namespace lumafon::test {

std::filesystem::path ServerBinary() { return testsupport::lumafonServerProgram(); }

// argv[0] is the binary's path and the caller's arguments follow it; the exit status comes from
// runProgram.
int RunServerCommand(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {ServerBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, output);
}

bool TestStoreIsPostgres() {
    // Only the exact value "postgresql" selects PostgreSQL; an unset variable or any other value
    // means SQLite.
    const char* kind = std::getenv("LUMAFON_TEST_STORE");
    return kind && std::string(kind) == "postgresql";
}

TestStore::TestStore(const std::filesystem::path& folder) : keyFile_(folder / "server.db.key") {
    // For PostgreSQL, location_ is whatever createDatabase returns, and execSql later passes it to
    // PQconnectdb as a connection string. For SQLite it is the path of server.db in the folder.
    // The key file path is set in both cases.
    location_ = TestStoreIsPostgres() ? testsupport::SharedPostgres().createDatabase() : (folder / "server.db").string();
}

std::vector<std::string> TestStore::serverArgs() const {
    // For SQLite only --db is passed; the key file reaches the server only with PostgreSQL.
    if (!TestStoreIsPostgres()) return {"--db", location_};
    return {"--store", location_, "--key-file", keyFile_.string()};
}

std::unique_ptr<lumafon::server::AccountStore> TestStore::open() const {
    // Both kinds of store are opened with the password vault from the same key file the server
    // uses.
    return lumafon::server::OpenStore(location_, lumafon::server::PasswordVault::open(keyFile_));
}

void TestStore::execSql(const std::string& statements) const {
    if (TestStoreIsPostgres()) {
        // All the statements go to a single PQexec. Both "command" and "rows returned" statuses
        // count as success. The error text is copied before PQclear, because the result owns it.
        PGconn* conn = PQconnectdb(location_.c_str());
        PGresult* r = PQexec(conn, statements.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        std::string error = PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(conn);
        if (!ok) throw std::runtime_error("SQL failed: " + error);
        return;
    }
    sqlite3* db = nullptr;
    // The 5000 ms busy timeout lets the statements wait while the running server holds a lock,
    // instead of failing at once. The error text is copied before sqlite3_free.
    sqlite3_open(location_.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + message);
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs, const std::function<void(const TestStore& store)>& prepare,
                             const std::vector<std::string>& wrap)
    : dir_("lumafon-server-test"), store_(dir_.path()), wrap_(wrap) {
    // prepare fills the store before the server is launched, so the fixtures are in place before
    // the server opens the store.
    if (prepare) prepare(store_);
    args_ = store_.serverArgs();
    // Port 0 leaves the choice to the server; the real port is learned from the port file in
    // start().
    args_.insert(args_.end(), {"--port", "0", "--bind", "127.0.0.1"});
    args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
    start();
}

void ServerProcess::start() {
    // The old port file is removed so that, on a restart, the previous run's port cannot be read
    // as the new one's.
    std::filesystem::remove(dir() / "port");
    // Generous: the machine may be loaded.
    int port = testsupport::startLumafonServer(
        process_, args_, dir() / "port",
        testsupport::ChildOptions()
            .outputTo(dir() / "stdout")
            .errorsTo(dir() / "stderr")
            .stopAfter(std::chrono::seconds(15)),
        wrap_);
    // A failure is split in two: a process that already ended throws with its stderr log, and one
    // still running just did not report a port in time.
    if (port <= 0) {
        if (!process_.running()) throw std::runtime_error("lumafon-server ended at start: " + log());
        throw std::runtime_error("lumafon-server did not start");
    }
    port_ = static_cast<std::uint16_t>(port);
}

void ServerProcess::kill() {
    // A zero grace period means no wait before the hard stop. Nothing happens if the process is
    // not running.
    if (process_.running()) process_.stop(std::chrono::milliseconds(0));
}

void ServerProcess::restart() {
    kill();
    start();
}

ServerProcess::~ServerProcess() = default;

bool ServerProcess::alive() { return process_.running(); }

int ServerProcess::stop(std::chrono::seconds grace) {
    // A server that is not running gives -1 without any signal being sent.
    if (!process_.running()) return -1;
    return testsupport::exitCode(process_.stop(grace));
}

std::string ServerProcess::log() const { return testsupport::readFile(dir() / "stderr"); }

int ServerProcess::admin(const std::vector<std::string>& args, std::string* output) const {
    // The word "admin" comes first, then the store options, then the caller's arguments, so the
    // command works on the same store as the running server.
    std::vector<std::string> all = {"admin"};
    for (const auto& a : store_.serverArgs()) all.push_back(a);
    all.insert(all.end(), args.begin(), args.end());
    return RunServerCommand(all, output);
}

}  // namespace lumafon::test
