#pragma once
// What the friend, profile and group dialogs read from the contact lists, and how their requests
// reach the server link.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane {

struct FriendGroupInfo {
    std::string name;         // UTF-8
    bool department = false;  // the record's kind byte is '1'
};

struct FriendContactInfo {
    std::int32_t id = 0;
    std::string account;
    std::string name;
    std::string sex;           // "F" female
    std::int32_t shortNumber = 0;
    std::int32_t birthDate = 0;
    std::string groupName;
    bool organisation = false;  // flag byte 46 is '1'
};

class FriendDirectory {
public:
    virtual ~FriendDirectory() = default;
    virtual bool signedIn() const = 0;
    virtual std::string ownLoginName() const = 0;
    virtual std::optional<FriendContactInfo> own() const = 0;
    virtual std::optional<FriendContactInfo> contactByAccount(const std::string& account) const = 0;
    // Groups in list order (the list is locked while read).
    virtual std::vector<FriendGroupInfo> groups() const = 0;
};

// Sends one payload (code byte first) on the server link under SendLock.
using ServerSend = std::function<bool(std::span<const std::uint8_t>)>;

}  // namespace orvane
