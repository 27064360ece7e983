/*
 * Handles presence for the own record and for contacts. BuildStatePayload sends the own presence
 * from a copy of the own record. HandlePresenceChange applies a received change to the stored
 * record, ends a disconnected user's transfers, sessions and peer link, and announces moves
 * between online and offline with a sound and a notice. MakeOwnDisplay turns the own record into
 * label, tray and menu texts, and the input-box pair takes and trims a typed presence. Each
 * context callback is skipped when empty; ui and clock may be null, lists may not.
 */
#include "client/contacts/presence.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/gbk.h"
#include "platform/ui.h"
#include "platform/wire.h"
#include "protocol/command_catalogue.h"

namespace orvane {
namespace {

// Returns the text unchanged when its GBK form fits maxBytes; otherwise returns, in UTF-8, the GBK
// prefix whose length platform::gbk::fittingPrefix gives for that limit.
std::string cutToGbkBytes(const std::string& utf8, std::size_t maxBytes) {
    std::string gbk = platform::gbk::fromUtf8(utf8);
    if (gbk.size() <= maxBytes) return utf8;
    return platform::gbk::toUtf8(gbk.substr(0, platform::gbk::fittingPrefix(gbk, maxBytes)));
}

constexpr std::size_t kNoticeTextLimit = 39;  // GBK bytes: a 30-byte nickname and the suffix

}  // namespace

std::vector<std::uint8_t> BuildStatePayload(const UserRecord& own, std::string_view presence, bool audio,
                                            bool video) {
    UserRecord copy = own;
    // The field holds 20 bytes of GBK; a longer text loses whole characters, never half of one.
    copy.presence = cutToGbkBytes(std::string(presence), 20);
    copy.audio = audio ? kFlagYes : kFlagNo;
    copy.video = video ? kFlagYes : kFlagNo;
    ToWireTexts(copy);
    for (std::size_t i = 0; i < 21; ++i) copy.raw[UserRecord::kUnusedTextAt + i] = 0;
    return EncodePayload(CMD_STATE, MakeStateEntry(copy));
}

void HandlePresenceChange(PresenceContext& c, const UserRecord& received) {
    UserRecord* user = c.lists->user(received.userId);
    if (!user) return;
    // Read before the locked update below, because the offline notice names the old nickname and
    // `changed` receives the old presence.
    std::string oldPresence = user->presence;
    std::string oldNickname = user->nickname;
    bool isOwn = user == c.lists->OwnRecord();

    // A disconnect ends the user's file transfers, audio and video sessions and peer link before
    // the record changes, calling each hook only when it is set.
    if (SamePresence(received.presence, kPresenceDisconnected)) {
        const auto& h = c.hooks;
        for (auto* hook : {&h.endFileTransfers, &h.endAudioSessions, &h.endVideoSessions, &h.freePeerLink})
            if (*hook) (*hook)(user->userId);
    }

    bool wasOffline = IsOfflinePresence(oldPresence);
    bool nowOffline = IsOfflinePresence(received.presence);
    bool noticeShown = false;
    // Without a clock or login tick this stays 0, which never exceeds the 10000 ms quiet time, so
    // no notice is shown; a login 3000 ms ago is also still quiet.
    std::uint32_t sinceLogin = c.clock && c.loginTick ? platform::tickElapsed(c.loginTick(), c.clock->tickMs()) : 0;
    bool quiet = c.dontSeeConnect && c.dontSeeConnect();
    // Only a crossing between offline and online is announced: 离开 to 忙碌 shows nothing, 联机 to 断开
    // shows the offline notice, and the own record never shows one.
    if (!isOwn && sinceLogin > kNoticeQuietAfterLoginMs && !quiet && wasOffline != nowOffline && c.ui) {
        if (nowOffline) {
            c.ui->playSound((c.soundFolder / kOfflineSoundFile).string());
            // Only the offline text is cut to 39 GBK bytes; the online text is passed whole.
            c.ui->notice(std::string(kSystemInfoTitle),
                         cutToGbkBytes(oldNickname + std::string(kJustWentOffline), kNoticeTextLimit));
        } else {
            c.ui->playSound((c.soundFolder / kOnlineSoundFile).string());
            c.ui->notice(std::string(kSystemInfoTitle), received.nickname + std::string(kJustCameOnline));
        }
        noticeShown = true;
    }

    {
        std::lock_guard lock(c.lists->users().mutex());
        user->presence = received.presence;
        user->audio = received.audio;
        user->video = received.video;
        user->nickname = received.nickname;
        user->sex = received.sex;
        user->shortNumber = received.shortNumber;
        user->presenceByte = received.presenceByte;
        user->birthDate = received.birthDate;
        user->presenceValue = received.presenceValue;
        user->balance = received.balance;
    }

    // A user who moves between online and offline changes place in its group, whether or not a
    // notice was shown.
    if ((noticeShown || wasOffline != nowOffline) && c.rebuildTree) c.rebuildTree();
    if (c.refreshUserNode) c.refreshUserNode(user->userId);
    if (isOwn && c.refreshOwnDisplay) c.refreshOwnDisplay();
    if (c.refreshChatParticipants) c.refreshChatParticipants();
    if (c.changed) c.changed(*user, oldPresence);
}

// 12345 hundredths gives 当前余额(元):123.45.
std::string BalanceText(std::int32_t hundredths) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "当前余额(元):%.2f", hundredths / 100.0);
    return buf;
}

