// Offline messages leave the store only once delivered: each is queued on the receiver's
// connection, marked when the connection has written it, and deleted when that connection has
// stayed up for a moment afterwards. A connection that ends first hands its messages back, to the
// receiver's newer connection if there is one, else to his next login. A reset or a crash at any
// moment therefore loses nothing; what comes again is recognised by the client, which keeps the
// ids of the messages it has shown.

#include "protocol/frame.h"
#include "services/lumafon-server/message_hub.h"

namespace lumafon::server {

using namespace orvane;

bool MessageHub::deliverOffline(const PeerPtr& peer, std::size_t budget) {
    const std::int32_t userId = peer->state.userId;
    std::size_t queued = 0;
    for (auto& message : store_.offlineFor(userId)) {
        if (message.payload.empty() || offlineInFlight_.count(message.id)) continue;
        if (queued >= budget) return true;
        queued += message.payload.size();
        offlineInFlight_[message.id] = OfflineDelivery{userId, peer.get(), false, {}};
        peer->sendFrameThen(BuildFrame(message.payload), [this, id = message.id, p = peer.get()](bool written) {
            offlineWritten(id, p, written);
        });
    }
    return false;
}

void MessageHub::offlineWritten(std::int64_t id, const Peer* peer, bool written) {
    std::lock_guard lock(mu_);
    auto it = offlineInFlight_.find(id);
    if (it == offlineInFlight_.end() || it->second.peer != peer) return;  // handed back already
    if (written) {
        it->second.written = true;
        it->second.writtenAt = Clock::now();
        return;
    }
    const std::int32_t userId = it->second.userId;
    offlineInFlight_.erase(it);
    try {
        if (auto p = online(userId); p && p.get() != peer) streamTo(p);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

void MessageHub::settleOffline(Clock::time_point now) {
    for (auto it = offlineInFlight_.begin(); it != offlineInFlight_.end();) {
        const auto& d = it->second;
        if (d.written && now - d.writtenAt >= options_.offlineKeepAfterWrite) {
            store_.removeOffline(it->first);
            it = offlineInFlight_.erase(it);
        } else {
            ++it;
        }
    }
}

void MessageHub::offlineReassigned(const PeerPtr& previous) {
    std::erase_if(offlineInFlight_, [&](const auto& entry) { return entry.second.peer == previous.get(); });
}

void MessageHub::offlinePeerGone(const PeerPtr& peer) {
    bool handedBack = false;
    for (auto it = offlineInFlight_.begin(); it != offlineInFlight_.end();) {
        if (it->second.peer == peer.get()) {
            it = offlineInFlight_.erase(it);
            handedBack = true;
        } else {
            ++it;
        }
    }
    if (!handedBack || !peer->state.loggedIn) return;
    try {
        if (auto p = online(peer->state.userId); p && p != peer) streamTo(p);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

}  // namespace lumafon::server
