/*
 * Runs the server program and the client program as real child processes for end-to-end tests.
 * ServerProcess starts the server on a database in the test folder, can restart it on the same
 * port, and runs admin commands against that database as one-shot programs. CliProcess gives each
 * client its own home, registry file, runtime folder and config folder through its environment. It
 * feeds commands to the client's standard input and reads its output line by line. parseEventLine
 * turns each output line into a flat map of string fields, and the cursor seen_ lets waitFor take
 * events in order while count only looks ahead from it.
 */
#pragma once
// Drives orvane-cli and lumafon-server as real processes: each client gets its own program folder,
// settings store and runtime folder; its JSON event lines are read from its output as they come
// (and copied to <name>.out).

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/lumafon_server.h"

namespace e2e {

using Event = std::map<std::string, std::string>;

// One JSON object of flat string fields, as orvane-cli writes them.
inline std::optional<Event> parseEventLine(const std::string& line) {
    Event e;
    std::size_t i = 0;
    // Reads one quoted string starting at i into out and leaves i just past the closing quote. It
    // returns false without an opening quote or when the line ends first. The escapes n, r, t and
    // u are translated; any other escaped character, such as a quote or a backslash, is kept as it
    // is.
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
            // The four characters after u are read as hex into one char; std::stoi throws if they
            // are not hex digits.
            case 'u': out += static_cast<char>(std::stoi(line.substr(i, 4), nullptr, 16)); i += 4; break;
            default: out += e2;
            }
        }
        // True only when the closing quote was reached; the post-increment steps i past it either
        // way.
        return i++ < line.size();
    };
    // Only lines starting with '{' count as events; any other output line gives nullopt, and
    // callers skip it.
    if (line.empty() || line[0] != '{') return std::nullopt;
    i = 1;
    // Reads "key":"value" pairs until '}' or the end of the line, with no whitespace skipping.
    // Example: {"event":"call","id":"3"} gives event=call and id=3, but a space after a colon
    // makes the whole line fail.
    while (i < line.size() && line[i] != '}') {
        std::string key, value;
        if (!readString(key) || i >= line.size() || line[i++] != ':' || !readString(value)) return std::nullopt;
        // A repeated key keeps its last value.
        e[key] = value;
        if (i < line.size() && line[i] == ',') ++i;
    }
    return e;
}

// Folder of the built programs, fixed at compile time by the LUMAFON_PROGRAM_DIR macro.
inline const std::filesystem::path kProgramDir = LUMAFON_PROGRAM_DIR;

