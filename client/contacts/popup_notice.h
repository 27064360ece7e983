#pragma once
// The pop-up notice ("消息提示") as a model: a small window at the right edge of the work area that
// rises from just below it on its first one-second tick, 15 pixels every 10 ms, closes on a click
// or (when it closes by itself) after its fourth tick, and sinks the same way before it is freed.
// Views draw it at x(), y() with a white-to-interface-colour gradient and a 0x777777 frame.

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kPopupNoticeCaption = "消息提示";
inline constexpr std::uint32_t kPopupGradientLeft = 0xFFFFFF;
inline constexpr std::uint32_t kPopupFrameColour = 0x777777;
inline constexpr int kPopupStepPixels = 15;
inline constexpr int kPopupStepMs = 10;
inline constexpr int kPopupTickMs = 1000;

struct NoticeArea {
    int left = 0, top = 0, width = 1920, height = 1040;  // the desktop's work area
};

class PopupNotice {
public:
    enum class Phase { Waiting, Rising, Shown, Falling, Closed };

    PopupNotice(std::string title, std::string text, bool closesBySelf, NoticeArea area, int width, int height);

    const std::string& title() const { return title_; }
    const std::string& text() const { return text_; }
    Phase phase() const { return phase_; }
    int x() const { return area_.left + area_.width - width_ - 3; }
    int y() const { return y_; }

    // The one-second timer.
    void tick();
    // The 10 ms step while rising or falling.
    void step();
    // A click anywhere on it.
    void click();

private:
    int bottom() const { return area_.top + area_.height; }
    std::string title_, text_;
    bool closesBySelf_;
    NoticeArea area_;
    int width_, height_;
    int y_;
    int ticks_ = 0;
    Phase phase_ = Phase::Waiting;
};

// The open notices; closed ones are freed by prune().
class PopupNotices {
public:
    PopupNotice& open(std::string title, std::string text, bool closesBySelf, NoticeArea area, int width = 200,
                      int height = 110);
    void tick();
    void step();
    void prune();
    const std::list<PopupNotice>& notices() const { return notices_; }

private:
    std::list<PopupNotice> notices_;
};

}  // namespace orvane
