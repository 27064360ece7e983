#include "services/lumafon-server/nats_link.h"

#include <nats/nats.h>

#include <cstdlib>
#include <stdexcept>

#include "services/common/password_vault.h"

namespace lumafon::server {

namespace {

constexpr const char* kPresenceSubject = "lumafon.presence";
constexpr const char* kLoginSubject = "lumafon.login";
constexpr const char* kSyncSubject = "lumafon.sync";
constexpr const char* kNodeSubject = "lumafon.node";
constexpr const char* kUserPrefix = "lumafon.user.";

std::string userSubject(std::int32_t userId) { return kUserPrefix + std::to_string(userId); }

// A name for this node that no other node has: random, 16 hexadecimal digits.
std::string newNodeName() {
    std::uint8_t random[8];
    FillRandom(random, sizeof random);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : random) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

void check(natsStatus s, const char* what) {
    if (s != NATS_OK) throw std::runtime_error(std::string("NATS: ") + what + ": " + natsStatus_GetText(s));
}

}  // namespace

NatsLink::NatsLink(std::string url, ClusterEvents& events, Log log)
    : url_(std::move(url)), node_(newNodeName()), events_(events), log_(std::move(log)) {}

NatsLink::~NatsLink() {
    closing_ = true;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, sub] : follows_) natsSubscription_Destroy(sub);
        follows_.clear();
    }
    for (auto* sub : shared_) natsSubscription_Destroy(sub);
    if (conn_) {
        natsConnection_Close(conn_);
        natsConnection_Destroy(conn_);
    }
    natsOptions_Destroy(options_);
    // Waits for the library's threads, so no callback runs into a link that is gone.
    nats_CloseAndWait(5000);
}

void NatsLink::start() {
    // One delivery thread: the hub takes one record at a time anyway, and one thread keeps what
    // another node published in its order across subjects (a login before the logout after it).
    check(nats_SetMessageDeliveryPoolSize(1), "delivery pool");
    check(natsOptions_Create(&options_), "options");
    check(natsOptions_SetURL(options_, url_.c_str()), "server URL");
    // One pool of delivery threads instead of a thread for each user's subscription.
    check(natsOptions_UseGlobalMessageDelivery(options_, true), "global delivery");
    // A node does not hear its own announcements.
    check(natsOptions_SetNoEcho(options_, true), "no echo");
    check(natsOptions_SetMaxReconnect(options_, -1), "reconnection");
    check(natsOptions_SetReconnectWait(options_, 250), "reconnection wait");
    // A dead link is noticed within a few seconds.
    check(natsOptions_SetPingInterval(options_, 2000), "ping interval");
    check(natsOptions_SetMaxPingsOut(options_, 2), "pings");
    check(natsOptions_SetDisconnectedCB(options_, &NatsLink::onDisconnected, this), "disconnection handler");
    check(natsOptions_SetReconnectedCB(options_, &NatsLink::onConnected, this), "reconnection handler");
    check(natsOptions_SetRetryOnFailedConnect(options_, true, &NatsLink::onConnected, this), "retry");
    const natsStatus s = natsConnection_Connect(&conn_, options_);
    if (s != NATS_OK && s != NATS_NOT_YET_CONNECTED) check(s, ("cannot connect to " + url_).c_str());
    for (const char* subject : {kPresenceSubject, kLoginSubject, kSyncSubject, kNodeSubject}) shared_.push_back(subscribe(subject));
    if (s == NATS_OK) {
        // The subscriptions are in place on the NATS server before this node serves anyone.
        natsConnection_FlushTimeout(conn_, 5000);
        if (log_) log_("connected to NATS at " + url_ + " as node " + node_);
        events_.clusterUp();
    } else if (log_) {
        log_("NATS at " + url_ + " is not there yet: serving this node's users only until it is");
    }
}

__natsSubscription* NatsLink::subscribe(const std::string& subject) {
    natsSubscription* sub = nullptr;
    check(natsConnection_Subscribe(&sub, conn_, subject.c_str(), &NatsLink::onMessage, this), "subscribe");
    return sub;
}

void NatsLink::publish(const std::string& subject, const std::vector<std::uint8_t>& data) {
    // While the connection is down the library buffers what is published; past its buffer the
    // message is lost, which the hub's catching up makes good for what the store holds.
    natsConnection_Publish(conn_, subject.c_str(), data.data(), static_cast<int>(data.size()));
}

void NatsLink::publishPresence(const ClusterPresence& presence) {
    publish(presence.login ? kLoginSubject : kPresenceSubject, presence.encode());
}

void NatsLink::publishRecord(std::int32_t receiverId, const ClusterRecord& record) {
    publish(userSubject(receiverId), record.encode());
}

void NatsLink::publishSync() { publish(kSyncSubject, std::vector<std::uint8_t>(node_.begin(), node_.end())); }

void NatsLink::publishHeartbeat() { publish(kNodeSubject, std::vector<std::uint8_t>(node_.begin(), node_.end())); }

void NatsLink::follow(std::int32_t userId) {
    std::lock_guard lock(mu_);
    if (follows_.count(userId)) return;
    try {
        follows_[userId] = subscribe(userSubject(userId));
    } catch (const std::exception& e) {
        if (log_) log_(std::string(e.what()) + " (user id " + std::to_string(userId) + ")");
    }
}

void NatsLink::unfollow(std::int32_t userId) {
    std::lock_guard lock(mu_);
    auto it = follows_.find(userId);
    if (it == follows_.end()) return;
    natsSubscription_Unsubscribe(it->second);
    natsSubscription_Destroy(it->second);
    follows_.erase(it);
}

void NatsLink::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* self = static_cast<NatsLink*>(closure);
    const std::string subject = natsMsg_GetSubject(msg);
    const char* data = natsMsg_GetData(msg);
    const auto size = static_cast<std::size_t>(natsMsg_GetDataLength(msg));
    if (!self->closing_) {
        // What does not decode is dropped: only our nodes publish here.
        if (subject == kPresenceSubject || subject == kLoginSubject) {
            if (auto p = ClusterPresence::decode(data, size); p && p->node != self->node_) {
                p->login = subject == kLoginSubject;
                self->events_.clusterPresence(*p);
            }
        } else if (subject == kSyncSubject || subject == kNodeSubject) {
            std::string node(data, size);
            if (node != self->node_) {
                if (subject == kSyncSubject) self->events_.clusterSync(node);
                else self->events_.clusterHeartbeat(node);
            }
        } else if (subject.rfind(kUserPrefix, 0) == 0) {
            const long id = std::strtol(subject.c_str() + std::char_traits<char>::length(kUserPrefix), nullptr, 10);
            if (auto r = ClusterRecord::decode(data, size)) self->events_.clusterRecord(static_cast<std::int32_t>(id), *r);
        }
    }
    natsMsg_Destroy(msg);
}

void NatsLink::onConnected(natsConnection*, void* closure) {
    auto* self = static_cast<NatsLink*>(closure);
    if (self->closing_) return;
    if (self->log_) self->log_("connected to NATS at " + self->url_ + ": catching up");
    self->events_.clusterUp();
}

void NatsLink::onDisconnected(natsConnection*, void* closure) {
    auto* self = static_cast<NatsLink*>(closure);
    if (self->closing_) return;
    if (self->log_) self->log_("lost the NATS connection to " + self->url_ + ": serving this node's users only until it returns");
    self->events_.clusterDown();
}

}  // namespace lumafon::server
