// quorlan-storage: a storage terminal that serves one folder as the cabinet and keeps offline files.
//
//   quorlan-storage --host ADDR --port N --name NAME --password P --root DIR [--local-port N]
//
// The terminal logs in to quorlan-host with an account of kind 5. Each terminal's tree is the
// sub-folder of its name in DIR; the shares and the offline files are kept in "DIR.storage.db"
// beside the folder, the offline files themselves in "DIR.offline/". Prints "login RT", then
// "ready" when serving; refusals and transfers are logged on standard error.

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "storage_terminal.h"

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quorlan-storage: a cabinet storage terminal serving one folder"};
    quorlan::storage::StorageOptions options;
    std::string root;
    app.add_option("--host", options.host, "quorlan-host address")->capture_default_str();
    app.add_option("--port", options.port, "quorlan-host UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
    app.add_option("--name", options.name, "own terminal name (an account of kind 5)")->required();
    app.add_option("--password", options.password, "own terminal password")->required();
    app.add_option("--root", root, "the folder served as the cabinet")->required();
    app.add_option("--local-port", options.localPort, "own UDP port (0: the first free from 6000)")
        ->check(CLI::Range(0, 65535));
    app.set_config("--config-file", "", "read options from FILE: one \"name = value\" a line, names as the long options");
    CLI11_PARSE(app, argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    try {
        namespace fs = std::filesystem;
        fs::path folder = fs::path(root).lexically_normal();
        if (folder.has_filename() == false) folder = folder.parent_path();
        fs::create_directories(folder);
        options.offlineDir = folder.string() + ".offline";
        fs::create_directories(options.offlineDir);
        fs::permissions(options.offlineDir, fs::perms::owner_all, fs::perm_options::replace);
        quorlan::storage::CabinetFolder cabinet(folder);
        quorlan::storage::StorageDb db(folder.string() + ".storage.db");
        // Offline files whose transfer was cut short by the last stop are dropped; those that
        // arrived whole are kept.
        if (const int dropped = db.recoverOffline())
            std::cerr << "quorlan-storage: " << dropped << " offline file(s) left incomplete by the last stop dropped\n";
        quorlan::storage::StorageTerminal terminal(options, cabinet, db);
        const int rt = terminal.login();
        std::printf("login %d\n", rt);
        if (rt != 0) return 2;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::printf("ready\n");
        terminal.run(gStop);
    } catch (const std::exception& e) {
        std::cerr << "quorlan-storage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
