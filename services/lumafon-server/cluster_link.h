#pragma once
// What the nodes of one deployment tell each other, and the hub's port to the bus that carries it.
// Every cross-node record takes the same path: a node publishes, and the node that serves the user
// concerned receives (subjects in nats_link.h).
//
// - presence: a user's presence changed on a node, he went offline there, or he logged in there
//   (`login`: any other node that still holds a session of his ends it, as on one node);
// - records for one user: a relayed command, a message to deliver or else keep for his next login,
//   a notice that is only useful at once, or word that a message for him has just been stored (a
//   node that had not heard of his login elsewhere yet kept it: the node serving him delivers it);
// - sync: a node has (re)joined the bus; every node announces its users again and hands its users
//   what the store has kept for them meanwhile;
// - heartbeat: a node is alive. A node not heard for a few seconds is taken for gone (crashed, or
//   cut off the bus): its users show as disconnected and what is sent to them waits in the store;
//   when it is heard again the nodes sync.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumafon::server {

struct ClusterPresence {
    std::string node;             // the node that serves the user
    std::int32_t userId = 0;
    bool online = false;
    bool login = false;           // he has just logged in there
    std::string presence;         // GBK bytes as the client sent them
    char audio = '0';
    char video = '0';
    bool member = false;

    std::vector<std::uint8_t> encode() const;
    static std::optional<ClusterPresence> decode(const void* data, std::size_t size);
};

struct ClusterRecord {
    enum class Kind : std::uint8_t {
        Relay = 1,    // a relayed command (a chat waits for the receiver when he has gone)
        Deliver = 2,  // a server message: delivered, or kept for the next login
        Notify = 3,   // a server notice: delivered, or dropped
        Stored = 4,   // a message for him waits in the store (no payload)
    };
    Kind kind = Kind::Relay;
    std::int32_t senderId = 0;
    std::vector<std::uint8_t> payload;  // code byte first; empty for Stored

    std::vector<std::uint8_t> encode() const;
    static std::optional<ClusterRecord> decode(const void* data, std::size_t size);
};

// The hub's side of the bus. Calls may come from any thread; none blocks for long.
class ClusterLink {
public:
    virtual ~ClusterLink() = default;
    virtual const std::string& node() const = 0;
    virtual void publishPresence(const ClusterPresence& presence) = 0;
    virtual void publishRecord(std::int32_t receiverId, const ClusterRecord& record) = 0;
    virtual void publishSync() = 0;
    virtual void publishHeartbeat() = 0;
    // Records for this user come to this node from now on / no longer.
    virtual void follow(std::int32_t userId) = 0;
    virtual void unfollow(std::int32_t userId) = 0;
};

// What the bus hands the hub (MessageHub implements it).
class ClusterEvents {
public:
    virtual ~ClusterEvents() = default;
    virtual void clusterPresence(const ClusterPresence& presence) = 0;
    virtual void clusterRecord(std::int32_t receiverId, const ClusterRecord& record) = 0;
    virtual void clusterSync(const std::string& node) = 0;
    virtual void clusterHeartbeat(const std::string& node) = 0;
    // The bus connection is up (first time or again) / lost.
    virtual void clusterUp() = 0;
    virtual void clusterDown() = 0;
};

}  // namespace lumafon::server
