#pragma once
// Where the main window goes: the default placement at start, the stored bounds, the size rules and
// the hiding at the top and right screen edges. Pure functions over rectangles; the window layer
// applies the results.

#include <optional>
#include <string>

namespace orvane {

struct WindowBounds {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    bool operator==(const WindowBounds&) const = default;
};

struct WorkArea {
    int left = 0, top = 0, width = 1920, height = 1040;
};

inline constexpr int kDefaultWindowWidth = 240;
inline constexpr int kMinWindowWidth = 264;
inline constexpr int kMinWindowHeight = 510;
inline constexpr int kWindowHeight = 515;

// 240 pixels wide, as tall as the work area minus a third of it, against the right edge, centred
// vertically.
WindowBounds DefaultPlacement(const WorkArea& area);

// The default with each stored value applied that is not blank (and is a number).
WindowBounds ApplyStoredBounds(WindowBounds bounds, const std::string& left, const std::string& top,
                               const std::string& width, const std::string& height);

// Every resize: at least 264 wide; the height is always 515.
WindowBounds ConstrainResize(WindowBounds bounds);

// The watch timer (every 200 ms): when the window touches the top edge or reaches the right screen
// edge it either asks for the hide timer (cursor away) or shows the window fully (cursor over it).
struct DockWatch {
    bool startHideTimer = false;
    bool stopHideTimer = false;
    std::optional<WindowBounds> show;  // new bounds when the window comes out fully
};
DockWatch WatchDocking(const WindowBounds& bounds, int screenWidth, bool cursorOverWindow);

// The hide timer: leaves 4 pixels at the right edge or 3 pixels at the top. Nothing when the
// window is not docked.
std::optional<WindowBounds> HideDocked(const WindowBounds& bounds, int screenWidth);

// Opening from the tray brings a hidden window back into view.
WindowBounds RestoreFromTray(const WindowBounds& bounds, int screenWidth);

}  // namespace orvane