OwnDisplay MakeOwnDisplay(const UserRecord* own, std::string_view title,
                          const std::function<bool(const std::string&)>& fits) {
    OwnDisplay d;
    if (!own) {
        d.label = std::string(kNotLoggedInLabel);
        d.trayHint = std::string(title) + " -- " + std::string(kNotLoggedInLabel);
        d.trayPicture = 0;
        return d;
    }
    std::string state = "（" + own->presence + "）";
    d.trayHint = std::string(title) + " -- " + own->nickname + state;
    d.trayPicture = TrayPictureOf(own->presence);
    if (const PresenceInfo* row = FindPresence(own->presence)) d.checkedItem = std::string(row->mainMenuItem);
    else d.checkedItem = std::string(kOtherPresenceItem);
    d.balance = BalanceText(own->balance);

    d.label = own->nickname + state;
    // Without a fits test, or when the full label fits, the nickname is kept whole.
    if (!fits || fits(d.label)) return d;
    std::string gbk = platform::gbk::fromUtf8(own->nickname);
    // Each pass drops at least one more GBK byte: a 6-byte nickname is tried with limits of 5, 4,
    // ... 0 bytes, and when none fits, the label keeps the last try, made with the 0-byte limit.
    for (std::size_t keep = gbk.size(); keep-- > 0;) {
        std::string shortened = platform::gbk::toUtf8(gbk.substr(0, platform::gbk::fittingPrefix(gbk, keep)));
        d.label = shortened + " ...（" + own->presence + "）";
        if (fits(d.label)) break;
    }
    return d;
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    // Counts every byte that is not a continuation byte 10xxxxxx; 联机 is 6 bytes and 2 characters.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool InputBoxModel::type(std::string_view newText) {
    if (maxLength && Utf8Length(newText) > maxLength) return false;
    text = std::string(newText);
    return true;
}

InputBoxModel OtherPresenceInputBox() { return InputBoxModel{"输入", "您要将当前的状态更改为：", "", 20}; }

// Empty when the box was cancelled or holds only spaces and tabs; otherwise the text with those
// trimmed from both ends.
std::string PresenceFromInputBox(bool accepted, const InputBoxModel& box) {
    if (!accepted) return {};
    auto first = box.text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = box.text.find_last_not_of(" \t");
    return box.text.substr(first, last - first + 1);
}

}  // namespace orvane
