#pragma once
// orvane-cli's output: one event a line on standard output, either as words
// ("balloon title=... text=...") or, with --json, as one JSON object with at least "event".
// Safe to call from any thread.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::cli {

class EventOutput {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    EventOutput(std::ostream& out, bool json) : out_(out), json_(json) {}

    void emit(std::string_view event, const Fields& fields = {});
    bool json() const { return json_; }

    static std::string jsonEscape(std::string_view text);

private:
    std::mutex mutex_;  // keeps lines whole when threads write at once
    std::ostream& out_;
    bool json_;
};

}  // namespace orvane::cli
