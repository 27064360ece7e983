#include "services/lumafon-server/message_hub.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/gbk.h"
#include "protocol/chat_message_record.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/login_records.h"
#include "protocol/peer_records.h"
#include "protocol/relay_fields.h"

namespace lumafon::server {

using namespace orvane;
namespace gbk = platform::gbk;

namespace {

constexpr std::size_t kChallengeLength = 16;
constexpr std::size_t kTokenLength = 50;

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string makeChallenge() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::uint8_t random[kChallengeLength];
    FillRandom(random, sizeof random);
    std::string out;
    for (auto b : random) out.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    return out;
}

}  // namespace

MessageHub::MessageHub(AccountStore& store, HubOptions options, Log log)
    : store_(store), options_(std::move(options)), log_(std::move(log)) {
    // The client sends the hexadecimal cipher of its server host setting, cut to 50 digits; the
    // expected token of every accepted host is computed once. The client may have upper-cased the
    // host before enciphering it, so both spellings are accepted.
    for (const auto& host : options_.acceptHosts) {
        for (const auto& spelling : {trim(host), upper(trim(host))}) {
            std::string token = EncipherToHex(options_.messageKey, gbk::fromUtf8(spelling)).substr(0, kTokenLength);
            acceptedTokens_.push_back(token);
        }
    }
    lastNotice_ = store_.lastNoticeId();
}

void MessageHub::log(const std::string& line) const {
    if (log_) log_(line);
}

void MessageHub::send(const PeerPtr& peer, std::uint8_t, const std::vector<std::uint8_t>& payload) {
    peer->sendFrame(BuildFrame(payload));
}

MessageHub::PeerPtr MessageHub::online(std::int32_t userId) const {
    auto it = online_.find(userId);
    return it == online_.end() ? nullptr : it->second;
}

std::size_t MessageHub::onlineCount() {
    std::lock_guard lock(mu_);
    return online_.size();
}

std::size_t MessageHub::connectionCount() {
    std::lock_guard lock(mu_);
    return peers_.size();
}

void MessageHub::dropAll() {
    std::lock_guard lock(mu_);
    online_.clear();
    peers_.clear();
}

void MessageHub::connected(const PeerPtr& peer) {
    std::lock_guard lock(mu_);
    auto& st = peer->state;
    st.connectedAt = st.lastReceive = Clock::now();
    peers_.insert(peer);
    if (stopping_) return peer->close("server stopping");
    auto& waiting = unauthenticated_[st.address];
    if (waiting >= options_.maxUnauthenticatedPerAddress) {
        peer->close("too many connections without a login from this address");
        return;
    }
    ++waiting;
    st.countedUnauthenticated = true;
}

void MessageHub::uncountUnauthenticated(PeerState& st) {
    if (!std::exchange(st.countedUnauthenticated, false)) return;
    auto it = unauthenticated_.find(st.address);
    if (it != unauthenticated_.end() && --it->second == 0) unauthenticated_.erase(it);
}

