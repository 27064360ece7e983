/*
 * Computes the main window's rectangles as pure values. Stored bounds are parsed over a default
 * placement. The docking watch and the hide timer hide the window at the top or right screen edge,
 * and the tray restore brings it back.
 */
#include "client/core/window_placement.h"

#include <algorithm>
#include <charconv>

namespace orvane {
namespace {

// Only blanks and tabs are trimmed. Any other trailing text, or a leading '+', makes the value
// absent, so the default stays.
std::optional<int> number(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    auto last = text.find_last_not_of(" \t");
    int value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

bool dockedTop(const WindowBounds& b) { return b.top <= 3; }
bool dockedRight(const WindowBounds& b, int screenWidth) { return b.right() >= screenWidth; }

}  // namespace

WindowBounds DefaultPlacement(const WorkArea& area) {
    WindowBounds b;
    b.width = kDefaultWindowWidth;
    // For example, a 1920×1040 area gives height 694, top 173 and left 1680.
    b.height = area.height - area.height / 3;
    b.left = area.left + area.width - b.width;
    b.top = area.top + (area.height - b.height) / 2;
    return b;
}

WindowBounds ApplyStoredBounds(WindowBounds b, const std::string& left, const std::string& top,
                               const std::string& width, const std::string& height) {
    if (auto v = number(left)) b.left = *v;
    if (auto v = number(top)) b.top = *v;
    if (auto v = number(width)) b.width = *v;
    if (auto v = number(height)) b.height = *v;
    return b;
}

WindowBounds ConstrainResize(WindowBounds b) {
    b.width = std::max(b.width, kMinWindowWidth);
    b.height = kWindowHeight;
    return b;
}

DockWatch WatchDocking(const WindowBounds& b, int screenWidth, bool cursorOverWindow) {
    DockWatch watch;
    bool top = dockedTop(b);
    bool right = dockedRight(b, screenWidth);
    if (!top && !right) return watch;
    if (!cursorOverWindow) {
        watch.startHideTimer = true;
        return watch;
    }
    watch.stopHideTimer = true;
    WindowBounds shown = b;
    if (top) shown.top = 0;
    if (right) shown.left = screenWidth - b.width;
    watch.show = shown;
    return watch;
}

// A window below the top band must be within 20 px of the right edge to hide. It then keeps 4 px
// on screen. Otherwise it slides up leaving 3 px, and a window overhanging the right edge is
// pulled 21 px inside.
std::optional<WindowBounds> HideDocked(const WindowBounds& b, int screenWidth) {
    WindowBounds hidden = b;
    if (b.top > 20) {
        if (b.right() < screenWidth - 20) return std::nullopt;
        hidden.left = screenWidth - 4;
        return hidden;
    }
    hidden.top = 3 - b.height;
    if (b.right() > screenWidth) hidden.left = screenWidth - b.width - 21;
    return hidden;
}

WindowBounds RestoreFromTray(const WindowBounds& b, int screenWidth) {
    WindowBounds shown = b;
    // This undoes a top hide (a negative top) and a right overhang, each with a 21 px margin.
    if (b.top < 0) shown.top = 21;
    if (b.right() > screenWidth) shown.left = screenWidth - b.width - 21;
    return shown;
}

}  // namespace orvane
