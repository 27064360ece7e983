/*
 * These tests pin the main window's geometry functions, each of which turns bounds into new bounds
 * or an optional move, so every case doubles as a worked example. Default placement puts the
 * window against the right edge of a work area, and a resize keeps a minimum width and a fixed
 * height. Docking near the screen's top or right edge hides all but a strip of the window and
 * shows it again under the cursor. Restoring from the tray pulls a hidden window back into view.
 */
#include "client/core/window_placement.h"

#include <gtest/gtest.h>

using namespace orvane;

// Width 240 at x + w − 240, height h − h / 3, centred: for 1040 that gives 694 high, with top
// (1040 − 694) / 2 = 173.
TEST(WindowPlacement, DefaultIsNarrowAgainstTheRightEdge) {
    EXPECT_EQ(DefaultPlacement({0, 0, 1920, 1040}), (WindowBounds{1680, 173, 240, 694}));
    EXPECT_EQ(DefaultPlacement({100, 30, 1000, 601}), (WindowBounds{860, 130, 240, 401}));
}

TEST(WindowPlacement, ResizeKeepsTheMinimumWidthAndFixedHeight) {
    // Width never drops below 264, and height is always 515.
    EXPECT_EQ(ConstrainResize({0, 0, 100, 900}), (WindowBounds{0, 0, 264, 515}));
    EXPECT_EQ(ConstrainResize({5, 6, 400, 200}), (WindowBounds{5, 6, 400, 515}));
}

// A top-docked window hides at y −512, leaving 3 of its 515 pixels showing. A right-docked one
// hides at x 1276, 4 pixels inside the 1280 screen. The corner case, reaching 1364, hides at x 995
// and −512.
TEST(WindowPlacement, DockingAtTheTopAndRightEdges) {
    const int screen = 1280;
    struct Case {
        const char* name;
        WindowBounds bounds;
        bool cursorOver;
        bool startHide, stopHide;
        std::optional<WindowBounds> show;
        std::optional<WindowBounds> hidden;
    } cases[] = {
        {"free window", {400, 200, 264, 515}, false, false, false, std::nullopt, std::nullopt},
        {"top edge, cursor away", {400, 2, 264, 515}, false, true, false, std::nullopt, WindowBounds{400, -512, 264, 515}},
        {"top edge, cursor over", {400, 2, 264, 515}, true, false, true, WindowBounds{400, 0, 264, 515}, WindowBounds{400, -512, 264, 515}},
        {"right edge, cursor away", {1016, 200, 264, 515}, false, true, false, std::nullopt, WindowBounds{1276, 200, 264, 515}},
        {"hidden at the right, cursor over", {1276, 200, 264, 515}, true, false, true, WindowBounds{1016, 200, 264, 515}, WindowBounds{1276, 200, 264, 515}},
        {"top right corner past the edge", {1100, 1, 264, 515}, false, true, false, std::nullopt, WindowBounds{995, -512, 264, 515}},
    };
    for (auto& c : cases) {
        auto watch = WatchDocking(c.bounds, screen, c.cursorOver);
        EXPECT_EQ(watch.startHideTimer, c.startHide) << c.name;
        EXPECT_EQ(watch.stopHideTimer, c.stopHide) << c.name;
        EXPECT_EQ(watch.show, c.show) << c.name;
        EXPECT_EQ(HideDocked(c.bounds, screen), c.hidden) << c.name;
    }
    // Near the right edge but not touching: the hide timer still tucks it away.
    EXPECT_EQ(HideDocked({1000, 200, 264, 515}, screen), (WindowBounds{1276, 200, 264, 515}));
}

TEST(WindowPlacement, OpeningFromTheTrayBringsAHiddenWindowBack) {
    // Top-hidden windows return at y 21 and right-hidden ones at x 995; a window that is not
    // hidden keeps its bounds.
    EXPECT_EQ(RestoreFromTray({400, -512, 264, 515}, 1280), (WindowBounds{400, 21, 264, 515}));
    EXPECT_EQ(RestoreFromTray({1276, 200, 264, 515}, 1280), (WindowBounds{995, 200, 264, 515}));
    EXPECT_EQ(RestoreFromTray({400, 200, 264, 515}, 1280), (WindowBounds{400, 200, 264, 515}));
}
