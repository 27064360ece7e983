/*
 * Finds initdb and postgres, initialises a data folder in a temporary directory with trust
 * authentication, and runs the server on a free loopback port with its socket in that directory.
 * As root, the folder is handed to the postgres user and each command goes through setpriv.
 * createDatabase issues CREATE DATABASE through libpq, and SharedPostgres keeps one instance that
 * is built on first use.
 */
#include "tests/support/postgres_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/ports.h"

namespace testsupport {

namespace {

// The folder holding initdb and postgres: Debian's versioned folders (newest first), then PATH.
std::optional<std::filesystem::path> binaryFolder() {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        candidates.push_back(entry.path() / "bin");
    // The reverse sort puts the name that compares highest first, and it happens before the PATH
    // entries are appended, so those stay last and keep their own order.
    std::sort(candidates.rbegin(), candidates.rend());
    if (const char* path = std::getenv("PATH")) {
        std::stringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':'))
            if (!folder.empty()) candidates.emplace_back(folder);
    }
    for (const auto& c : candidates)
        if (::access((c / "initdb").c_str(), X_OK) == 0 && ::access((c / "postgres").c_str(), X_OK) == 0) return c;
    return std::nullopt;
}

bool root() { return ::geteuid() == 0; }

// As root, the command runs as the `postgres` user.
std::vector<std::string> asPostgres(std::vector<std::string> argv) {
    if (!root()) return argv;
    // setpriv switches the user and group ids and initialises the supplementary groups before it
    // runs the command after --.
    std::vector<std::string> wrapped = {"setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

void sql(const std::string& uri, const std::string& statement) {
    // PQfinish runs when conn leaves scope, on every exit including both throws.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(uri.c_str()), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot reach the test PostgreSQL: ") + PQerrorMessage(conn.get()));
    PGresult* r = PQexec(conn.get(), statement.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // The message is copied out before PQclear frees the result it points into.
    std::string error = PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw std::runtime_error("test PostgreSQL: " + error);
}

}  // namespace

std::optional<std::string> PostgresServer::unavailable() {
    if (!binaryFolder()) return "PostgreSQL is not installed (no initdb/postgres; Debian package postgresql)";
    if (root() && !::getpwnam("postgres")) return "running as root and there is no postgres user to run PostgreSQL";
    return std::nullopt;
}

PostgresServer::PostgresServer() : dir_("lumafon-postgres") {
    if (auto why = unavailable()) throw std::runtime_error(*why);
    const auto bin = *binaryFolder();
    const auto data = dir_ / "data";
    if (root()) {
        const passwd* pw = ::getpwnam("postgres");
        // initdb runs as postgres and must be able to create the data folder inside dir_.
        if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot hand the folder to postgres");
    }
    std::string output;
    // -A trust lets the uri() connections in as postgres without a password; --no-sync skips
    // flushing the new cluster to disk.
    if (runProgram(asPostgres({(bin / "initdb").string(), "-D", data.string(), "-U", "postgres", "-A", "trust",
                               "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"}),
                   &output) != 0)
        throw std::runtime_error("initdb failed: " + output);
    // A port taken between the choice and the bind is chosen again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeTcpPort();
        process_ = ChildProcess(asPostgres({(bin / "postgres").string(), "-D", data.string(), "-k", dir_.path().string(),
                                            "-p", std::to_string(port_), "-h", "127.0.0.1", "-c", "fsync=off", "-c",
                                            "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                                            "max_connections=200"}),
                                ChildOptions().mergeErrors().readLines().stopAfter(std::chrono::seconds(10)));
        // Readiness is judged by the merged output; if the line does not come within 60 seconds,
        // the process is killed before the next port.
        if (process_.waitLine(containsAll({"ready to accept connections"}), std::chrono::seconds(60))) return;
        process_.stop(std::chrono::milliseconds(0));
    }
    throw std::runtime_error("PostgreSQL did not start: " + process_.output());
}

PostgresServer::~PostgresServer() {
    // A fast shutdown: open sessions are ended instead of waited for.
    process_.signal(SIGINT);
    process_.wait(std::chrono::seconds(10));
}

std::string PostgresServer::uri(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::createDatabase() {
    static std::atomic<int> counter{0};
    // The name joins the pid and an atomic counter, for example lumafon_4121_3 on the third call.
    // It holds only letters, digits and underscores, so it needs no quoting in the statement.
    const std::string name = "lumafon_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    sql(uri("postgres"), "CREATE DATABASE " + name);
    return uri(name);
}

PostgresServer& SharedPostgres() {
    // A function-local static is built once on the first call, even when callers race, and is
    // destroyed at program exit.
    static PostgresServer server;
    return server;
}

}  // namespace testsupport
