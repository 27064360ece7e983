/*
 * Gives the friend tests a FriendDirectory whose signed-in state, own contact, contacts and groups
 * are public members the test sets directly. SentPayloads stands in for the server link. Its
 * sender copies each payload into a list, and last decodes the most recent payload into the record
 * type the test expects.
 */
#pragma once
// A friend directory and a recorder of server-link payloads for the friend model tests.

#include <gtest/gtest.h>

#include <vector>

#include "client/contacts/friend_ports.h"
#include "client/core/record_codec.h"
#include "platform/clock.h"
#include "platform/recording_ui.h"

namespace orvane {

class TestFriendDirectory : public FriendDirectory {
public:
    bool signed_ = true;
    // The last field is the organisation flag, which tests set to make the own user an
    // organisation member. The account "10001" also serves as the own login name.
    FriendContactInfo ownInfo{1, "10001", "我", "M", 0, 30000, "我的好友", false};
    std::vector<FriendContactInfo> contacts;
    std::vector<FriendGroupInfo> groupList;

    bool signedIn() const override { return signed_; }
    std::string ownLoginName() const override { return ownInfo.account; }
    std::optional<FriendContactInfo> own() const override { return ownInfo; }
    std::optional<FriendContactInfo> contactByAccount(const std::string& account) const override {
        // Scans in order and returns the first contact with an equal account. No match gives
        // nullopt.
        for (const auto& c : contacts)
            if (c.account == account) return c;
        return std::nullopt;
    }
    std::vector<FriendGroupInfo> groups() const override { return groupList; }
};

struct SentPayloads {
    std::vector<std::vector<std::uint8_t>> payloads;
    ServerSend sender() {
        // The lambda keeps this, so the SentPayloads object must outlive every sender taken from
        // it. Every send reports success.
        return [this](std::span<const std::uint8_t> p) {
            payloads.emplace_back(p.begin(), p.end());
            return true;
        };
    }
    template <class R>
    R last() {
        // An empty list or an undecodable payload fails the test but still returns a default R, so
        // the caller's checks keep running.
        EXPECT_FALSE(payloads.empty());
        auto r = payloads.empty() ? std::nullopt : DecodePayload<R>(payloads.back());
        EXPECT_TRUE(r.has_value());
        return r.value_or(R{});
    }
};

}  // namespace orvane
