/*
 * Keeps a queue of tray alerts (chat window keys, plus empty entries for system messages) and
 * drives the cycling tray picture from its first entry. Adding an entry starts cycling only when
 * it becomes the first entry. Removals and opening from the tray restart cycling when the first
 * entry changed, and stop it and restore the presence icon when the queue empties.
 */
#include "client/core/alert_queue.h"

#include <algorithm>

namespace orvane {

bool AlertQueue::queued(ChatWindowKey key) const {
    return std::any_of(entries_.begin(), entries_.end(), [key](auto& e) { return e && *e == key; });
}

void AlertQueue::chatWhileHidden(ChatWindowKey key) {
    if (queued(key)) return;
    entries_.push_back(key);
    // Only a new first entry restarts cycling; with others ahead of it, the front entry and its
    // picture set stay as they are.
    if (entries_.size() == 1) restartCycling();
}

void AlertQueue::systemMessage(bool dontPlaySound, const std::string& soundPath) {
    // System messages are not deduplicated: each one gets its own entry.
    entries_.push_back(std::nullopt);
    if (!dontPlaySound) ui_.playSound(soundPath);
    if (entries_.size() == 1) restartCycling();
}

void AlertQueue::openFromTray() {
    if (entries_.empty()) {
        host_.showMainWindowFromTray();
        ui_.flash();
        return;
    }
    auto first = entries_.front();
    entries_.pop_front();
    if (entries_.empty()) {
        stopCycling();
        host_.showPresenceIcon();
    } else {
        restartCycling();
    }
    if (first)
        host_.showChatWindow(*first);
    else
        host_.openPendingSystemMessage();
}

void AlertQueue::removeChat(ChatWindowKey key) {
    bool wasFirst = !entries_.empty() && entries_.front() == key;
    std::erase_if(entries_, [key](auto& e) { return e && *e == key; });
    afterRemoval(wasFirst);
}

bool AlertQueue::takeSystemMessage() {
    auto it = std::find_if(entries_.begin(), entries_.end(), [](auto& e) { return !e.has_value(); });
    if (it == entries_.end()) return false;
    bool wasFirst = it == entries_.begin();
    entries_.erase(it);
    afterRemoval(wasFirst);
    return true;
}

void AlertQueue::afterRemoval(bool wasFirst) {
    if (entries_.empty()) {
        if (cycling()) {
            stopCycling();
            host_.showPresenceIcon();
        }
    } else if (wasFirst) {
        restartCycling();
    }
}

void AlertQueue::clear() {
    entries_.clear();
    stopCycling();
}

void AlertQueue::restartCycling() {
    stopCycling();
    picture_ = 0;
    // The first picture shows at once; the repeating timer then alternates through the set, since
    // picture_ wraps by the set's size.
    showNextPicture();
    timer_ = loop_.startTimer(kTrayCycleInterval, true, [this] { showNextPicture(); });
}

void AlertQueue::stopCycling() {
    if (timer_) loop_.stopTimer(*timer_);
    timer_.reset();
}

void AlertQueue::showNextPicture() {
    if (entries_.empty()) return;
    const auto& set = entries_.front() ? kChatAlertPictures : kSystemAlertPictures;
    ui_.setTrayPicture(std::string(set[picture_ % std::size(set)]));
    ++picture_;
}

}  // namespace orvane
