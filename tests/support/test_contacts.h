/*
 * Keeps an in-memory contact directory that a test fills: contacts live in a map keyed by id, and
 * the user's own record is kept separately and also stored in that map.
 */
#pragma once
// A contact directory filled by the test.

#include <map>

#include "client/conversations/contact_directory.h"

namespace orvane {

// The state text defaults to "联机" when the test gives none.
inline ContactInfo Contact(std::int32_t id, std::string account, std::string name, std::string state = "联机") {
    ContactInfo c;
    c.id = id;
    c.account = std::move(account);
    c.name = std::move(name);
    c.stateText = std::move(state);
    return c;
}

class TestContacts : public ContactDirectory {
public:
    void setOwn(std::int32_t id, std::string account, std::string name) {
        own_ = Contact(id, std::move(account), std::move(name));
        // Because own_ is also stored in the map, find(ownId) finds it. A later setState on that
        // id changes only the map's copy, not own_.
        contacts_[id] = own_;
    }
    void add(ContactInfo c) { contacts_[c.id] = std::move(c); }
    void remove(std::int32_t id) { contacts_.erase(id); }
    // On an unknown id, operator[] inserts a default ContactInfo that has only its state text set.
    void setState(std::int32_t id, std::string state) { contacts_[id].stateText = std::move(state); }

    std::int32_t ownId() const override { return own_.id; }
    std::string ownAccount() const override { return own_.account; }
    std::string ownName() const override { return own_.name; }
    std::optional<ContactInfo> find(std::int32_t id) const override {
        // A negative id is never found, even if a contact with that id was added.
        if (id < 0) return std::nullopt;
        auto it = contacts_.find(id);
        if (it == contacts_.end()) return std::nullopt;
        return it->second;
    }

private:
    ContactInfo own_;
    std::map<std::int32_t, ContactInfo> contacts_;
};

}  // namespace orvane
