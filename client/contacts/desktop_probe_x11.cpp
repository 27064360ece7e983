// The desktop probe of X11 sessions: idle time from the screen-saver extension, and whether the
// active window (_NET_ACTIVE_WINDOW) covers the whole screen. Desktop windows
// (_NET_WM_WINDOW_TYPE_DESKTOP) never count as full-screen programs.

#include "client/contacts/auto_away.h"

#ifdef LUMAFON_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace orvane {

#ifdef LUMAFON_HAVE_X11
namespace {

// The probe owns the display it was given and closes it in the destructor.
class X11DesktopProbe final : public DesktopProbe {
public:
    explicit X11DesktopProbe(Display* display) : display_(display) {
        int event, error;
        // Without the screen-saver extension, idleMs reports nothing.
        screenSaver_ = XScreenSaverQueryExtension(display_, &event, &error);
        // The atoms are interned once; with False they are created if the server lacks them.
        activeWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        windowType_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        desktopType_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    }
    ~X11DesktopProbe() override { XCloseDisplay(display_); }

    std::optional<std::uint64_t> idleMs() override {
        if (!screenSaver_) return std::nullopt;
        // A fresh info block is used and freed on each call. If the query fails the result stays
        // empty.
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info) return std::nullopt;
        std::optional<std::uint64_t> result;
        if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info)) result = info->idle;
        XFree(info);
        return result;
    }

    std::optional<bool> fullScreenInFront() override {
        Window root = DefaultRootWindow(display_);
        Window active = windowProperty(root, activeWindow_);
        // No active window counts as "no full-screen program" rather than unknown.
        if (active == None) return false;
        if (isDesktop(active)) return false;
        XWindowAttributes attributes;
        // Unreadable attributes, for example of a window that just closed, give an unknown answer.
        if (!XGetWindowAttributes(display_, active, &attributes)) return std::nullopt;
        int x = 0, y = 0;
        Window child;
        // The window origin is translated to root coordinates, since the attributes give a
        // position relative to the parent.
        XTranslateCoordinates(display_, active, root, 0, 0, &x, &y, &child);
        int width = DisplayWidth(display_, DefaultScreen(display_));
        int height = DisplayHeight(display_, DefaultScreen(display_));
        // Example: on a 1920x1080 screen, a window at (0,0) sized 1920x1080 counts; at (0,30) with
        // height 1050 it does not.
        return x <= 0 && y <= 0 && x + attributes.width >= width && y + attributes.height >= height;
    }

private:
    Window windowProperty(Window w, Atom property) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window result = None;
        // Only a single 32-bit WINDOW value is accepted; anything else leaves None.
        if (XGetWindowProperty(display_, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32)
            result = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return result;
    }

    bool isDesktop(Window w) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bool desktop = false;
        // Up to 16 type atoms are read; the window is a desktop if any of them is the desktop
        // type.
        if (XGetWindowProperty(display_, w, windowType_, 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) desktop = desktop || atoms[i] == desktopType_;
        }
        if (data) XFree(data);
        return desktop;
    }

    Display* display_;
    bool screenSaver_ = false;
    Atom activeWindow_, windowType_, desktopType_;
};

// Returning 0 makes every X error return from the failing call instead of ending the process.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<DesktopProbe> MakeSystemDesktopProbe() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    // A window that closes between two calls must not end the program.
    XSetErrorHandler(ignoreXErrors);
    return std::make_unique<X11DesktopProbe>(display);
}
#else
// Without X11 support no probe exists and callers get nullptr.
std::unique_ptr<DesktopProbe> MakeSystemDesktopProbe() { return nullptr; }
#endif

}  // namespace orvane
