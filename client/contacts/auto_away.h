#pragma once
// Automatic away and busy: "离开" after five idle minutes, "忙碌" while a full-screen program is in
// front, and back to "联机" only from a state the client set itself. Idle time and the full-screen
// test come from a platform probe; without one the feature stays inactive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

inline constexpr std::uint32_t kAutoAwayTickMs = 1000;
inline constexpr std::uint64_t kAutoAwayIdleMs = 300000;
inline constexpr const char* kAutoLeaveItem = "若 5 分钟内没有动作，显示为“离开”(&V)";
inline constexpr const char* kAutoBusyItem = "若正在运行全屏程序，显示为“忙碌”(&S)";

class DesktopProbe {
public:
    virtual ~DesktopProbe() = default;
    // Milliseconds since the last keyboard or mouse input; none when the desktop cannot tell.
    virtual std::optional<std::uint64_t> idleMs() = 0;
    // True when the window in front covers the whole screen and is not the desktop itself; none
    // when the desktop cannot tell.
    virtual std::optional<bool> fullScreenInFront() = 0;
};

// The X11 probe when a display is reachable and the screen-saver extension is there; else null.
std::unique_ptr<DesktopProbe> MakeSystemDesktopProbe();

class AutoAwayBusy {
public:
    struct Hooks {
        std::function<std::string()> ownPresence;
        std::function<void(const std::string&)> sendPresence;
        std::function<bool()> treeShown;
        std::function<bool()> captureWindowOpen;
    };

    AutoAwayBusy(DesktopProbe* probe, Hooks hooks) : probe_(probe), hooks_(std::move(hooks)) {}

    bool autoLeave = true;  // the two menu checks ("AutoLeave", "AutoBusy")
    bool autoBusy = true;

    // True while the timer should run: a probe exists and either check is on.
    bool active() const { return probe_ && (autoLeave || autoBusy); }
    // Starts over with zero idle time and no automatic state (login, checking an item).
    void reset() { automatic_ = false; }
    bool automatic() const { return automatic_; }
    // One 1000 ms tick. Errors of the probe count as "cannot tell".
    void tick();

private:
    DesktopProbe* probe_;
    Hooks hooks_;
    bool automatic_ = false;
};

}  // namespace orvane
