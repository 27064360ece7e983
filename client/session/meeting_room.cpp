/*
 * Gathers what the client needs to use the separate meeting-room program. LoadMeetingRoomSettings
 * reads the program name and status port from the deployment ini. AskWhoRuns and RunsFor ask that
 * port over loopback UDP whether the program already runs, and for which purpose and number.
 * WriteLineList writes the server file the program reads, FindMeetingProgram resolves its
 * executable, and VisitParameters builds its command line. OpenMeetingRoomWindow returns an X11
 * window finder when a display opens, and otherwise one that never finds a window, so callers
 * treat both alike through MeetingRoomWindow.
 */
#include "client/session/meeting_room.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ini_file.h"
#include "platform/text.h"
#include "protocol/message_key.h"

#ifdef LUMAFON_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace orvane {

namespace fs = std::filesystem;

// Each key overrides its default only when it is usable. A blank Program keeps the default name.
// StatusPort must be a whole decimal number from 1 to 65535, so "8901" gives 8901, while "8901x",
// "0" or "70000" leave the default port.
MeetingRoomSettings LoadMeetingRoomSettings(const fs::path& programFolder) {
    const auto ini = platform::IniFile::load(programFolder / kDeploymentIniName);
    MeetingRoomSettings settings;
    std::string program = platform::TrimBlanks(ini.value("meeting", "Program"));
    if (!program.empty()) settings.program = program;
    std::string port = platform::TrimBlanks(ini.value("meeting", "StatusPort"));
    if (!port.empty()) {
        char* end = nullptr;
        long value = std::strtol(port.c_str(), &end, 10);
        if (end && *end == '\0' && value > 0 && value < 65536) settings.statusPort = static_cast<int>(value);
    }
    return settings;
}

