#pragma once
// The protocol side of the message server, independent of sockets: it takes whole frames from
// connections (`Peer`), answers them, keeps who is online with which presence, relays commands to
// the users named in them and stores what must wait for a user. The network layer
// (message_server.h) owns the sockets and calls in here; tests and the fuzzer drive it directly.
//
// All state is guarded by one mutex; every entry point takes it. Peers' sendFrame() and close()
// must not block and must not call back into the hub.
//
// With a cluster link the hub is one node of several over one store: it tells the other nodes
// about its users (presence, logins) and hands them records for users it does not serve; it keeps
// the presence of the other nodes' users, so its own users see everyone. Without one (or while the
// link is down) it serves its own users alone, as a single server does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/contact_records.h"
#include "protocol/user_details_record.h"
#include "services/common/login_guard.h"
#include "services/lumafon-server/account_store.h"
#include "services/lumafon-server/cluster_link.h"
#include "services/lumafon-server/relay_ties.h"

namespace lumafon::server {

using Clock = std::chrono::steady_clock;

// Refusal reasons and presence texts (UTF-8; GBK on the wire).
inline constexpr std::string_view kReasonStopped = "服务器已停止！";
inline constexpr std::string_view kReasonBadCredentials = "用户名或密码错误！";
inline constexpr std::string_view kReasonWrongServer = "服务器地址不符，请检查服务器设置！";
inline constexpr std::string_view kReasonBadRequest = "登录请求无效，请重新登录！";
inline constexpr std::string_view kReasonServerError = "服务器内部错误，请稍后再试！";
inline constexpr std::string_view kReasonTooManyAttempts = "登录失败次数过多，请稍后再试！";
inline constexpr std::string_view kPresenceOnline = "联机";
inline constexpr std::string_view kPresenceDisconnected = "断开";
inline constexpr std::string_view kPresenceAppearOffline = "显示为脱机";

// What the hub knows about one connection. Written only under the hub's lock.
struct PeerState {
    std::string address;          // the client's IP address; set by the network layer before connected()
    Clock::time_point connectedAt{};
    bool countedUnauthenticated = false;  // holds one of its address's places for connections without a login
    std::string challenge;        // empty until asked for; used by one login attempt
    bool loggedIn = false;
    bool replaced = false;        // a second login of the same account took over
    std::int32_t userId = 0;
    bool member = false;          // placed in a department of the organisation
    std::string number;           // UTF-8
    std::string presence;         // GBK bytes as the client sent them
    char audio = '0';
    char video = '0';
    Clock::time_point lastReceive{};
};

class Peer {
public:
    virtual ~Peer() = default;
    // Called once with true when the frame has been written to the connection, or with false when
    // it never will be. Never called from inside sendFrameThen, and never under the peer's locks.
    using Written = std::function<void(bool)>;

    // Queues a whole frame for writing.
    virtual void sendFrame(std::vector<std::uint8_t> frame) = 0;
    // The same, telling when the frame has been written. A peer that cannot tell never calls back.
    virtual void sendFrameThen(std::vector<std::uint8_t> frame, Written) { sendFrame(std::move(frame)); }
    // Frames made on demand, for answers too long to queue whole (a login's lists and waiting
    // messages). `more` queues the next few frames with sendFrame/sendFrameThen and returns false
    // once nothing is left; the peer calls it outside its own locks whenever what it queued has
    // been written, and holds every other frame back until `more` is done, so the two never mix.
    // A later call replaces a feed still running. False when the peer cannot stream: the caller
    // then sends everything at once.
    using Feed = std::function<bool()>;
    virtual bool stream(Feed) { return false; }
    // Ends the connection after the frames already queued; the network layer then calls
    // MessageHub::disconnected.
    virtual void close(const char* why) = 0;
    virtual std::string describe() const = 0;

