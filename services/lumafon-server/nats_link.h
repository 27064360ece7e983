#pragma once
// The bus between server nodes on NATS (libnats). Subjects:
//   lumafon.presence   presence changes and users gone offline; every node listens
//   lumafon.login      "this user logged in here"; every node listens
//   lumafon.sync       a node (re)joined; every node listens
//   lumafon.node       a node's heartbeat; every node listens
//   lumafon.user.<id>  records for one user; only the node serving him listens (follow/unfollow)
// The connection is retried forever, at start and whenever it drops; the library renews the
// subscriptions on reconnection and the hub is told, so it can catch up.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "services/lumafon-server/cluster_link.h"

struct __natsConnection;
struct __natsSubscription;
struct __natsOptions;
struct __natsMsg;

namespace lumafon::server {

class NatsLink final : public ClusterLink {
public:
    using Log = std::function<void(const std::string&)>;

    // `url`: nats://HOST:PORT. Nothing is connected until start().
    NatsLink(std::string url, ClusterEvents& events, Log log);
    ~NatsLink() override;
    NatsLink(const NatsLink&) = delete;
    NatsLink& operator=(const NatsLink&) = delete;

    // Connects (or keeps trying in the background); throws on a malformed URL or option.
    void start();

    const std::string& node() const override { return node_; }
    void publishPresence(const ClusterPresence& presence) override;
    void publishRecord(std::int32_t receiverId, const ClusterRecord& record) override;
    void publishSync() override;
    void publishHeartbeat() override;
    void follow(std::int32_t userId) override;
    void unfollow(std::int32_t userId) override;

private:
    static void onMessage(__natsConnection*, __natsSubscription*, __natsMsg* msg, void* closure);
    static void onConnected(__natsConnection*, void* closure);
    static void onDisconnected(__natsConnection*, void* closure);
    void publish(const std::string& subject, const std::vector<std::uint8_t>& data);
    __natsSubscription* subscribe(const std::string& subject);

    const std::string url_;
    const std::string node_;
    ClusterEvents& events_;
    Log log_;
    __natsOptions* options_ = nullptr;
    __natsConnection* conn_ = nullptr;
    std::atomic<bool> closing_{false};
    std::mutex mu_;  // guards follows_
    std::map<std::int32_t, __natsSubscription*> follows_;
    std::vector<__natsSubscription*> shared_;  // presence, login, sync, heartbeat
};

}  // namespace lumafon::server
