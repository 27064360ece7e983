#pragma once
// The phone's local store "data/data.mdb" (SQLite): the call log table `callnumber` and the
// address book table `addresslist`. Each operation opens the file afresh, runs its statement and
// closes it. A missing file is created with both tables; a failure comes back as the database's
// own message and writes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace netphone {

inline constexpr const char* kDialledKind = "已拨电话";
inline constexpr const char* kAnsweredKind = "已接来电";
inline constexpr const char* kMissedKind = "未接来电";
inline constexpr int kNewestCallsShown = 10;

// Where the store lives below the folder the client writes in (portable: the program folder).
std::filesystem::path PhoneStorePath(const std::filesystem::path& dataFolder);

struct StoreResult {
    bool ok = true;
    std::string error;  // the database's message when not ok
};

struct CallRow {
    std::int64_t id = 0;
    std::string number;
    std::string date;  // local "yyyy-mm-dd hh:nn:ss"
    std::string kind;
};

struct AddressRow {
    std::int64_t id = 0;  // 0 for a row not yet stored
    std::string name, title, company, phone, mobile;
};

class CallLogStore {
public:
    explicit CallLogStore(std::filesystem::path file) : file_(std::move(file)) {}

    StoreResult addDialled(const std::string& number, const std::string& when);
    StoreResult addMissed(const std::string& number, const std::string& when);
    // Marks the row with the greatest 编号 answered, whatever its kind.
    StoreResult markNewestAnswered();
    // Up to ten rows of the kind, newest first; nullopt with the message in error on failure.
    std::optional<std::vector<CallRow>> newestOfKind(const std::string& kind, std::string* error = nullptr);

    std::optional<std::vector<AddressRow>> addresses(std::string* error = nullptr);
    // Inserts a row (id 0) or updates the row with its id.
    StoreResult saveAddress(const AddressRow& row);
    StoreResult deleteAddress(std::int64_t id);

    const std::filesystem::path& file() const { return file_; }

private:
    StoreResult insertCall(const std::string& number, const std::string& when, const char* kind);
    std::filesystem::path file_;
};

// The current local date and time as the store writes it.
std::string NowText();

}  // namespace netphone
