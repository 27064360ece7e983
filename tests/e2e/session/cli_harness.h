/*
 * Starts the server and client executables from kProgramDir as child processes for end-to-end
 * tests and reads back what each client prints. ServerProcess runs the server on a database inside
 * its folder and learns the bound port from a port file. CliProcess gives each client its own
 * home, runtime, config and registry paths through environment variables, and sends it one command
 * per line. Events are parsed line by line from the client's output file. A per-client cursor,
 * seen_, lets waitFor consume events in order, while count only looks past the cursor.
 */
#pragma once
// Drives orvane-cli and lumafon-server as real processes: each client gets its own program folder,
// settings store and runtime folder; its JSON event lines are read back from its output file.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace e2e {

using Event = std::map<std::string, std::string>;

// One JSON object of flat string fields, as orvane-cli writes them.
inline std::optional<Event> parseEventLine(const std::string& line) {
    Event e;
    std::size_t i = 0;
    // Reads one quoted string starting at i and undoes backslash escapes; on success i ends just
    // past the closing quote. It fails when i is not at a quote or the line ends first.
    auto readString = [&](std::string& out) {
        if (i >= line.size() || line[i] != '"') return false;
        ++i;
        while (i < line.size() && line[i] != '"') {
            char c = line[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= line.size()) return false;
            char e2 = line[i++];
            switch (e2) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': out += static_cast<char>(std::stoi(line.substr(i, 4), nullptr, 16)); i += 4; break;
            // Any other escaped character, such as a quote or a backslash, is taken literally.
            default: out += e2;
            }
        }
        // The post-increment steps past the closing quote. The result is false only when the loop
        // hit the end of the line without finding one.
        return i++ < line.size();
    };
    // Only lines starting with '{' count as events; anything else the client prints gives nullopt,
    // and events() skips it.
    if (line.empty() || line[0] != '{') return std::nullopt;
    i = 1;
    // Whitespace is never skipped, so a space after ':' or ',' or a non-string value makes
    // readString fail and the whole line give nullopt. A line missing its closing '}' still
    // returns the fields read so far.
    while (i < line.size() && line[i] != '}') {
        std::string key, value;
        if (!readString(key) || i >= line.size() || line[i++] != ':' || !readString(value)) return std::nullopt;
        // If a key repeats, its last value wins.
        e[key] = value;
        // The comma is optional, so two pairs written back to back still parse.
        if (i < line.size() && line[i] == ',') ++i;
    }
    return e;
}

// Expanded from the LUMAFON_PROGRAM_DIR macro, which the build must define.
inline const std::filesystem::path kProgramDir = LUMAFON_PROGRAM_DIR;

class ServerProcess {
public:
    // Starts lumafon-server with the demo organisation on `port` (0: a free one).
    ServerProcess(const std::filesystem::path& folder, int port = 0) : folder_(folder) { start(port); }
    // The old port file is removed first, so the wait below cannot pick up a previous run's port.
    // Each start gets its own log folder: server-1, server-2 and so on. If the file stays empty
    // for 30 seconds, atoi of an empty string sets port_ to 0.
    void start(int port) {
        auto portFile = folder_ / "server.port";
        std::filesystem::remove(portFile);
        process_ = testsupport::ChildProcess(
            {(kProgramDir / "lumafon-server").string(), "--db", (folder_ / "server.db").string(), "--demo", "--bind",
             "127.0.0.1", "--port", std::to_string(port), "--port-file", portFile.string()},
            {}, folder_ / ("server-" + std::to_string(++starts_)));
        testsupport::waitUntil([&] { return !testsupport::readFile(portFile).empty(); }, std::chrono::seconds(30));
        port_ = std::atoi(testsupport::readFile(portFile).c_str());
    }
    void stop() { process_.stop(); }
    // Restarts on the port currently held, so clients already pointed at it can reconnect.
    void restart() {
        stop();
        start(port_);
    }
    int port() const { return port_; }
    // "lumafon-server admin --db ... <args>".
    int admin(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(kProgramDir / "lumafon-server").string(), "admin", "--db",
                                         (folder_ / "server.db").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ChildProcess p(argv, {}, folder_ / "admin");
        return p.wait(std::chrono::seconds(30));
    }

private:
    std::filesystem::path folder_;
    testsupport::ChildProcess process_;
    int port_ = 0;
    // Counts start() calls to number each run's log folder.
    int starts_ = 0;
};

class CliProcess {
public:
    // Every path is derived from `name`, so several clients can share one folder without sharing
    // settings or output. The ini file is written only when registryText is non-empty, but
    // ORVANE_REGISTRY always points at its path. DISPLAY is set to empty.
    CliProcess(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> args,
               const std::string& registryText = {})
        : out_(folder / (name + ".out")) {
        auto home = folder / (name + "-home");
        auto runtime = folder / (name + "-run");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        // owner_all replaces the existing permissions, leaving the runtime folder usable by its
        // owner only, as XDG_RUNTIME_DIR expects.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        auto registry = folder / (name + ".ini");
        if (!registryText.empty()) testsupport::writeFile(registry, registryText);
        std::vector<std::string> argv = {(kProgramDir / "orvane-cli").string(), "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = testsupport::ChildProcess(
            argv, {"ORVANE_HOME=" + home.string(), "ORVANE_REGISTRY=" + registry.string(),
                   "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_CONFIG_HOME=" + (folder / (name + "-config")).string(),
                   "DISPLAY="},
            folder / name, true);
    }

    void command(const std::string& line) { process_.write(line + "\n"); }

    // Re-reads the whole file on every call and parses only lines ended by a newline, so a
    // half-written last line waits for a later call.
    std::vector<Event> events() {
        std::vector<Event> all;
        std::string text = testsupport::readFile(out_);
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            if (auto e = parseEventLine(text.substr(start, nl - start))) all.push_back(*e);
        return all;
    }

    // Waits for the next event (after the ones already taken) that matches; returns it.
    std::optional<Event> waitFor(const std::string& name, const Event& fields = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
        std::optional<Event> found;
        // Polls by re-reading the file until a match or the timeout. A match moves seen_ past
        // itself, so earlier non-matching events are passed over for good. On timeout it returns
        // nullopt and leaves seen_ as it was.
        testsupport::waitUntil(
            [&] {
                auto all = events();
                for (std::size_t i = seen_; i < all.size(); ++i) {
                    if (all[i]["event"] != name) continue;
                    bool match = true;
                    // operator[] inserts an empty value for a missing key, so a filter value of ""
                    // also matches events that lack the field.
                    for (auto& [k, v] : fields) match = match && all[i][k] == v;
                    if (!match) continue;
                    seen_ = i + 1;
                    found = all[i];
                    return true;
                }
                return false;
            },
            timeout);
        return found;
    }
    // Counts events of a name from now on (without consuming them).
    std::size_t count(const std::string& name, const Event& fields = {}) {
        std::size_t n = 0;
        auto all = events();
        for (std::size_t i = seen_; i < all.size(); ++i) {
            bool match = all[i]["event"] == name;
            for (auto& [k, v] : fields) match = match && all[i][k] == v;
            n += match;
        }
        return n;
    }
    std::string output() { return testsupport::readFile(out_); }
    // Tests compare the result with 0.
    int quit() {
        command("quit");
        return process_.wait(std::chrono::seconds(30));
    }

private:
    testsupport::ChildProcess process_;
    std::filesystem::path out_;
    // Index of the first event that waitFor has not consumed; both waitFor and count start here.
    std::size_t seen_ = 0;
};

}  // namespace e2e
