#pragma once
// Call records and channel status reports that terminals send to the service host, kept in the
// host's SQLite file and listed as CSV by the admin command.
//
// A call record is 174 bytes whose 32-bit fields at 64, 68, 162, 166 and 170 arrive big-endian; the
// rest is the reporting terminal's own. The host keeps the five numbers, the two texts at 0 and 32,
// and the whole record (hexadecimal) so that nothing is lost. A channel status report is the
// terminal's name and two 32-bit values.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorlan {

inline constexpr std::size_t kCallRecordSize = 174;
inline constexpr std::size_t kChannelStatusSize = 40;

class CallRecordStore {
public:
    // Opens (and creates the table in) the host's database; throws std::runtime_error.
    explicit CallRecordStore(const std::filesystem::path& file);
    ~CallRecordStore();
    CallRecordStore(const CallRecordStore&) = delete;
    CallRecordStore& operator=(const CallRecordStore&) = delete;

    // False for a payload of the wrong size.
    bool addCallRecord(const std::string& terminal, const std::uint8_t* payload, std::size_t size);
    bool addChannelStatus(const std::string& terminal, const std::uint8_t* payload, std::size_t size);

    // Every report received at or after `since` (UTC, "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"; empty:
    // all) as CSV with a header line.
    std::string csv(const std::string& since);

private:
    sqlite3* db_ = nullptr;
};

}  // namespace quorlan
