/*
 * Turns the argument list, whose first element is the user number, into login overrides. Fewer
 * than two arguments leave every field unset.
 */
#include "client/core/command_line.h"

#include "platform/ini_file.h"

namespace orvane {
namespace {

std::string argument(const std::vector<std::string>& args, std::size_t i) {
    if (i >= args.size() || platform::equalsIgnoreCase(args[i], "NULL")) return {};
    return args[i];
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    if (args.size() < 2) return line;
    line.replacesLogin = true;
    line.userNumber = argument(args, 0);
    line.password = argument(args, 1);
    // A third argument of "NULL" still sets hasHost but leaves serverHost empty.
    line.hasHost = args.size() >= 3;
    line.serverHost = argument(args, 2);
    line.chatWithUser = argument(args, 3);
    return line;
}

}  // namespace orvane