void MessageHub::disconnected(const PeerPtr& peer) {
    std::lock_guard lock(mu_);
    if (!peers_.erase(peer)) return;
    auto& st = peer->state;
    uncountUnauthenticated(st);
    pendingLists_.erase(peer.get());
    offlinePeerGone(peer);
    if (!st.loggedIn || st.replaced) return;
    auto it = online_.find(st.userId);
    if (it == online_.end() || it->second != peer) return;
    online_.erase(it);
    ties_.forget(st.userId);
    unfollowLater(st.userId);
    log(peer->describe() + " user " + st.number + " offline");
    try {
        if (auto account = store_.findById(st.userId)) broadcastState(*account, false);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

void MessageHub::handleFrame(const PeerPtr& peer, std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mu_);
    if (!peers_.count(peer)) return;
    peer->state.lastReceive = Clock::now();
    try {
        dispatch(peer, frame);
    } catch (const std::exception& e) {
        // A store failure loses this one request, never the connection or the server.
        log(peer->describe() + " request failed: " + e.what());
    }
}

void MessageHub::dispatch(const PeerPtr& peer, std::span<const std::uint8_t> frame) {
    if (frame.size() < kFrameOverhead + 1) return;
    auto payload = frame.subspan(kFrameHeaderSize, frame.size() - kFrameOverhead);
    if (!AcceptsPayload(Link::ToServer, payload.data(), payload.size())) return;
    const std::uint8_t code = payload[0];
    auto& st = peer->state;

    switch (code) {
        case CMD_KEEPALIVE:
            send(peer, CMD_KEEPALIVE, {CMD_KEEPALIVE});
            return;
        case CMD_LOGIN_CHALLENGE:
            if (!st.loggedIn) onChallenge(peer);
            return;
        case CMD_LOGIN:
            if (!st.loggedIn) onLogin(peer, payload);
            return;
        default:
            break;
    }
    if (!st.loggedIn) return;  // everything else needs a login

    switch (code) {
        case CMD_STATE: return onState(peer, payload);
        case CMD_SEARCH_RESULT: return onSearchOnline(peer);
        case CMD_SEARCH: return onSearch(peer, payload);
        case CMD_FRIEND_OP: return onFriendOp(peer, payload);
        case CMD_GROUP_OP: return onGroupOp(peer, payload);
        case CMD_FRIEND_REMARK: return onRemark(peer, payload);
        case CMD_USER_INFO: return onUserInfo(peer, payload);
        case CMD_USER_INFO_UPDATE: return onUserInfoUpdate(peer, payload);
        default:
            if (FindRelayFields(code)) relay(peer, code, frame, payload);
            return;
    }
}

void MessageHub::onChallenge(const PeerPtr& peer) {
    peer->state.challenge = makeChallenge();
    sendRecord(peer, CMD_LOGIN_CHALLENGE, LoginChallenge{peer->state.challenge});
}

void MessageHub::refuse(const PeerPtr& peer, std::string_view reason) {
    sendRecord(peer, CMD_LOGIN_RESULT, LoginResult{0, gbk::fromUtf8(reason)});
}

bool MessageHub::tokenAccepted(const std::string& token) const {
    if (acceptedTokens_.empty()) return true;
    std::string t = upper(trim(token));
    return std::any_of(acceptedTokens_.begin(), acceptedTokens_.end(),
                       [&](const std::string& expected) { return expected == t; });
}

void MessageHub::onLogin(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto request = DecodePayload<LoginRequest>(payload);
    // One challenge serves one attempt: a digest can never be replayed.
    std::string challenge = std::exchange(peer->state.challenge, {});
    std::string number = request ? gbk::toUtf8(request->userNumber) : std::string();
    if (stopping_) {
        refuse(peer, kReasonStopped);
        return;
    }
    if (!request || challenge.empty()) {
        log(peer->describe() + " login refused: malformed request or no challenge");
        refuse(peer, kReasonBadRequest);
        return;
    }
    if (!tokenAccepted(request->serverToken)) {
        log(peer->describe() + " login of " + number + " refused: server-binding token not accepted");
        refuse(peer, kReasonWrongServer);
        return;
    }
    const auto now = Clock::now();
    const std::string& address = peer->state.address;
    if (loginGuard_.wait(number, address, now) > Clock::duration::zero()) {
        log(peer->describe() + " login of " + number + " refused: too many failed logins, not checked");
        refuse(peer, kReasonTooManyAttempts);
        return;
    }
    std::optional<Account> account;
    std::optional<std::string> password;
    try {
        account = store_.findByNumber(number);
        if (account) password = store_.password(account->id);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
        refuse(peer, kReasonServerError);
        return;
    }
    bool good = false;
    if (account && password) {
        std::string expected = Md5Raw(gbk::fromUtf8(*password) + challenge);
        good = equalConstantTime(expected, request->digest);
    }
    if (!good) {
        loginGuard_.failed(number, address, now);
        log(peer->describe() + " login of " + number + " refused: wrong number or password");
        refuse(peer, kReasonBadCredentials);
        return;
    }
    loginGuard_.succeeded(number, address, now);

    auto& st = peer->state;
    st.presence = request->presence.empty() ? gbk::fromUtf8(kPresenceOnline) : request->presence;
    st.audio = request->audio == '1' ? '1' : '0';
    st.video = request->video == '1' ? '1' : '0';
    completeLogin(peer, *account);
}

void MessageHub::completeLogin(const PeerPtr& peer, const Account& account) {
    auto& st = peer->state;
    if (auto previous = online(account.id); previous && previous != peer) {
        previous->state.replaced = true;
        previous->close("the account logged in elsewhere");
        pendingLists_.erase(previous.get());
        // What was on its way to the old connection goes to the new one, in order with the rest.
        offlineReassigned(previous);
        log(previous->describe() + " user " + account.number + " replaced by a new login");
    }
    st.loggedIn = true;
    uncountUnauthenticated(st);
    st.userId = account.id;
    st.member = account.departmentId.has_value();
    st.number = account.number;
    online_[account.id] = peer;
    log(peer->describe() + " user " + account.number + " logged in");
    // Records for him come here from now on; a session of his on another node ends.
    unfollowAt_.erase(account.id);
    remote_.erase(account.id);
    if (cluster_) cluster_->follow(account.id);
    publishPresence(account.id, true);

    prepareInitialLists(peer, account);
    broadcastLocally(account, false);
    streamTo(peer);
}

// The lists and then the waiting messages, at the connection's pace. Frames for the user from
// elsewhere (presence changes, chats) wait behind them in the connection.
void MessageHub::streamTo(const PeerPtr& peer) {
    auto more = [this, weak = std::weak_ptr<Peer>(peer)] {
        auto p = weak.lock();
        if (!p) return false;
        std::lock_guard lock(mu_);
        if (!peers_.count(p) || !p->state.loggedIn || p->state.replaced) return false;
        try {
            return feedLocked(p);
        } catch (const std::exception& e) {
            log(p->describe() + " login lists failed: " + e.what());
            p->close("store error");
            return false;
        }
    };
    if (!peer->stream(std::move(more)))
        while (feedLocked(peer)) {
        }
}

namespace {
// About this much is queued per turn of a feed: a few dozen records.
constexpr std::size_t kFeedBudget = 16 * 1024;
}  // namespace

bool MessageHub::feedLocked(const PeerPtr& peer) {
    if (sendListsLocked(peer, kFeedBudget)) return true;
    return deliverOffline(peer, kFeedBudget);
}

// True while records remain (some were queued).
bool MessageHub::sendListsLocked(const PeerPtr& peer, std::size_t budget) {
    auto it = pendingLists_.find(peer.get());
    if (it == pendingLists_.end()) return false;
    auto& lists = it->second;
    std::size_t sent = 0;
    const auto groupCount = static_cast<std::int32_t>(lists.groups.size());
    while (lists.nextGroup < lists.groups.size() && sent < budget) {
        const auto i = static_cast<std::int32_t>(lists.nextGroup);
        auto payload = EncodePayload(CMD_GROUP_LIST,
                                     GroupListEntry{GroupChange::Initial, i + 1, groupCount, lists.groups[lists.nextGroup]});
        sent += payload.size();
        send(peer, CMD_GROUP_LIST, payload);
        ++lists.nextGroup;
    }
    const auto userCount = static_cast<std::int32_t>(lists.users.size());
    while (lists.nextUser < lists.users.size() && sent < budget) {
        const auto i = static_cast<std::int32_t>(lists.nextUser);
        const std::int32_t id = lists.users[lists.nextUser++];
        // A user removed since the login started is left out.
        auto user = store_.findById(id);
        if (!user) continue;
        auto payload = EncodePayload(CMD_USER_LIST,
                                     UserListEntry{UserChange::Initial, i + 1, userCount, recordFor(*user, peer->state.userId)});
        sent += payload.size();
        send(peer, CMD_USER_LIST, payload);
    }
    if (lists.nextGroup < lists.groups.size() || lists.nextUser < lists.users.size()) return true;
    pendingLists_.erase(it);
    return false;
}

void MessageHub::prepareInitialLists(const PeerPtr& peer, const Account& me) {
    // Departments (for organisation members) and the user's own friend groups.
    std::vector<GroupRecord> groups;
    if (me.departmentId) {
        for (const auto& d : store_.departments()) {
            GroupRecord g;
            g.kind = GroupRecord::kDepartment;
            g.groupId = d.id;
            g.parentId = d.parentId;
            g.name = gbk::fromUtf8(d.name);
            groups.push_back(g);
        }
    }
    for (const auto& name : store_.friendGroups(me.id)) {
        GroupRecord g;
        g.kind = GroupRecord::kFriendGroup;
        g.name = gbk::fromUtf8(name);
        groups.push_back(g);
    }
    // Organisation members, friends, and the user himself last: his record completes the login.
    std::vector<std::int32_t> users;
    std::set<std::int32_t> listed{me.id};
    if (me.departmentId) {
        for (const auto& m : store_.members())
            if (listed.insert(m.id).second) users.push_back(m.id);
    }
    for (const auto& f : store_.friendsOf(me.id))
        if (listed.insert(f.friendId).second) users.push_back(f.friendId);
    users.push_back(me.id);
    pendingLists_[peer.get()] = PendingLists{std::move(groups), 0, std::move(users), 0};
}

UserRecord MessageHub::recordFor(const Account& user, std::int32_t viewerId) {
    UserRecord r;
    r.userId = user.id;
    r.userNumber = gbk::fromUtf8(user.number);
    r.member = user.departmentId ? kFlagYes : kFlagNo;
    r.nickname = gbk::fromUtf8(user.nickname);
    r.sex = gbk::fromUtf8(user.sex);
    r.shortNumber = user.shortNumber;
    r.birthDate = user.birthDate;
    r.departmentId = user.departmentId.value_or(0);
    // The balance is private to its owner.
    r.balance = viewerId == user.id ? user.balance : 0;
    if (auto p = presenceOf(user.id)) {
        r.presence = p->text;
        r.audio = p->audio;
        r.video = p->video;
    } else {
        r.presence = gbk::fromUtf8(kPresenceDisconnected);
    }
    if (viewerId != user.id) {
        if (auto f = store_.friendship(viewerId, user.id)) {
            r.groupName = gbk::fromUtf8(f->groupName);
            if (!f->remark.empty()) r.nickname = gbk::fromUtf8(f->remark);
        }
    }
    if (r.groupName.empty()) r.groupName = gbk::fromUtf8(kDefaultFriendGroup);
    return r;
}

bool MessageHub::sees(const Account& viewer, const Account& user) {
    if (viewer.id == user.id) return true;
    if (viewer.departmentId && user.departmentId) return true;
    return store_.friendship(viewer.id, user.id).has_value();
}

std::vector<std::int32_t> MessageHub::viewersOf(const Account& user) {
    std::set<std::int32_t> ids{user.id};
    if (user.departmentId)
        for (const auto& [id, peer] : online_)
            if (peer->state.member) ids.insert(id);
    for (auto id : store_.usersWithFriend(user.id)) ids.insert(id);
    return {ids.begin(), ids.end()};
}

void MessageHub::broadcastState(const Account& user, bool includeSelf) {
    broadcastLocally(user, includeSelf);
    publishPresence(user.id, false);
}

void MessageHub::broadcastLocally(const Account& user, bool includeSelf) {
    for (auto viewerId : viewersOf(user)) {
        if (viewerId == user.id && !includeSelf) continue;
        if (auto p = online(viewerId)) sendRecord(p, CMD_STATE, MakeStateEntry(recordFor(user, viewerId)));
    }
}

void MessageHub::onState(const PeerPtr& peer, std::span<const std::uint8_t> payload) {
    auto entry = DecodePayload<UserListEntry>(payload);
    auto& st = peer->state;
    // A user changes only his own presence.
    if (!entry || entry->record.userId != st.userId || entry->record.presence.empty()) return;
    st.presence = entry->record.presence;
    st.audio = entry->record.audio == '1' ? '1' : '0';
    st.video = entry->record.video == '1' ? '1' : '0';
    if (auto account = store_.findById(st.userId)) broadcastState(*account, true);
}

void MessageHub::relay(const PeerPtr& peer, std::uint8_t code, std::span<const std::uint8_t> frame,
                       std::span<const std::uint8_t> payload) {
    const auto fields = *FindRelayFields(code);
    const auto& st = peer->state;
    if (fields.senderOffset >= 0 && PayloadId(payload, static_cast<std::uint16_t>(fields.senderOffset)) != st.userId)
        return;  // the sender named inside must be the logged-in user
    // System messages come from the server alone.
    if (code == CMD_CHAT && payload[1] == ChatMessageRecord::kSystemMessage) return;
    auto receiver = PayloadId(payload, fields.receiverOffset);
    if (!receiver) return;
    // Commands without a sender field only inside a transfer, video conversation or chat the
    // sender takes part in.
    if (!ties_.allows(st.userId, *receiver, payload)) return;
    if (auto target = online(*receiver)) {
        target->sendFrame(std::vector<std::uint8_t>(frame.begin(), frame.end()));
        ties_.relayed(st.userId, *receiver, payload);
        ++relayed_[{code, st.userId, *receiver}];
        relayedChanged_ = true;
        return;
    }
    if (servedElsewhere(*receiver)) {
        publishRecord(*receiver, ClusterRecord::Kind::Relay, st.userId, {payload.begin(), payload.end()});
        ties_.relayed(st.userId, *receiver, payload);
        ++relayed_[{code, st.userId, *receiver}];
        relayedChanged_ = true;
        return;
    }
    // A chat message waits for its receiver; everything else is only useful at once.
    if (code == CMD_CHAT && store_.findById(*receiver)) {
        if (!keepOffline(*receiver, std::vector<std::uint8_t>(payload.begin(), payload.end())))
            log(peer->describe() + " offline queue of user id " + std::to_string(*receiver) + " is full");
    }
}

void MessageHub::deliverOrStore(std::int32_t receiverId, std::vector<std::uint8_t> payload) {
    if (auto p = online(receiverId)) send(p, payload[0], payload);
    else if (servedElsewhere(receiverId)) publishRecord(receiverId, ClusterRecord::Kind::Deliver, 0, std::move(payload));
    else keepOffline(receiverId, payload);
}

std::optional<std::vector<std::uint8_t>> MessageHub::answerUdpRegister(std::span<const std::uint8_t> payload,
                                                                       const std::string& sourceIp,
                                                                       std::uint16_t sourcePort) {
    if (!AcceptsPayload(Link::Datagram, payload.data(), payload.size()) || payload[0] != CMD_UDP_REGISTER)
        return std::nullopt;
    auto reg = DecodePayload<UdpRegister>(payload);
    if (!reg) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        // Only from the address the user is logged in from: a stranger learns nothing and cannot
        // aim the answer at someone else.
        auto p = online(reg->userId);
        if (!p || p->state.address != sourceIp) return std::nullopt;
    }
    reg->publicEndpoint = Endpoint{sourceIp, sourcePort};
    return BuildFrame(EncodePayload(CMD_UDP_REGISTER, *reg));
}

