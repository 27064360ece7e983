// The hub as one node of several: what it tells the other nodes and what it does with what they
// tell it (cluster_link.h).

#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "services/lumafon-server/message_hub.h"

namespace lumafon::server {

using namespace orvane;

namespace {
// How long records for a user who left this node still come here.
constexpr auto kUnfollowDelay = std::chrono::seconds(5);
// Heartbeats, and how long a node may stay silent before it is taken for gone.
constexpr auto kHeartbeatInterval = std::chrono::seconds(2);
constexpr auto kNodeSilence = std::chrono::seconds(8);
}  // namespace

void MessageHub::attachCluster(ClusterLink* link) {
    std::lock_guard lock(mu_);
    cluster_ = link;
    if (!link) clusterUp_ = false;
}

std::optional<MessageHub::Presence> MessageHub::presenceOf(std::int32_t userId) const {
    if (auto p = online(userId)) return Presence{p->state.presence, p->state.audio, p->state.video};
    if (auto it = remote_.find(userId); it != remote_.end()) return it->second.presence;
    return std::nullopt;
}

bool MessageHub::servedElsewhere(std::int32_t userId) const { return clusterUp_ && remote_.count(userId); }

void MessageHub::publishPresence(std::int32_t userId, bool login) {
    if (!cluster_) return;
    ClusterPresence p;
    p.node = cluster_->node();
    p.userId = userId;
    p.login = login;
    if (auto peer = online(userId)) {
        p.online = true;
        p.presence = peer->state.presence;
        p.audio = peer->state.audio;
        p.video = peer->state.video;
        p.member = peer->state.member;
    }
    cluster_->publishPresence(p);
}

void MessageHub::publishRecord(std::int32_t receiverId, ClusterRecord::Kind kind, std::int32_t senderId,
                               std::vector<std::uint8_t> payload) {
    cluster_->publishRecord(receiverId, ClusterRecord{kind, senderId, std::move(payload)});
}

void MessageHub::notify(std::int32_t userId, const std::vector<std::uint8_t>& payload) {
    if (auto p = online(userId)) send(p, payload[0], payload);
    else if (servedElsewhere(userId)) publishRecord(userId, ClusterRecord::Kind::Notify, 0, payload);
}

bool MessageHub::keepOffline(std::int32_t receiverId, const std::vector<std::uint8_t>& payload) {
    if (!store_.storeOffline(receiverId, payload)) return false;
    // He may have logged in on a node this one has not heard from yet: that node hands it to him.
    if (cluster_ && clusterUp_) publishRecord(receiverId, ClusterRecord::Kind::Stored, 0, {});
    return true;
}

void MessageHub::unfollowLater(std::int32_t userId) {
    if (cluster_) unfollowAt_[userId] = Clock::now() + kUnfollowDelay;
}

void MessageHub::settleUnfollows(Clock::time_point now) {
    for (auto it = unfollowAt_.begin(); it != unfollowAt_.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        if (cluster_ && !online(it->first)) cluster_->unfollow(it->first);
        it = unfollowAt_.erase(it);
    }
}

void MessageHub::clusterPresence(const ClusterPresence& p) {
    std::lock_guard lock(mu_);
    if (!cluster_ || p.node == cluster_->node()) return;
    heard(p.node);
    try {
        if (p.login) {
            // He logged in on another node: his session here ends, as a second login does on one node.
            if (auto previous = online(p.userId)) {
                previous->state.replaced = true;
                previous->close("the account logged in elsewhere");
                pendingLists_.erase(previous.get());
                offlineReassigned(previous);
                online_.erase(p.userId);
                ties_.forget(p.userId);
                unfollowLater(p.userId);
                log(previous->describe() + " user " + previous->state.number + " replaced by a login on another node");
            }
        }
        if (online(p.userId)) return;  // news older than his login here
        if (p.online) {
            remote_[p.userId] = RemoteUser{p.node, Presence{p.presence, p.audio, p.video}, p.member};
        } else {
            auto it = remote_.find(p.userId);
            // Only the node that serves him says he has gone.
            if (it == remote_.end() || it->second.node != p.node) return;
            remote_.erase(it);
        }
        if (auto account = store_.findById(p.userId)) broadcastLocally(*account, false);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

void MessageHub::clusterRecord(std::int32_t receiverId, const ClusterRecord& r) {
    std::lock_guard lock(mu_);
    try {
        if (r.kind == ClusterRecord::Kind::Stored) {
            // A login still sending its lists reaches the waiting messages after them anyway.
            if (auto p = online(receiverId); p && !pendingLists_.count(p.get())) streamTo(p);
            return;
        }
        if (auto p = online(receiverId)) {
            if (r.kind == ClusterRecord::Kind::Relay) {
                p->sendFrame(BuildFrame(r.payload));
                ties_.relayed(r.senderId, receiverId, r.payload);
            } else {
                send(p, r.payload[0], r.payload);
            }
            return;
        }
        // He has moved on to another node, which has the record too.
        if (remote_.count(receiverId)) return;
        // He has gone offline: a chat or a server message waits for his next login.
        const bool keep = r.kind == ClusterRecord::Kind::Deliver ||
                          (r.kind == ClusterRecord::Kind::Relay && r.payload[0] == CMD_CHAT);
        if (keep && store_.findById(receiverId) && !keepOffline(receiverId, r.payload))
            log("offline queue of user id " + std::to_string(receiverId) + " is full");
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

void MessageHub::clusterSync(const std::string& node) {
    std::lock_guard lock(mu_);
    if (!cluster_) return;
    nodes_[node] = Clock::now();
    log("node " + node + " joined: announcing this node's users");
    announceAndCatchUp();
}

void MessageHub::clusterHeartbeat(const std::string& node) {
    std::lock_guard lock(mu_);
    if (!cluster_ || !clusterUp_) return;
    heard(node);
}

void MessageHub::heard(const std::string& node) {
    auto [it, fresh] = nodes_.try_emplace(node, Clock::now());
    it->second = Clock::now();
    if (!fresh || !clusterUp_) return;
    // A node not known here (new, or back after it was taken for gone): every node announces its
    // users again and hands them what the store kept meanwhile.
    cluster_->publishSync();
    announceAndCatchUp();
}

void MessageHub::checkNodes(Clock::time_point now) {
    if (!cluster_ || !clusterUp_) return;
    if (now - lastHeartbeat_ >= kHeartbeatInterval) {
        cluster_->publishHeartbeat();
        lastHeartbeat_ = now;
    }
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (now - it->second < kNodeSilence) {
            ++it;
            continue;
        }
        const std::string node = it->first;
        it = nodes_.erase(it);
        log("node " + node + " silent: its users show as disconnected here");
        std::vector<std::int32_t> gone;
        for (const auto& [id, user] : remote_)
            if (user.node == node) gone.push_back(id);
        try {
            for (auto id : gone) {
                remote_.erase(id);
                if (auto account = store_.findById(id)) broadcastLocally(*account, false);
            }
        } catch (const std::exception& e) {
            log(std::string("store error: ") + e.what());
        }
    }
}

void MessageHub::clusterUp() {
    std::lock_guard lock(mu_);
    if (!cluster_) return;
    clusterUp_ = true;
    cluster_->publishSync();
    announceAndCatchUp();
}

void MessageHub::clusterDown() {
    std::lock_guard lock(mu_);
    clusterUp_ = false;
    nodes_.clear();
    // The other nodes' users cannot be reached now: they show as disconnected here, and what is
    // sent to them waits in the store until the link returns.
    auto gone = std::move(remote_);
    remote_.clear();
    try {
        for (const auto& [id, user] : gone)
            if (auto account = store_.findById(id)) broadcastLocally(*account, false);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

void MessageHub::announceAndCatchUp() {
    for (const auto& [id, peer] : online_) {
        cluster_->follow(id);
        publishPresence(id, false);
    }
    // What the store kept for this node's users while the nodes could not reach each other.
    for (const auto& [id, peer] : online_) {
        try {
            if (!pendingLists_.count(peer.get())) streamTo(peer);
        } catch (const std::exception& e) {
            log(std::string("store error: ") + e.what());
        }
    }
}

}  // namespace lumafon::server
