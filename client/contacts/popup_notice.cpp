/*
 * Moves each notice through Waiting, Rising, Shown, Falling and Closed. tick(), on the one-second
 * timer, starts the rise and, for self-closing notices, the fall. step(), on the 10 ms timer,
 * moves the notice 15 pixels. The std::list keeps references returned by open() valid while other
 * notices are added or pruned.
 */
#include "client/contacts/popup_notice.h"

#include <algorithm>

namespace orvane {

PopupNotice::PopupNotice(std::string title, std::string text, bool closesBySelf, NoticeArea area, int width,
                         int height)
    : title_(std::move(title)),
      text_(std::move(text)),
      closesBySelf_(closesBySelf),
      area_(area),
      width_(width),
      height_(height),
      y_(area.top + area.height + 10) {}

void PopupNotice::tick() {
    if (phase_ == Phase::Closed || phase_ == Phase::Falling) return;
    ++ticks_;
    if (ticks_ == 1 && phase_ == Phase::Waiting) phase_ = Phase::Rising;
    // A self-closing notice starts falling at its fourth tick even if it is still rising.
    if (closesBySelf_ && ticks_ >= 4) phase_ = Phase::Falling;
}

void PopupNotice::step() {
    if (phase_ == Phase::Rising) {
        y_ = std::max(y_ - kPopupStepPixels, bottom() - height_);
        if (y_ == bottom() - height_) phase_ = Phase::Shown;
    } else if (phase_ == Phase::Falling) {
        y_ += kPopupStepPixels;
        if (y_ >= bottom()) phase_ = Phase::Closed;
    }
}

void PopupNotice::click() {
    if (phase_ != Phase::Closed) phase_ = Phase::Falling;
}

PopupNotice& PopupNotices::open(std::string title, std::string text, bool closesBySelf, NoticeArea area, int width,
                                int height) {
    notices_.emplace_back(std::move(title), std::move(text), closesBySelf, area, width, height);
    return notices_.back();
}

void PopupNotices::tick() {
    for (auto& n : notices_) n.tick();
}

void PopupNotices::step() {
    for (auto& n : notices_) n.step();
}

void PopupNotices::prune() {
    notices_.remove_if([](const PopupNotice& n) { return n.phase() == PopupNotice::Phase::Closed; });
}

}  // namespace orvane
