#pragma once
// The presence texts the protocol carries and how each one shows: menu item, tree picture and the
// own tray picture. Presence is compared without regard to letter case.

#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kPresenceOnline = "联机";
inline constexpr std::string_view kPresenceBusy = "忙碌";
inline constexpr std::string_view kPresenceBeRightBack = "马上回来";
inline constexpr std::string_view kPresenceAway = "离开";
inline constexpr std::string_view kPresencePhone = "接听电话";
inline constexpr std::string_view kPresenceLunch = "外出就餐";
inline constexpr std::string_view kPresenceMeeting = "参加会议";
inline constexpr std::string_view kPresenceAppearOffline = "显示为脱机";
inline constexpr std::string_view kPresenceDisconnected = "断开";

// The state menu's items; a typed text is shown by "其它(&I)...".
inline constexpr std::string_view kOtherPresenceItem = "其它(&I)...";

struct PresenceInfo {
    std::string_view text;
    std::string_view mainMenuItem;
    std::string_view stateMenuItem;
    int treePicture;
    int trayPicture;
};

inline constexpr PresenceInfo kPresenceTable[] = {
    {kPresenceOnline, "联机(&O)", "联机(&O)", 2, 1},
    {kPresenceBusy, "忙碌(&B)", "忙碌(&B)", 3, 3},
    {kPresenceBeRightBack, "马上回来(&E)", "马上回来(&E)", 3, 2},
    {kPresenceAway, "离开(&A)", "离开(&A)", 3, 2},
    {kPresencePhone, "接听电话(&P)", "接听电话(&P)", 3, 3},
    {kPresenceLunch, "外出就餐(&L)", "外出就餐(&L)", 3, 2},
    {kPresenceMeeting, "参加会议(&F)", "参加会议(&M)", 3, 3},
    {kPresenceAppearOffline, "显示为脱机(&F)", "显示为脱机(&F)", 3, 4},
    {kPresenceDisconnected, "", "", 3, 0},
};

// The table row of a text, or nullptr for a typed text.
const PresenceInfo* FindPresence(std::string_view text);

bool SamePresence(std::string_view a, std::string_view b);

// "显示为脱机" and "断开" count as offline; every other text as online.
bool IsOfflinePresence(std::string_view presence);

// The tray picture of the own presence (2 for typed texts; 0 when not logged in).
int TrayPictureOf(std::string_view presence);

// What a state menu item sends: its caption trimmed and without the "(&X)" suffix.
std::string PresenceOfMenuItem(std::string_view caption);

}  // namespace orvane
