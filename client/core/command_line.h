#pragma once
// The client's command line: [user number] [password] [server host] [user to chat with]. An
// argument whose upper-case form is "NULL" counts as empty. With fewer than two arguments the
// stored settings apply.

#include <string>
#include <vector>

namespace orvane {

struct CommandLine {
    bool replacesLogin = false;  // two or more arguments
    std::string userNumber;
    std::string password;
    bool hasHost = false;        // a third argument was given
    std::string serverHost;
    std::string chatWithUser;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace orvane