std::string MessageHub::relayCountsText() {
    std::lock_guard lock(mu_);
    return relayCountsTextLocked();
}

std::string MessageHub::relayCountsTextLocked() const {
    std::string text;
    for (const auto& [key, count] : relayed_) {
        const auto& [code, sender, receiver] = key;
        text += std::string(CommandName(code)) + ' ' + std::to_string(sender) + ' ' + std::to_string(receiver) + ' ' +
                std::to_string(count) + '\n';
    }
    return text;
}

// Written under a temporary name and renamed, so a reader never sees half a file.
void MessageHub::writeStatsFile() {
    if (options_.statsFile.empty() || !relayedChanged_) return;
    relayedChanged_ = false;
    std::string tmp = options_.statsFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << relayCountsTextLocked();
        if (!out) {
            log("cannot write the stats file " + tmp);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, options_.statsFile, ec);
    if (ec) log("cannot write the stats file " + options_.statsFile + ": " + ec.message());
}

void MessageHub::sweep(Clock::time_point now) {
    std::lock_guard lock(mu_);
    writeStatsFile();
    settleUnfollows(now);
    checkNodes(now);
    try {
        settleOffline(now);
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
    for (const auto& peer : peers_) {
        if (now - peer->state.lastReceive > options_.silenceLimit) peer->close("silent for too long");
        else if (!peer->state.loggedIn && now - peer->state.connectedAt > options_.loginDeadline)
            peer->close("no login in time");
    }
    try {
        for (const auto& [id, kind] : store_.noticesAfter(lastNotice_)) {
            lastNotice_ = id;
            if (kind != "config-changed") continue;
            log("configuration changed: telling " + std::to_string(online_.size()) + " users");
            for (const auto& [userId, peer] : online_) send(peer, CMD_CONFIG_CHANGED, {CMD_CONFIG_CHANGED});
        }
    } catch (const std::exception& e) {
        log(std::string("store error: ") + e.what());
    }
}

void MessageHub::shutdown() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (const auto& peer : peers_) {
        // A client waiting for its login answer learns why it will not come.
        if (!peer->state.loggedIn && !peer->state.challenge.empty()) refuse(peer, kReasonStopped);
        peer->close("server stopping");
    }
}

}  // namespace lumafon::server
