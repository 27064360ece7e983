#pragma once
// Reading a history file back for the history window: the message elements of the file and the
// page they make (the look of History.xsl: a day heading whenever the date changes, the sender,
// the receiver and the time, then the text in the message's own style).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct HistoryEntry {
    std::string date;
    std::string time;
    std::string from;
    std::string to;
    std::string style;
    std::string text;  // in clear, entities resolved
};

// The message elements of a history document (UTF-8 text). A torn last element is left out.
std::vector<HistoryEntry> ParseHistory(std::string_view xml);

// The file as written by the history store (GB2312); none when it cannot be read.
std::optional<std::vector<HistoryEntry>> ReadHistoryFile(const std::filesystem::path& file);

// The page the history window shows; every value is escaped for HTML.
std::string HistoryPageHtml(const std::vector<HistoryEntry>& entries);

}  // namespace orvane
