// lumafon-server: the reference message server of the Lumafon suite.

#include <CLI/CLI.hpp>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "protocol/message_key.h"
#include "services/lumafon-server/admin_commands.h"
#include "services/lumafon-server/demo_seed.h"
#include "services/lumafon-server/message_hub.h"
#include "services/lumafon-server/message_server.h"
#include "services/lumafon-server/nats_link.h"

using namespace lumafon::server;

namespace {

struct RunOptions {
    std::string db = "lumafon-server.db";
    std::string store;    // a PostgreSQL URI or SQLite file; replaces db
    std::string keyFile;  // default: KeyFileFor(the store)
    std::string cluster;  // nats://HOST:PORT of the bus between nodes; empty: a single server
    std::uint16_t port = 7785;
    std::string bind = "0.0.0.0";
    std::vector<std::string> acceptHosts;
    bool demo = false;
    bool quiet = false;
    std::string configDir;
    std::string portFile;
    std::string statsFile;
    unsigned threads = 2;
    unsigned loginDeadline = 30;
};

// One line per event on stderr, with the time; --quiet keeps only the lines written with always().
class EventLog {
public:
    explicit EventLog(bool quiet) : quiet_(quiet) {}
    void operator()(const std::string& line) {
        if (!quiet_) always(line);
    }
    void always(const std::string& line) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::lock_guard lock(mu_);
        std::cerr << stamp << ' ' << line << '\n';
    }

private:
    bool quiet_;
    std::mutex mu_;
};

// Every session holds a socket: take all the descriptors the system allows this process.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int runServer(const RunOptions& o) {
    raiseDescriptorLimit();
    // Signals are taken by one thread with sigwait; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto log = std::make_shared<EventLog>(o.quiet);
    auto logFn = [log](const std::string& line) { (*log)(line); };
    try {
        const std::string location = o.store.empty() ? o.db : o.store;
        const std::filesystem::path keyFile = o.keyFile.empty() ? KeyFileFor(location) : std::filesystem::path(o.keyFile);
        auto opened = OpenStore(location, PasswordVault::open(keyFile));
        AccountStore& store = *opened;
        if (o.demo) {
            auto accounts = SeedDemo(store);
            if (accounts.empty()) {
                std::cout << "the database holds other users; no demo accounts added\n";
            } else {
                std::cout << "demo accounts (password " << kDemoPassword << "):\n";
                for (const auto& a : accounts) std::cout << "  " << a.number << "  " << a.nickname << "  " << a.place << '\n';
            }
        }
        std::filesystem::path configDir =
            !o.configDir.empty()          ? std::filesystem::path(o.configDir)
            : IsPostgresLocation(location) ? std::filesystem::current_path()
                                           : std::filesystem::absolute(location).parent_path();
        HubOptions hubOptions;
        hubOptions.messageKey = orvane::LoadMessageKey(configDir);
        hubOptions.acceptHosts = o.acceptHosts;
        hubOptions.statsFile = o.statsFile;
        hubOptions.loginDeadline = std::chrono::seconds(o.loginDeadline);
        MessageHub hub(store, hubOptions, logFn);
        std::unique_ptr<NatsLink> cluster;
        if (!o.cluster.empty()) {
            if (!IsPostgresLocation(location))
                logFn("warning: nodes joined with --cluster share only what is in their store: give them one "
                      "PostgreSQL store (--store postgresql://...)");
            // Losing and regaining the bus is told even with --quiet.
            cluster = std::make_unique<NatsLink>(o.cluster, hub, [log](const std::string& line) { log->always(line); });
            hub.attachCluster(cluster.get());
            cluster->start();
        }

        ServerOptions serverOptions;
        serverOptions.bindAddress = o.bind;
        serverOptions.port = o.port;
        serverOptions.threads = o.threads;
        MessageServer server(hub, serverOptions, logFn);

        if (!o.portFile.empty()) {
            // Written whole under a temporary name so a reader never sees half a number.
            std::string tmp = o.portFile + ".tmp";
            std::ofstream(tmp) << server.port() << '\n';
            std::filesystem::rename(tmp, o.portFile);
        }
        std::cout << "lumafon-server listening on " << o.bind << ':' << server.port() << " (TCP and UDP)" << std::endl;

        std::atomic<bool> done{false};
        std::thread signalThread([&] {
            int sig = 0;
            while (!done) {
                if (sigwait(&signals, &sig) != 0) continue;
                if (sig == SIGINT || sig == SIGTERM) {
                    logFn("stopping on signal " + std::to_string(sig));
                    server.stop();
                }
            }
        });
        server.run();
        hub.attachCluster(nullptr);
        cluster.reset();
        done = true;
        pthread_kill(signalThread.native_handle(), SIGUSR1);
        signalThread.join();
        logFn("stopped");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumafon-server: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lumafon reference message server (TCP and UDP, SQLite or PostgreSQL store)"};
    RunOptions o;
    auto* db = app.add_option("--db", o.db, "SQLite database file (created when missing)");
    app.add_option("--store", o.store,
                   "the store: postgresql://USER:PASSWORD@HOST:PORT/DATABASE for a PostgreSQL database shared by "
                   "several nodes (schema created by the server), or a SQLite file like --db")
        ->excludes(db);
    app.add_option("--key-file", o.keyFile,
                   "key that seals the stored passwords (created when missing); default: <db>.key beside a "
                   "SQLite file, lumafon-server.key in the working folder for PostgreSQL");
    app.add_option("--cluster", o.cluster,
                   "nats://HOST:PORT: join the other server nodes on this NATS server (they share one "
                   "PostgreSQL store)");
    app.add_option("--port", o.port, "TCP and UDP port; 0 picks a free one");
    app.add_option("--bind", o.bind, "IPv4 address to listen on");
    app.add_option("--accept-host", o.acceptHosts,
                   "server host name that clients' server-binding token must name (repeatable; none accepts any)");
    app.add_flag("--demo", o.demo, "seed an empty database with a demo organisation and print its accounts");
    app.add_flag("--quiet", o.quiet, "no connection log on stderr");
    app.add_option("--config", o.configDir,
                   "folder of lumafon.ini (MESSAGE_KEY); default: the SQLite file's folder, or the working folder");
    app.add_option("--port-file", o.portFile, "write the bound port to this file once listening");
    app.add_option("--stats-file", o.statsFile,
                   "keep the relay counts in this file (\"CMD_NAME sender-id receiver-id count\" lines), "
                   "rewritten each second when they change");
    app.add_option("--threads", o.threads, "network threads")->check(CLI::Range(1u, 64u));
    app.add_option("--login-deadline", o.loginDeadline,
                   "seconds a connection has to log in before it is closed (default 30)")
        ->check(CLI::Range(1u, 3600u));
    app.set_config("--config-file", "", "read options from FILE: one \"name = value\" a line, names as the long options");
    auto runAdmin = AddAdminCommands(app);
    CLI11_PARSE(app, argc, argv);
    if (app.got_subcommand("admin")) return runAdmin();
    return runServer(o);
}
