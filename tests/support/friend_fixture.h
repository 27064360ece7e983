/*
 * Test doubles for the friend model. TestFriendDirectory answers the FriendDirectory queries from
 * public fields a test sets directly. SentPayloads records each payload passed to the ServerSend
 * it hands out, so a test can decode the last one. SearchRow and FriendNoticeRecord build server
 * records with their texts converted to GBK.
 */
#pragma once
// A friend directory and a recorder of server-link payloads for the friend model tests.

#include <gtest/gtest.h>

#include <vector>

#include "client/contacts/friend_ports.h"
#include "platform/clock.h"
#include "platform/gbk.h"
#include "platform/recording_ui.h"
#include "protocol/chat_message_record.h"
#include "protocol/friend_records.h"
#include "protocol/record_codec.h"
#include "protocol/user_details_record.h"

namespace orvane {

class TestFriendDirectory : public FriendDirectory {
public:
    bool signed_ = true;
    FriendContactInfo ownInfo{1, "10001", "我", "M", 0, 30000, "我的好友", false};
    std::vector<FriendContactInfo> contacts;
    std::vector<FriendGroupInfo> groupList;

    bool signedIn() const override { return signed_; }
    std::string ownLoginName() const override { return ownInfo.account; }
    std::optional<FriendContactInfo> own() const override { return ownInfo; }
    // The first contact with that account, or nullopt when none matches.
    std::optional<FriendContactInfo> contactByAccount(const std::string& account) const override {
        for (const auto& c : contacts)
            if (c.account == account) return c;
        return std::nullopt;
    }
    std::vector<FriendGroupInfo> groups() const override { return groupList; }
};

struct SentPayloads {
    std::vector<std::vector<std::uint8_t>> payloads;
    ServerSend sender() {
        // The function captures this, so the SentPayloads must outlive it; it records every
        // payload and always reports success.
        return [this](std::span<const std::uint8_t> p) {
            payloads.emplace_back(p.begin(), p.end());
            return true;
        };
    }
    template <class R>
    R last() {
        // Records a test failure when nothing was sent or the last payload does not decode as R,
        // then returns a default R so the test can carry on.
        EXPECT_FALSE(payloads.empty());
        auto r = payloads.empty() ? std::nullopt : DecodePayload<R>(payloads.back());
        EXPECT_TRUE(r.has_value());
        return r.value_or(R{});
    }
};

// A search result row as the server sends it (record texts in GBK).
inline UserDetailsRecord SearchRow(const std::string& account, const std::string& sex, int birthYear) {
    UserDetailsRecord r;
    // Id and short number are fixed, so rows differ only in account, sex and birth year.
    r.userId = 7;
    r.account = platform::gbk::fromUtf8(account);
    r.signature = platform::gbk::fromUtf8("签名");
    r.sex = sex;
    r.shortNumber = 808;
    // The date built from {birthYear, 6, 1}, converted by platform::toOleDate and cast to 32 bits.
    r.birthDate = static_cast<std::int32_t>(platform::toOleDate({birthYear, 6, 1}));
    r.city = platform::gbk::fromUtf8("北京");
    r.introduction = platform::gbk::fromUtf8("简介");
    return r;
}

// A friend system message about `account` with a note (or refusal reason) and a group.
inline ChatMessageRecord FriendNoticeRecord(FriendNoticeKind kind, const std::string& account, const std::string& note,
                                            const std::string& group = {}) {
    FriendNotice n;
    n.kind = kind;
    n.other.userNumber = account;
    n.other.nickname = platform::gbk::fromUtf8("签名");
    n.other.sex = "F";
    // The note or refusal reason travels in the presence field.
    n.other.presence = platform::gbk::fromUtf8(note);
    n.other.groupName = platform::gbk::fromUtf8(group);
    n.other.birthDate = static_cast<std::int32_t>(platform::toOleDate({1990, 1, 1}));
    return n.toChatRecord(1);
}

}  // namespace orvane