    PeerState state;
};

struct HubOptions {
    std::string messageKey;                 // MESSAGE_KEY of the deployment
    std::vector<std::string> acceptHosts;   // server-binding token hosts; empty accepts any
    std::chrono::seconds silenceLimit{300};
    // When set, the sweep rewrites this file with the relay counts whenever they changed.
    std::string statsFile;
    // An offline message is deleted once it has been written to its receiver's connection and that
    // connection has stayed up this long afterwards; a connection lost earlier gets it again at the
    // next login (the client recognises a message it has already shown).
    std::chrono::milliseconds offlineKeepAfterWrite{3000};
    // A connection must log in within this time (keep-alives do not extend it), and at most this
    // many connections from one address may be without a login at a time.
    std::chrono::seconds loginDeadline{30};
    std::size_t maxUnauthenticatedPerAddress = 32;
};

class MessageHub final : public ClusterEvents {
public:
    using Log = std::function<void(const std::string&)>;

    MessageHub(AccountStore& store, HubOptions options, Log log);

    // Joins the other nodes through `link` (none: leaves them). The link must stay until it is
    // replaced by none.
    void attachCluster(ClusterLink* link);
    void clusterPresence(const ClusterPresence& presence) override;
    void clusterRecord(std::int32_t receiverId, const ClusterRecord& record) override;
    void clusterSync(const std::string& node) override;
    void clusterHeartbeat(const std::string& node) override;
    void clusterUp() override;
    void clusterDown() override;

    void connected(const std::shared_ptr<Peer>& peer);
    void disconnected(const std::shared_ptr<Peer>& peer);
    // One frame that passed CheckFrame (header, payload, trailer).
    void handleFrame(const std::shared_ptr<Peer>& peer, std::span<const std::uint8_t> frame);
    // Periodic work: closes silent connections and passes on admin notices.
    void sweep(Clock::time_point now);
    // Refuses logins in progress with kReasonStopped and closes every connection.
    void shutdown();

    // The public endpoint answer to a CMD_UDP_REGISTER payload, or none when it is not one or names
    // no online user.
    std::optional<std::vector<std::uint8_t>> answerUdpRegister(std::span<const std::uint8_t> payload,
                                                               const std::string& sourceIp,
                                                               std::uint16_t sourcePort);

    // Forgets every connection (after the network layer has stopped).
    void dropAll();

    std::size_t onlineCount();
    std::size_t connectionCount();
    // What has been relayed to online users so far: one line "CMD_NAME sender-id receiver-id count"
    // per command and pair, sorted; the sender is the logged-in user the command came from.
    std::string relayCountsText();

private:
    using PeerPtr = std::shared_ptr<Peer>;

