#pragma once
// Invitations into another user's meeting room (event 9, from the server link or a peer datagram):
// the question to the user, and on acceptance either the running meeting-room program brought
// forward or the program started to visit the inviter's room. Main thread; the status answer is
// awaited for at most two seconds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/session/meeting_room.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kMeetingInviteQuestion = "[%s]邀请您进入他的会客厅,您是否接受?";
inline constexpr std::string_view kMeetingInviteCaption = "Orvane";
inline constexpr std::string_view kMeetingRoomBusy =
    "已经有一个会客厅程序在运行,请先关闭原来的会客厅程序,然后再试!";
inline constexpr std::string_view kMeetingProgramMissing =
    "找不到会客厅程序[%s],请在 lumafon.ini 的 [meeting] 节中用 Program= 指定它。";
inline constexpr std::string_view kMeetingProgramFailed = "会客厅程序[%s]未能启动。";
inline constexpr std::string_view kLineListNotWritten = "无法写入会客厅的线路文件[%s]。";

struct MeetingInviteContext {
    platform::Ui* ui = nullptr;
    // The user number of a listed user; none for a user who is not in the lists.
    std::function<std::optional<std::string>(std::int32_t userId)> listedUserNumber;
    std::int32_t ownId = 0;
    std::string ownNumber;
    std::string password;
    std::string serverHost;
    std::filesystem::path programFolder;     // lumafon.ini and a program shipped with the client
    std::filesystem::path executableFolder;  // beside the client's executable
    std::filesystem::path workFolder;        // the line list file, and the program's current folder
    // The main window comes forward (shown, focused, raised) before the question.
    std::function<void(const std::string& inviterNumber)> invitationShown;
    MeetingRoomWindow* window = nullptr;
};

enum class MeetingInviteOutcome {
    Ignored,         // not for this user, from himself, or from a user who is not listed
    Declined,
    BroughtForward,  // the own user's visiting program already ran
    OtherRunning,    // a program for another user or purpose runs: the user was told, it came forward
    Started,
    NotStarted,      // program missing, not startable or the line list not written: the user was told
};

MeetingInviteOutcome HandleMeetingInvite(std::span<const std::uint8_t> data, const MeetingInviteContext& context);

}  // namespace orvane