// The datagram is returned as received, so an empty reply gives an empty string rather than none.
// A socket, connect or send failure, a timeout, or a failed receive all give none.
std::optional<std::string> AskWhoRuns(int statusPort, std::chrono::milliseconds wait) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(statusPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> answer;
    // Connected, so a port nobody listens on is reported at once instead of after the whole wait.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && ::send(fd, "WHO", 3, 0) == 3) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        // A poll interrupted by a signal is restarted with the full wait again, so the total time
        // can run past wait.
        do ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            char buffer[2048];
            // One byte of the buffer is held back, so at most 2047 bytes are kept and a longer
            // datagram is cut off.
            ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
            if (n >= 0) answer = std::string(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// The second character is not checked. With purpose '1' and number "12345", the answer "1 12345"
// matches, "2 12345" does not, and "1" alone fails the length check.
bool RunsFor(const std::optional<std::string>& answer, char purpose, std::string_view ownNumber) {
    if (!answer || answer->size() < 2 || answer->front() != purpose) return false;
    return std::string_view(*answer).substr(2) == ownNumber;
}

// Built on an empty IniFile, so only these keys go into the saved file: one line at index 0, and
// SERVER_LINE_NO selecting that line.
bool WriteLineList(const fs::path& folder, const std::string& serverHost) {
    platform::IniFile ini;
    ini.set("SYSTEM", "SERVER_LINE_0", "默认线路");
    ini.set("SYSTEM", "SERVER_IP_0", serverHost);
    ini.set("SYSTEM", "SERVER_PORT_0", std::to_string(kMeetingServerPort));
    ini.set("SYSTEM", "SERVER_LINE_NO", "0");
    return ini.save(folder / kLineListFile);
}

namespace {

// True only for a regular file this process may execute; a filesystem error reported through ec
// counts as false.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// An empty name finds nothing. A name with a slash is used as given, with relative ones placed
// under programFolder, so "bin/Salonix" becomes programFolder/bin/Salonix. No search follows if
// that file is not executable.
fs::path FindMeetingProgram(const std::string& name, const fs::path& programFolder, const fs::path& executableFolder) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        fs::path path(name);
        if (path.is_relative()) path = programFolder / path;
        return isExecutableFile(path) ? path : fs::path();
    }
    // An empty folder argument is skipped rather than joined into a bare relative name.
    for (const fs::path& folder : {programFolder, executableFolder})
        if (!folder.empty() && isExecutableFile(folder / name)) return folder / name;
    const char* searchPath = std::getenv("PATH");
    // An unset PATH is treated as empty, which ends the search at once.
    std::string_view rest = searchPath ? searchPath : "";
    while (!rest.empty()) {
        // Splits on colons, so "/usr/bin::/bin" checks /usr/bin and then /bin. The last entry has
        // no colon, so npos ends the loop after it.
        std::size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty entry would mean the current folder; it is not searched.
        if (!folder.empty() && isExecutableFile(fs::path(folder) / name)) return fs::path(folder) / name;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

std::vector<std::string> VisitParameters(const std::string& inviterNumber, const std::string& ownNumber,
                                         const std::string& password) {
    // The order is fixed: the mode word first, then the inviter's number, the own number and the
    // password.
    return {"REMOTE", inviterNumber, ownNumber, password};
}

namespace {

// Used when no X11 display can be opened: it reports no window, and raising does nothing.
class NoMeetingRoomWindow final : public MeetingRoomWindow {
public:
    bool exists() override { return false; }
    void bringForward() override {}
};

#ifdef LUMAFON_HAVE_X11
// Looks through the window manager's client list for the caption (_NET_WM_NAME, else WM_NAME).
class X11MeetingRoomWindow final : public MeetingRoomWindow {
public:
    // Takes ownership of the display, which the destructor closes. The four atoms are interned
    // once here and reused by every search.
    explicit X11MeetingRoomWindow(Display* display) : display_(display) {
        clientList_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        wmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        activeWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    }
    ~X11MeetingRoomWindow() override { XCloseDisplay(display_); }

    bool exists() override { return find() != None; }

    // The window is looked up again on each call. Besides mapping and raising it, a
    // _NET_ACTIVE_WINDOW client message is sent to the root window, asking the window manager to
    // activate it.
    void bringForward() override {
        Window w = find();
        if (w == None) return;
        XMapRaised(display_, w);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = activeWindow_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // from a normal program
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Flushes so the requests are sent now rather than waiting for a later call on this
        // display.
        XFlush(display_);
    }

private:
    // Reads up to 4096 entries of the root window's client list. It returns the first window whose
    // caption equals kMeetingWindowCaption, or None when the list is missing, not 32-bit, or has
    // no match. The property data is freed on every path.
    Window find() {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        Window found = None;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), clientList_, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success && data && format == 32) {
            auto* windows = reinterpret_cast<Window*>(data);
            for (unsigned long i = 0; i < count && found == None; ++i)
                if (caption(windows[i]) == kMeetingWindowCaption) found = windows[i];
        }
        if (data) XFree(data);
        return found;
    }

    // Prefers the UTF-8 _NET_WM_NAME, read up to 256 32-bit units. When that is absent or empty,
    // it falls back to the name from XFetchName.
    std::string caption(Window w) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, w, wmName_, 0, 256, False, utf8_, &type, &format, &count, &after, &data) ==
                Success && data && format == 8)
            text.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        if (text.empty()) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) && name) text = name;
            if (name) XFree(name);
        }
        return text;
    }

    Display* display_;
    Atom clientList_, wmName_, utf8_, activeWindow_;
};
#endif

}  // namespace

// DISPLAY must be set and the display must open. Otherwise, or in a build without X11, the finder
// that never finds a window is returned.
std::unique_ptr<MeetingRoomWindow> OpenMeetingRoomWindow() {
#ifdef LUMAFON_HAVE_X11
    if (std::getenv("DISPLAY"))
        if (Display* display = XOpenDisplay(nullptr)) return std::make_unique<X11MeetingRoomWindow>(display);
#endif
    return std::make_unique<NoMeetingRoomWindow>();
}

}  // namespace orvane
