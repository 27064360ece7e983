#pragma once
// The meeting-room program beside the client (a separate program, not part of the suite): its
// status port on this computer, the line list file it reads its server from, where it is found and
// how it is started, and its window. The client starts it to enter a room it was invited to.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::string_view kMeetingWindowCaption = "Quorlan网络会客厅";
inline constexpr std::string_view kLineListFile = "quorlan.ini";
inline constexpr std::string_view kDefaultMeetingProgram = "Salonix";
inline constexpr int kMeetingStatusPort = 8901;
inline constexpr int kMeetingServerPort = 8900;
inline constexpr std::chrono::milliseconds kWhoRunsWait{2000};
// The purposes of a running meeting-room program, first character of its status answer.
inline constexpr char kMeetingVisiting = '1';
inline constexpr char kMeetingHosting = '2';

// "lumafon.ini" of the program folder, section [meeting]: Program= the program's file name or
// path (default "Salonix"), StatusPort= its status port (default 8901; the program must use the
// same one).
struct MeetingRoomSettings {
    std::string program{kDefaultMeetingProgram};
    int statusPort = kMeetingStatusPort;
};
MeetingRoomSettings LoadMeetingRoomSettings(const std::filesystem::path& programFolder);

// Sends "WHO" to the status port on 127.0.0.1 and returns the one answer that arrives within
// `wait` (at most 2047 bytes); none when nothing answers or the port cannot be used.
std::optional<std::string> AskWhoRuns(int statusPort, std::chrono::milliseconds wait = kWhoRunsWait);

// Whether a status answer says the running program serves `ownNumber` for `purpose`: the first
// character is the purpose's digit and the text from the third character on is the number.
bool RunsFor(const std::optional<std::string>& answer, char purpose, std::string_view ownNumber);

// Writes the line list file into `folder`: section SYSTEM, one line "默认线路" to `serverHost`,
// port 8900. False when it could not be written.
bool WriteLineList(const std::filesystem::path& folder, const std::string& serverHost);

// The program to start: a name holding '/' is a path (relative ones below the program folder); a
// bare name is looked for in the program folder, then beside the client's executable, then on
// PATH. Empty when no executable file is found.
std::filesystem::path FindMeetingProgram(const std::string& name, const std::filesystem::path& programFolder,
                                         const std::filesystem::path& executableFolder);

// The parameters the program is started with to visit the inviter's room.
std::vector<std::string> VisitParameters(const std::string& inviterNumber, const std::string& ownNumber,
                                         const std::string& password);

// The running meeting-room program's window. Under X11 it is found by its caption and brought
// forward; without X11 (Wayland, no display) it is never found, the status port alone tells that
// the program runs, and raising it is left to the desktop, which lets no other program do that.
class MeetingRoomWindow {
public:
    virtual ~MeetingRoomWindow() = default;
    virtual bool exists() = 0;
    virtual void bringForward() = 0;
};

// The X11 window search when a display can be opened, else one that finds nothing.
std::unique_ptr<MeetingRoomWindow> OpenMeetingRoomWindow();

}  // namespace orvane
