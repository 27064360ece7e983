/*
 * One tick of automatic presence: reads own presence, then idle time and full-screen state from
 * the probe, and sends away, busy or online through the hooks. automatic_ marks a state the client
 * set itself, and only then is online restored.
 */
#include "client/contacts/auto_away.h"

#include "client/contacts/presence_texts.h"

namespace orvane {

void AutoAwayBusy::tick() {
    if (!probe_) return;
    try {
        std::string own = hooks_.ownPresence ? hooks_.ownPresence() : std::string();
        // A missing treeShown hook does not stop the tick.
        if (hooks_.treeShown && !hooks_.treeShown()) return;
        std::optional<std::uint64_t> idle = probe_->idleMs();
        if (idle) {
            // Strictly more than 300000 ms, and away is sent only from online.
            if (*idle > kAutoAwayIdleMs && autoLeave) {
                if (SamePresence(own, kPresenceOnline)) {
                    hooks_.sendPresence(std::string(kPresenceAway));
                    automatic_ = true;
                }
            } else if (automatic_ && SamePresence(own, kPresenceAway)) {
                hooks_.sendPresence(std::string(kPresenceOnline));
                automatic_ = false;
            }
        }
        std::optional<bool> fullScreen = probe_->fullScreenInFront();
        // Busy is checked even when idle time is unknown.
        if (!fullScreen) return;
        bool captureOpen = hooks_.captureWindowOpen && hooks_.captureWindowOpen();
        if (*fullScreen) {
            if (SamePresence(own, kPresenceOnline) && autoBusy && !captureOpen) {
                hooks_.sendPresence(std::string(kPresenceBusy));
                automatic_ = true;
            }
        } else if (automatic_ && SamePresence(own, kPresenceBusy)) {
            hooks_.sendPresence(std::string(kPresenceOnline));
            automatic_ = false;
        }
    } catch (...) {
        // A failing tick changes nothing; the next one tries again.
    }
}

}  // namespace orvane
