// quorlan-host: the service host of the terminal library.
//   quorlan-host [--db FILE] [--port N] [--bind ADDR] [--accounts FILE] [--echo-system-data]
//                [--terminal NAME:PASSWORD[:ROLE[:KIND]]]...
//   quorlan-host admin --db FILE add-terminal NAME --password P [--role R] [--kind K]
//   quorlan-host admin --db FILE list
//   quorlan-host admin --db FILE cdr [--since DATE]

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "terminal/transport/transport_log.h"
#include "quorlan_host.h"

namespace {

// Used only by onSignal. It is set once the host is open and cleared after run() returns.
quorlan::QuorlanHost* gHost = nullptr;

void onSignal(int) {
    // Asks the host to stop, which lets run() return.
    if (gHost) gHost->stop();
}

// NAME:PASSWORD[:ROLE[:KIND]]
bool parseTerminal(const std::string& text, quorlan::TerminalAccount& out) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = text.find(':', start);
        // Splits at every colon, so a password holding ':' adds parts. "relay:pw:2" gives name
        // relay, password pw, role 2 and kind left as it was; "a:b:c:d:e" has five parts and
        // fails.
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // The same 1 to 31 character name limit that add-terminal checks.
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[0].size() > 31) return false;
    out.name = parts[0];
    out.password = parts[1];
    try {
        // A role or kind that is not a number makes stoi throw, which turns into false.
        if (parts.size() > 2) out.role = std::stoi(parts[2]);
        if (parts.size() > 3) out.kind = std::stoi(parts[3]);
    } catch (...) {
        return false;
    }
    return true;
}

// The transport's lines (limited there: a flood of datagrams is not logged line by line) go to
// standard error.
void logToStderr() {
    // Levels 0 to 2 map to these words; any other level prints OTHE.
    static const char* const words[] = {"INFO", "WARN", "ERRO"};
    qlterminal::SetLogSink([](int level, const std::string& text) {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        // Local time as 14 digits, from year to seconds.
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        std::fprintf(stderr, "[%s][%s]%s\n", level >= 0 && level <= 2 ? words[level] : "OTHE", stamp, text.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quorlan-host: the service host of the terminal library"};
    std::string db = "quorlan-host.db", bind = "0.0.0.0", accounts;
    int port = 8899;
    std::vector<std::string> terminals;
    bool echoSystemData = false;
    std::string offlineStorage;
    app.add_option("--db", db, "terminal store (SQLite file; its key file is FILE.key)");
    // The range check rejects anything outside a UDP port number before the cast to uint16_t
    // below.
    app.add_option("--port", port, "UDP port")->check(CLI::Range(0, 65535));
    app.add_option("--bind", bind, "local IPv4 address to listen on");
    app.add_option("--accounts", accounts, "also accept the users of this lumafon-server database");
    app.add_option("--terminal", terminals, "NAME:PASSWORD[:ROLE[:KIND]] added to the store");
    app.add_flag("--echo-system-data", echoSystemData, "answer each system data packet with a copy (link checks)");
    app.add_option("--offline-storage", offlineStorage,
                   "storage terminal named in login replies (default: the first terminal of kind 5)");

    // Empty default: no configuration file is read unless one is named.
    app.set_config("--config-file", "", "read options from FILE: one \"name = value\" a line, names as the long options");
    auto* admin = app.add_subcommand("admin", "manage the terminal store");
    admin->add_option("--db", db, "terminal store")->required();
    auto* add = admin->add_subcommand("add-terminal", "add or replace a terminal");
    std::string name, password;
    int role = 1, kind = 1;
    add->add_option("NAME", name)->required();
    add->add_option("--password", password)->required();
    add->add_option("--role", role, "1 ordinary, 2 or 3 relay terminal");
    add->add_option("--kind", kind, "link type told to others; 5 = storage terminal, 10 = service terminal");
    auto* list = admin->add_subcommand("list", "list the terminals");
    auto* cdr = admin->add_subcommand("cdr", "list the call records and channel reports (CSV)");
    std::string since;
    cdr->add_option("--since", since, "only those received at or after this UTC date (YYYY-MM-DD[ HH:MM:SS])");
    // Exactly one of add-terminal, list or cdr must follow admin.
    admin->require_subcommand(1);

    // On a parse error or help request this prints the message and returns from main.
    CLI11_PARSE(app, argc, argv);

    try {
        // Opened for both admin and service use; exceptions from it or the other stores reach the
        // catch below and exit with 1.
        quorlan::TerminalStore store(db);
        if (*admin) {
            if (*add) {
                if (name.empty() || name.size() > 31) {
                    std::cerr << "quorlan-host: terminal names have 1 to 31 characters\n";
                    return 2;
                }
                store.put({name, password, role, kind});
                std::cout << "added terminal " << name << " role " << role << " kind " << kind << "\n";
            } else if (*cdr) {
                // Call records live in the same database file as the terminal store.
                quorlan::CallRecordStore calls(db);
                std::cout << calls.csv(since);
            } else if (*list) {
                for (const auto& t : store.list()) std::cout << t.name << "\trole " << t.role << "\tkind " << t.kind << "\n";
            }
            // Admin commands never start the host.
            return 0;
        }
        for (const std::string& text : terminals) {
            quorlan::TerminalAccount t;
            if (!parseTerminal(text, t)) {
                std::cerr << "quorlan-host: --terminal expects NAME:PASSWORD[:ROLE[:KIND]], got '" << text << "'\n";
                return 2;
            }
            // Each --terminal account is written into the store before the host starts; a
            // malformed one exits with 2 before any later account is stored.
            store.put(t);
        }
        if (!accounts.empty()) store.attachAccounts(accounts);

        logToStderr();
        quorlan::HostOptions options;
        options.bindAddress = bind;
        options.port = static_cast<std::uint16_t>(port);
        options.echoSystemData = echoSystemData;
        options.offlineStorage = offlineStorage;
        // Only 1 to 30 seconds are accepted; other or unparsable values keep the default.
        if (const char* v = std::getenv("QLTERMINAL_TEST_SILENCE_MS")) {
            long ms = std::strtol(v, nullptr, 10);
            if (ms >= 1000 && ms <= 30000) options.silenceMs = static_cast<std::uint32_t>(ms);
        }
        // Declared before host, so it is destroyed after host and outlives the pointer handed over
        // by setCallRecords.
        quorlan::CallRecordStore calls(db);
        quorlan::QuorlanHost host(store, options);
        host.setCallRecords(&calls);
        // Signal handlers are installed only after open(), so an interrupt during setup ends the
        // process in the default way.
        host.open();
        gHost = &host;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::printf("quorlan-host listening on UDP %s:%u\n", bind.c_str(), host.port());
        std::fflush(stdout);
        host.run();
        // Cleared before host goes out of scope, so a late signal never reaches a destroyed host.
        gHost = nullptr;
    } catch (const std::exception& e) {
        // Runtime failures exit with 1; bad arguments exit with 2 above.
        std::cerr << "quorlan-host: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
