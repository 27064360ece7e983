#pragma once
// What the conversation and friend models need to know about the signed-in user and his
// contacts. The contact list of the session implements it (locking its list while it answers);
// tests use a small table.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

struct ContactInfo {
    std::int32_t id = 0;
    std::string account;    // user number (UTF-8)
    std::string name;       // display name (UTF-8)
    std::string stateText;  // presence text ("联机", "断开" ...)
    int stateIcon = 0;      // presence picture index
    std::string groupName;  // friend group
    bool organisation = false;  // flag byte '1': placed in a department
};

class ContactDirectory {
public:
    virtual ~ContactDirectory() = default;
    virtual std::int32_t ownId() const = 0;
    virtual std::string ownAccount() const = 0;
    virtual std::string ownName() const = 0;
    // A listed contact; ids below 0 never match.
    virtual std::optional<ContactInfo> find(std::int32_t id) const = 0;
};

}  // namespace orvane
