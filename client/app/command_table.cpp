/*
 * Splits each input line into a command word and an argument and dispatches it through a map keyed
 * by word. It also runs a reader thread that forwards standard-input lines to the main loop, so
 * commands execute on the loop thread rather than on the reader. help lists the usages in the
 * map's alphabetical order of words.
 */
#include "client/app/command_table.h"

namespace orvane::cli {

void CommandTable::add(const std::string& word, const std::string& usage, Action action) {
    commands_[word] = {usage, std::move(action)};
}

void CommandTable::run(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    auto start = text.find_first_not_of(" \t");
    // A blank or whitespace-only line is dropped without any event.
    if (start == std::string::npos) return;
    text.erase(0, start);
    auto space = text.find_first_of(" \t");
    std::string word = text.substr(0, space);
    std::string argument;
    // Inner spacing in the argument is kept, so "chat 42   hi  there" gives word "chat" and
    // argument "42   hi  there"; a word followed only by whitespace gets an empty argument.
    if (space != std::string::npos) {
        auto rest = text.find_first_not_of(" \t", space);
        if (rest != std::string::npos) argument = text.substr(rest);
    }
    auto it = commands_.find(word);
    if (it == commands_.end()) {
        out_.emit("error", {{"text", "unknown command: " + word}});
        return;
    }
    it->second.action(argument);
}

std::string CommandTable::help() const {
    std::string text;
    for (auto& [word, command] : commands_) text += "  " + command.usage + "\n";
    return text;
}

StdinReader::StdinReader(std::istream& in, platform::MainLoop& loop, CommandTable& table, std::function<void()> atEnd) {
    thread_ = std::thread([&in, &loop, &table, atEnd = std::move(atEnd)] {
        std::string line;
        while (std::getline(in, line)) loop.post([&table, line] { table.run(line); });
        // Posted after the last line's task, once getline fails at end of input or on an error.
        loop.post(atEnd);
    });
}

StdinReader::~StdinReader() {
    // Standard input cannot be interrupted portably; the process ends with the thread still waiting.
    if (thread_.joinable()) thread_.detach();
}

}  // namespace orvane::cli
