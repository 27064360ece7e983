/*
 * Formats each event as one line, either a JSON object whose values are all strings or the event
 * word followed by name=value pairs, and writes it under the mutex so lines from different threads
 * do not interleave.
 */
#include "client/app/event_output.h"

#include <cstdio>

namespace orvane::cli {

std::string EventOutput::jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

void EventOutput::emit(std::string_view event, const Fields& fields) {
    std::string line;
    if (json_) {
        line = "{\"event\":\"" + jsonEscape(event) + "\"";
        for (auto& [name, value] : fields) line += ",\"" + jsonEscape(name) + "\":\"" + jsonEscape(value) + "\"";
        line += "}";
    } else {
        line = std::string(event);
        for (auto& [name, value] : fields) {
            // Line breaks inside a value would split the event; they are shown as "\n".
            std::string shown;
            // A carriage return is dropped rather than escaped; the event word and field names are
            // appended unchanged.
            for (char c : value) shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string() : std::string(1, c);
            line.append(" ").append(name).append("=").append(shown);
        }
    }
    // The line is built before locking, so the lock covers only the write; the flush makes each
    // event visible as soon as it is emitted.
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
}

}  // namespace orvane::cli