class ServerProcess {
public:
    // Starts lumafon-server with the demo organisation on `port` (0: a free one).
    ServerProcess(const std::filesystem::path& folder, int port = 0) : folder_(folder) { start(port); }
    // Each start logs to fresh files server-1, server-2, and so on, so a restart keeps the earlier
    // logs. Whatever port startLumafonServer returns is kept in port_, and restart passes it back
    // so the server comes up on the same port again.
    void start(int port) {
        const auto log = folder_ / ("server-" + std::to_string(++starts_));
        port_ = testsupport::startLumafonServer(
            process_,
            {"--db", (folder_ / "server.db").string(), "--demo", "--bind", "127.0.0.1", "--port", std::to_string(port)},
            folder_ / "server.port", testsupport::ChildOptions().outputTo(log.string() + ".out").errorsTo(log.string() + ".err"), {},
            std::chrono::seconds(30));
    }
    // Uses the default grace of ChildProcess::stop: SIGTERM, then SIGKILL after 3000 ms.
    void stop() { process_.stop(); }
    void restart() {
        // Stops first so the old process no longer holds the port and database when the new one
        // starts on them.
        stop();
        start(port_);
    }
    int port() const { return port_; }
    // "lumafon-server admin --db ... <args>".
    int admin(const std::vector<std::string>& args) {
        // Runs admin as a separate program on the same server.db for at most 30 seconds. Each call
        // overwrites admin.out with the combined output, and the exit code is returned (-1 if
        // killed or timed out).
        std::vector<std::string> argv = {testsupport::lumafonServerProgram().string(), "admin", "--db",
                                         (folder_ / "server.db").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        int code = testsupport::runProgram(argv, &output, {}, std::chrono::seconds(30));
        testsupport::writeFile(folder_ / "admin.out", output);
        return code;
    }

private:
    std::filesystem::path folder_;
    testsupport::ChildProcess process_;
    int port_ = 0;
    int starts_ = 0;
};

class CliProcess {
public:
    CliProcess(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> args,
               const std::string& registryText = {}) {
        // Every path is derived from name, so two clients in one folder share no home, runtime,
        // config or registry.
        auto home = folder / (name + "-home");
        auto runtime = folder / (name + "-run");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        // Owner-only access, as the XDG base directory rules require of XDG_RUNTIME_DIR.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        auto registry = folder / (name + ".ini");
        // The registry file is written only when text is given; otherwise ORVANE_REGISTRY names a
        // path that may not exist.
        if (!registryText.empty()) testsupport::writeFile(registry, registryText);
        std::vector<std::string> argv = {(kProgramDir / "orvane-cli").string(), "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Move-assigns a new child into process_. Standard output goes both to <name>.out and to
        // the line reader, standard input is a pipe for command(), and DISPLAY is set empty.
        process_ = testsupport::ChildProcess(
            argv, testsupport::ChildOptions()
                      .withEnv({"ORVANE_HOME=" + home.string(), "ORVANE_REGISTRY=" + registry.string(),
                                "XDG_RUNTIME_DIR=" + runtime.string(),
                                "XDG_CONFIG_HOME=" + (folder / (name + "-config")).string(), "DISPLAY="})
                      .outputTo(folder / (name + ".out"))
                      .errorsTo(folder / (name + ".err"))
                      .pipeInput()
                      .readLines());
    }

    // The result of write is dropped, so a command sent after the client ended is lost without
    // notice.
    void command(const std::string& line) { process_.write(line + "\n"); }

    // Every event since the start, including ones waitFor has already taken; non-event lines are
    // left out.
    std::vector<Event> events() {
        std::vector<Event> all;
        for (const auto& line : process_.lines())
            if (auto e = parseEventLine(line)) all.push_back(*e);
        return all;
    }

    // Waits for the next event (after the ones already taken) that matches; returns it.
    std::optional<Event> waitFor(const std::string& name, const Event& fields = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto lines = process_.lines();
            // Scans only lines after seen_. Non-matching events passed over here are never
            // returned by a later waitFor.
            for (; seen_ < lines.size(); ++seen_) {
                auto e = parseEventLine(lines[seen_]);
                if (!e || (*e)["event"] != name) continue;
                bool match = true;
                // A field missing from the event compares as the empty string, because operator[]
                // inserts it.
                for (auto& [k, v] : fields) match = match && (*e)[k] == v;
                if (!match) continue;
                // Return skips the loop's own increment, so seen_ is advanced here to move past
                // the matched line.
                ++seen_;
                return e;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Waits for one line more than was just scanned; a time-out or the end of output ends
            // the wait. Example: after scanning 5 lines, it waits for the 6th.
            if (left.count() <= 0 || !process_.waitForLines(lines.size() + 1, left)) return std::nullopt;
        }
    }
    // Counts events of a name from now on (without consuming them).
    std::size_t count(const std::string& name, const Event& fields = {}) {
        // Counts from seen_ without moving it, so the events counted can still be returned by a
        // later waitFor.
        std::size_t n = 0;
        auto lines = process_.lines();
        for (std::size_t i = seen_; i < lines.size(); ++i) {
            auto e = parseEventLine(lines[i]);
            if (!e) continue;
            bool match = (*e)["event"] == name;
            for (auto& [k, v] : fields) match = match && (*e)[k] == v;
            n += match;
        }
        return n;
    }
    std::string output() { return process_.output(); }
    int quit() {
        command("quit");
        // Returns the wait status rather than the exit code, or -1 if the client has not ended
        // within 30 seconds; exitCode converts a status.
        return process_.wait(std::chrono::seconds(30));
    }

private:
    testsupport::ChildProcess process_;
    std::size_t seen_ = 0;  // output lines already looked through by waitFor
};

}  // namespace e2e
