#pragma once
// orvane-cli's commands: one a line on standard input, the first word naming the command and the
// rest of the line its argument. A reader thread hands each line to the main loop.

#include <functional>
#include <istream>
#include <map>
#include <string>
#include <thread>

#include "client/app/event_output.h"
#include "platform/main_loop.h"

namespace orvane::cli {

class CommandTable {
public:
    using Action = std::function<void(const std::string& argument)>;

    explicit CommandTable(EventOutput& out) : out_(out) {}

    void add(const std::string& word, const std::string& usage, Action action);
    // Runs one line; an unknown command or an empty line gets an "error" event.
    void run(const std::string& line);
    // The commands and their usage, one a line.
    std::string help() const;

private:
    struct Command {
        std::string usage;
        Action action;
    };
    EventOutput& out_;
    std::map<std::string, Command> commands_;
};

// Reads lines from `in` on a thread of its own and runs each through the table on the main loop;
// at the end of input, runs `atEnd` on the main loop.
class StdinReader {
public:
    StdinReader(std::istream& in, platform::MainLoop& loop, CommandTable& table, std::function<void()> atEnd);
    ~StdinReader();

private:
    std::thread thread_;
};

}  // namespace orvane::cli
