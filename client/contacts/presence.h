#pragma once
// Presence: the contact's change handler (CMD_STATE and CMD_USER_LIST kind 2) with its notices
// and sounds, the own presence message, the own display (label, tray hint and picture, checked menu
// item, balance) and the input box of a typed presence.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/contacts/contact_lists.h"
#include "client/contacts/presence_texts.h"

namespace platform {
class Ui;
class Clock;
}

namespace orvane {

inline constexpr std::string_view kSystemInfoTitle = "系统信息";
inline constexpr std::string_view kJustWentOffline = " 刚刚离线";
inline constexpr std::string_view kJustCameOnline = " 刚刚上线";
inline constexpr std::string_view kNotLoggedInLabel = "未登录";
inline constexpr std::string_view kOnlineSoundFile = "in.wav";
inline constexpr std::string_view kOfflineSoundFile = "out.wav";
// Notices within this time after the own login stay silent (the initial flood of changes).
inline constexpr std::uint32_t kNoticeQuietAfterLoginMs = 10000;

// The CMD_STATE payload for the own presence: a copy of the own record with the new text, the
// device flags as found now and the 21 bytes at record offset 25 zeroed. `own` is in list texts.
std::vector<std::uint8_t> BuildStatePayload(const UserRecord& own, std::string_view presence, bool audio,
                                            bool video);

// What ends when a contact disconnects; the media and peer-link layers fill these in.
struct DisconnectHooks {
    std::function<void(std::int32_t userId)> endFileTransfers;
    std::function<void(std::int32_t userId)> endAudioSessions;
    std::function<void(std::int32_t userId)> endVideoSessions;
    std::function<void(std::int32_t userId)> freePeerLink;
};

// Everything the presence handler needs from its surroundings.
struct PresenceContext {
    ContactLists* lists = nullptr;
    platform::Ui* ui = nullptr;
    const platform::Clock* clock = nullptr;
    std::filesystem::path soundFolder;
    std::function<bool()> dontSeeConnect;       // "DontSeeConnect"
    std::function<std::uint32_t()> loginTick;   // tick of the last successful login
    DisconnectHooks hooks;
    std::function<void()> rebuildTree;
    std::function<void(std::int32_t userId)> refreshUserNode;
    std::function<void()> refreshOwnDisplay;
    std::function<void()> refreshChatParticipants;
    // Every handled change (headless client events, tests): user, old text, new text.
    std::function<void(const UserRecord& user, const std::string& oldPresence)> changed;
};

// The presence change of a user; `received` is in list texts.
void HandlePresenceChange(PresenceContext& context, const UserRecord& received);

// The own presence as the label, tray and menus show it.
struct OwnDisplay {
    std::string label;        // LblMyState
    std::string trayHint;
    int trayPicture = 0;
    std::string checkedItem;  // main-menu item to check; empty for none
    std::string balance;      // "当前余额(元):%.2f"
};

// `fits` tells whether a label text fits the label's width; the nickname is shortened by GBK bytes
// until it does. `applicationTitle` is "Lumafon". `own` null means not logged in.
OwnDisplay MakeOwnDisplay(const UserRecord* own, std::string_view applicationTitle,
                          const std::function<bool(const std::string&)>& fits);

// The balance label's text for a balance in hundredths.
std::string BalanceText(std::int32_t hundredths);

// The input box of "其它(&I)...": caption "输入", prompt "您要将当前的状态更改为：", at most 20
// characters. Returns the presence to send, or empty when nothing is to be sent.
struct InputBoxModel {
    std::string caption;
    std::string prompt;
    std::string text;
    std::size_t maxLength = 0;
    // Takes a typed text when it fits the limit; false leaves the text as it was.
    bool type(std::string_view newText);
};
InputBoxModel OtherPresenceInputBox();
std::string PresenceFromInputBox(bool accepted, const InputBoxModel& box);

// Counts characters of UTF-8 text.
std::size_t Utf8Length(std::string_view text);

}  // namespace orvane