    void dispatch(const PeerPtr& peer, std::span<const std::uint8_t> frame);
    void onChallenge(const PeerPtr& peer);
    void onLogin(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void refuse(const PeerPtr& peer, std::string_view reason);
    bool tokenAccepted(const std::string& token) const;
    void completeLogin(const PeerPtr& peer, const Account& account);
    void uncountUnauthenticated(PeerState& st);
    // A login's lists and waiting messages go out a little at a time, as the connection takes them.
    void prepareInitialLists(const PeerPtr& peer, const Account& account);
    void streamTo(const PeerPtr& peer);
    bool feedLocked(const PeerPtr& peer);
    bool sendListsLocked(const PeerPtr& peer, std::size_t budget);
    void onState(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void relay(const PeerPtr& peer, std::uint8_t code, std::span<const std::uint8_t> frame,
               std::span<const std::uint8_t> payload);

    // Social commands (social_commands.cpp).
    void onSearchOnline(const PeerPtr& peer);
    void onSearch(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void onFriendOp(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void onGroupOp(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void onRemark(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void onUserInfo(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    void onUserInfoUpdate(const PeerPtr& peer, std::span<const std::uint8_t> payload);
    orvane::UserDetails detailsOf(const Account& account, bool withPhoto);
    std::string ensureFriendGroup(std::int32_t userId, const std::string& name);
    void deliverOrStore(std::int32_t receiverId, std::vector<std::uint8_t> payload);
    // Stores a message for a user who is offline (false when his queue is full).
    bool keepOffline(std::int32_t receiverId, const std::vector<std::uint8_t>& payload);

    // Offline messages on their way to a connection (offline_delivery.cpp).
    // Queues waiting messages not yet on their way, about `budget` bytes; true when some remain.
    bool deliverOffline(const PeerPtr& peer, std::size_t budget);
    void offlineWritten(std::int64_t id, const Peer* peer, bool written);
    void settleOffline(Clock::time_point now);
    void offlinePeerGone(const PeerPtr& peer);
    void offlineReassigned(const PeerPtr& previous);

    // Contact records and who sees whom.
    orvane::UserRecord recordFor(const Account& user, std::int32_t viewerId);
    bool sees(const Account& viewer, const Account& user);
    std::vector<std::int32_t> viewersOf(const Account& user);
    // Tells the user's viewers on this node, and the other nodes, of his state.
    void broadcastState(const Account& user, bool includeSelf);
    void broadcastLocally(const Account& user, bool includeSelf);
    PeerPtr online(std::int32_t userId) const;

    // The other nodes (cluster.cpp).
    struct Presence {
        std::string text;  // GBK
        char audio = '0';
        char video = '0';
    };
    // A user's presence wherever he is served; none when he is offline everywhere.
    std::optional<Presence> presenceOf(std::int32_t userId) const;
    bool servedElsewhere(std::int32_t userId) const;
    void publishPresence(std::int32_t userId, bool login);
    void publishRecord(std::int32_t receiverId, ClusterRecord::Kind kind, std::int32_t senderId,
                       std::vector<std::uint8_t> payload);
    // A server notice for a user on any node; dropped when he is offline.
    void notify(std::int32_t userId, const std::vector<std::uint8_t>& payload);
    // Records for a user who left stop coming a little later: what other nodes sent before they
    // heard of it still arrives (and is kept for him).
    void unfollowLater(std::int32_t userId);
    void settleUnfollows(Clock::time_point now);
    // Heartbeats out, and the users of nodes that have fallen silent shown as gone.
    void checkNodes(Clock::time_point now);
    void heard(const std::string& node);
    // Every user of this node announced again and handed what the store kept for him.
    void announceAndCatchUp();

    void send(const PeerPtr& peer, std::uint8_t code, const std::vector<std::uint8_t>& payloadWithCode);
    template <class R>
    void sendRecord(const PeerPtr& peer, std::uint8_t code, const R& record) {
        send(peer, code, orvane::EncodePayload(code, record));
    }
    void log(const std::string& line) const;
    std::string relayCountsTextLocked() const;
    void writeStatsFile();

    std::mutex mu_;
    AccountStore& store_;
    HubOptions options_;
    Log log_;
    bool stopping_ = false;
    std::set<PeerPtr> peers_;
    std::map<std::int32_t, PeerPtr> online_;
    std::int64_t lastNotice_ = 0;
    std::vector<std::string> acceptedTokens_;  // expected tokens of the accepted hosts
    struct OfflineDelivery {
        std::int32_t userId = 0;
        const Peer* peer = nullptr;  // the connection it was queued on
        bool written = false;
        Clock::time_point writtenAt{};
    };
    std::map<std::int64_t, OfflineDelivery> offlineInFlight_;  // by message id in the store
    struct PendingLists {
        std::vector<orvane::GroupRecord> groups;
        std::size_t nextGroup = 0;
        std::vector<std::int32_t> users;  // ids; the records are made as they go out
        std::size_t nextUser = 0;
    };
    std::map<const Peer*, PendingLists> pendingLists_;
    std::map<std::string, std::size_t> unauthenticated_;  // connections without a login, by address
    services::LoginGuard loginGuard_;
    RelayTies ties_;  // what the commands without a sender field may be relayed inside
    ClusterLink* cluster_ = nullptr;
    bool clusterUp_ = false;
    struct RemoteUser {
        std::string node;
        Presence presence;
        bool member = false;
    };
    std::map<std::int32_t, RemoteUser> remote_;  // users served by other nodes
    std::map<std::int32_t, Clock::time_point> unfollowAt_;
    std::map<std::string, Clock::time_point> nodes_;  // other nodes, when last heard
    Clock::time_point lastHeartbeat_{};
    std::map<std::tuple<std::uint8_t, std::int32_t, std::int32_t>, std::uint64_t> relayed_;
    bool relayedChanged_ = false;
};

}  // namespace lumafon::server
