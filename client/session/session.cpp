/*
 * Drives one client login session: connecting through the configured proxy, fetching a login
 * challenge, sending the login request, handling a refusal or the own record's arrival, and
 * tearing everything down on logout. Server commands reach it through handlers registered with
 * main_.handlers, and link loss and meeting invitations arrive through main_.events; the
 * destructor removes both. Three named timers in timers_ drive the login timeout, automatic
 * reconnects and the away/busy checks, and they are polled every 100 ms when driveTimers is set.
 * Menu state lives in menu_ and reaches the view through menuChanged, and menu_.treeVisible
 * doubles as the logged-in flag that many methods test.
 */
#include "client/session/session.h"

#include <arpa/inet.h>
#include <thread>

#include "client/core/orvane_main.h"
#include "client/core/protected_password.h"
#include "client/core/reader_thread.h"
#include "client/session/meeting_invites.h"
#include "platform/gbk.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/login_records.h"

namespace orvane {
namespace {

constexpr const char* kLoginTimer = "login";
constexpr const char* kReconnectTimer = "reconnect";
constexpr const char* kAwayTimer = "away";
constexpr std::size_t kServerTokenLength = 50;
constexpr int kConnectFailedBalloonMs = 10000;
constexpr int kRefusedBalloonMs = 15000;
// A limit in bytes of GBK text, counted after encoding, not in characters.
constexpr std::size_t kGreetingBytes = 36;

// Upper-cases ASCII letters only, so "abc" becomes "ABC" and any other byte, including GBK bytes,
// is left unchanged.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Empty text is rejected before inet_pton, and only dotted IPv4 text counts; anything else makes
// connectAndLogin fall back to serverHost.
bool isIPv4(const std::string& text) {
    in_addr a{};
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Decodes a list entry and converts its record texts with ToListTexts before any handler sees
// them. A failed decode gives none, and the handler then does nothing.
template <class Entry>
std::optional<Entry> decodeListEntry(std::span<const std::uint8_t> data) {
    auto entry = DecodeData<Entry>(data);
    if (entry) ToListTexts(entry->record);
    return entry;
}

}  // namespace

Session::Session(TOrvaneMain& main, SessionView& view, SessionOptions options)
    : main_(main),
      view_(view),
      options_(std::move(options)),
      lists_(this),
      updater_(tree_, lists_, &main.loop()),
      timers_(main.clock()),
      autoAway_(options_.desktopProbe, {}) {
    // A missing sleep function falls back to a real thread sleep, so sleepPumping always has one
    // to call.
    if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    updater_.onRebuilt = [this] { view_.treeChanged(tree_); };

    presence_.lists = &lists_;
    presence_.ui = &main_.ui();
    presence_.clock = &main_.clock();
    presence_.soundFolder = main_.programFolder() / "Sound";
    presence_.dontSeeConnect = [this] { return main_.settings.dontShowOnlineNotices; };
    presence_.loginTick = [this] { return loginTick_; };
    presence_.rebuildTree = [this] { updater_.structureChanged(false, false); };
    presence_.refreshUserNode = [this](std::int32_t id) {
        tree_.refreshUser(lists_, id);
        view_.treeChanged(tree_);
    };
    presence_.refreshOwnDisplay = [this] { refreshOwnDisplay(); };
    // Through the session's hooks, which later layers set after construction.
    auto forward = [this](std::function<void(std::int32_t)> DisconnectHooks::*hook) {
        // The hook is read when the callback runs, not when it is built, so hooks assigned after
        // construction are used and an unset one is skipped.
        return [this, hook](std::int32_t id) {
            if (disconnectHooks.*hook) (disconnectHooks.*hook)(id);
        };
    };
    presence_.hooks = {forward(&DisconnectHooks::endFileTransfers), forward(&DisconnectHooks::endAudioSessions),
                       forward(&DisconnectHooks::endVideoSessions), forward(&DisconnectHooks::freePeerLink)};
    presence_.refreshChatParticipants = [this] {
        if (chatParticipantsChanged) chatParticipantsChanged();
    };
    presence_.changed = [this](const UserRecord& u, const std::string& old) { view_.presenceChanged(u, old); };

    // The four callbacks do these jobs in order. They give the current own presence (empty when
    // there is no own record) and send a new presence. They report whether the session is logged
    // in, through treeVisible, and whether a capture window is open, where an unset check counts
    // as closed.
    autoAway_ = AutoAwayBusy(options_.desktopProbe,
                             {[this] { return lists_.OwnRecord() ? lists_.OwnRecord()->presence : std::string(); },
                              [this](const std::string& p) { sendPresence(p); }, [this] { return menu_.treeVisible; },
                              [this] { return captureWindowOpen && captureWindowOpen(); }});

    timers_.setInterval(kLoginTimer, kLoginTimerMs);
    timers_.setAction(kLoginTimer, [this] { onLoginTimer(); });
    timers_.setInterval(kReconnectTimer, kFirstReconnectIntervalMs);
    timers_.setAction(kReconnectTimer, [this] { onReconnectTimer(); });
    timers_.setInterval(kAwayTimer, kAutoAwayTickMs);
    timers_.setAction(kAwayTimer, [this] { autoAway_.tick(); });
    // With driveTimers unset, no loop timer polls timers_ here, and successfulLogin does not start
    // the worker thread.
    if (options_.driveTimers)
        loopTimer_ = main_.loop().startTimer(std::chrono::milliseconds(100), true, [this] { timers_.poll(); });

    // A lost link always ends in logout. Failed connects, missing challenges, login timeouts and
    // refusals below all end this way too, because they post EVENT_LINK_LOST.
    main_.events.setAction(EVENT_LINK_LOST, [this](const ClientEvent&) { logout(); });
    main_.events.setAction(EVENT_MEETING_INVITE, [this](const ClientEvent& e) { onMeetingInvite(e); });
    registerHandlers();
}

// Stops the loop timer and both threads first, then removes the handlers and event actions, so
// later commands and events no longer reach this object.
Session::~Session() {
    if (loopTimer_) main_.loop().stopTimer(loopTimer_);
    if (reader_) reader_->stop();
    if (worker_) worker_->stop();
    unregisterHandlers();
    main_.events.setAction(EVENT_LINK_LOST, nullptr);
    main_.events.setAction(EVENT_MEETING_INVITE, nullptr);
}

// Ignored without event data or before the own record exists. The window finder is opened on the
// first invitation and kept for later ones.
void Session::onMeetingInvite(const ClientEvent& event) {
    const UserRecord* own = lists_.OwnRecord();
    if (!event.data || !own) return;
    if (!meetingWindow_) meetingWindow_ = OpenMeetingRoomWindow();
    MeetingInviteContext context;
    context.ui = &main_.ui();
    context.listedUserNumber = [this](std::int32_t id) -> std::optional<std::string> {
        if (const UserRecord* u = lists_.user(id)) return u->userNumber;
        return std::nullopt;
    };
    context.ownId = own->userId;
    context.ownNumber = own->userNumber;
    context.password = main_.settings.password;
    context.serverHost = main_.settings.serverHost;
    context.programFolder = main_.programFolder();
    context.executableFolder = platform::executableFolder();
    context.workFolder = main_.folders().data;
    context.invitationShown = [this](const std::string& inviter) { view_.meetingInvited(inviter); };
    context.window = meetingWindow_.get();
    HandleMeetingInvite(event.data->bytes, context);
}

void Session::registerHandlers() {
    auto& h = main_.handlers;
    // The challenge is stored under challengeMutex_ because connectAndLogin reads it in its wait
    // loop. A later challenge overwrites an earlier one.
    h.set(CMD_LOGIN_CHALLENGE, [this](std::span<const std::uint8_t> data) {
        auto c = DecodeData<LoginChallenge>(data);
        if (!c) return;
        std::lock_guard lock(challengeMutex_);
        challenge_ = c->challenge;
    });
    h.set(CMD_LOGIN_RESULT, [this](std::span<const std::uint8_t> data) { onLoginResult(data); });
    h.set(CMD_GROUP_LIST, [this](std::span<const std::uint8_t> data) {
        if (auto e = decodeListEntry<GroupListEntry>(data)) {
            lists_.applyGroupEntry(*e);
            view_.groupListChanged(e->change, e->record);
        }
    });
    h.set(CMD_USER_LIST, [this](std::span<const std::uint8_t> data) {
        if (auto e = decodeListEntry<UserListEntry>(data)) {
            lists_.applyUserEntry(*e);
            view_.userListChanged(e->change, e->record);
        }
    });
    h.set(CMD_STATE, [this](std::span<const std::uint8_t> data) {
        if (auto e = decodeListEntry<UserListEntry>(data)) HandlePresenceChange(presence_, e->record);
    });
    h.set(CMD_NICKNAME, [this](std::span<const std::uint8_t> data) {
        if (auto e = decodeListEntry<UserListEntry>(data)) lists_.applyNickname(*e);
    });
}

// Clears exactly the codes that registerHandlers sets, so a code added there must be added here as
// well.
void Session::unregisterHandlers() {
    for (std::uint8_t code : {CMD_LOGIN_CHALLENGE, CMD_LOGIN_RESULT, CMD_GROUP_LIST, CMD_USER_LIST, CMD_STATE,
                              CMD_NICKNAME})
        main_.handlers.set(code, nullptr);
}

void Session::menuChanged() { view_.menuChanged(menu_); }

// The loop is pumped after each sleep, so its queued work keeps running while connectAndLogin
// waits.
void Session::sleepPumping(std::chrono::milliseconds ms) {
    options_.sleep(ms);
    main_.loop().pump();
}

// The digest is MD5 over the GBK password followed by the challenge, so the password itself is not
// sent. The server token enciphers the trimmed, upper-cased GBK host with the message key as hex,
// then keeps its first 50 characters.
std::vector<std::uint8_t> Session::buildLoginRequest(const std::string& challenge) const {
    const ClientSettings& s = main_.settings;
    LoginRequest r;
    r.userNumber = platform::gbk::fromUtf8(s.userNumber);
    r.digest = Md5Raw(platform::gbk::fromUtf8(s.password) + challenge);
    r.presence = platform::gbk::fromUtf8(s.loginState);
    r.localIp = main_.link.localAddress();
    r.localPort = static_cast<std::uint32_t>(main_.link.localPort());
    r.machineId = s.machineId;
    r.audio = s.audioPresent ? '1' : '0';
    r.video = s.videoPresent ? '1' : '0';
    r.protocolValue = LoginRequest::kProtocolValue;
    std::string host = upper(platform::TrimBlanks(platform::gbk::fromUtf8(s.serverHost)));
    r.serverToken = EncipherToHex(main_.messageKey(), host).substr(0, kServerTokenLength);
    return EncodePayload(CMD_LOGIN, r);
}

void Session::connectAndLogin() {
    // A second call is refused while a login is in progress. The Done guard clears connecting_ on
    // every return path, including the early ones.
    if (connecting_) return;
    connecting_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{connecting_};
    // The loop is pumped while waiting below, so alive is checked after each pump before any
    // member is touched again.
    std::weak_ptr<bool> alive = alive_;

    // 1.
    logoutDone_ = false;
    // Clearing logoutDone_ lets logout run again for this attempt. The lists and tree start empty,
    // and the own number is set before the server sends entries.
    lists_.setOwnNumber(main_.settings.userNumber);
    lists_.clear();
    tree_.clear();
    ClientSettings& s = main_.settings;

    // 2.
    if (!main_.link.connected()) {
        // A numeric server address wins over the host name; the proxy address and host are chosen
        // the same way just below.
        std::string target = isIPv4(s.serverAddress) ? s.serverAddress : s.serverHost;
        menu_.loginCaption = std::string(kCancelLoginItemCaption);
        menu_.progressVisible = true;
        menu_.progressPosition = 0;
        menu_.statusLabel = std::string(kConnectingText);
        menu_.cancelLabelVisible = true;
        menuChanged();
        ProxySettings proxy;
        proxy.kind = s.proxyKind;
        proxy.host = !s.proxyAddress.empty() ? s.proxyAddress : s.proxyHost;
        proxy.port = s.proxyPort;
        proxy.user = s.proxyUser;
        proxy.password = s.proxyPassword;
        // If the connect fails, the posted link-lost event leads to logout, which resets the menu
        // and may arm the reconnect timer.
        ConnectOutcome outcome = options_.connect(proxy, target, s.serverPort);
        if (!outcome.ok()) {
            main_.events.postLinkLost();
            main_.ui().balloon(std::string(kConnectFailedTitle), std::string(kConnectFailedText),
                               platform::Icon::Error, kConnectFailedBalloonMs);
            return;
        }
        // A reader thread is started only for a new link; when the link was already connected, the
        // existing one stays.
        main_.link.attach(outcome.fd);
        reader_ = main_.makeReader();
        reader_->start();
        view_.connected();
    }

    // 3-4.
    {
        // Cleared before asking, so a challenge left from an earlier attempt cannot be taken for
        // this answer.
        std::lock_guard lock(challengeMutex_);
        challenge_.reset();
    }
    main_.link.sendCommand(CMD_LOGIN_CHALLENGE);
    std::uint32_t askedAt = main_.clock().tickMs();
    std::optional<std::string> challenge;
    for (;;) {
        {
            std::lock_guard lock(challengeMutex_);
            challenge = challenge_;
        }
        // Waits at most kChallengeWaitMs in 100 ms steps, measured with tickElapsed from the tick
        // when the request went out.
        if (challenge || platform::tickElapsed(askedAt, main_.clock().tickMs()) >= kChallengeWaitMs) break;
        sleepPumping(std::chrono::milliseconds(100));
        // A logout while waiting (cancel, link lost) ends this login.
        if (alive.expired() || logoutDone_) return;
    }
    // 5.
    if (!challenge) {
        // A missing challenge is handled like a failed connection: the link is lost and an error
        // balloon is shown.
        main_.events.postLinkLost();
        main_.ui().balloon(std::string(kLoginFailedTitle), std::string(kServerNoAnswerText), platform::Icon::Error,
                           kConnectFailedBalloonMs);
        return;
    }
    // 6.
    lists_.forgetOwnRecord();
    main_.link.send(buildLoginRequest(*challenge));
    menu_.statusLabel = std::string(kLoggingInText);
    menuChanged();
}

// Only a decoded result of 0 is handled here, as a refusal. The link is dropped and automatic
// reconnects are withdrawn before the reason is checked.
void Session::onLoginResult(std::span<const std::uint8_t> data) {
    auto result = DecodeData<LoginResult>(data);
    if (!result || result->result != 0) return;
    std::string reason = platform::gbk::toUtf8(result->reason);
    main_.events.postLinkLost();
    main_.ui().balloon(std::string(kLoginFailedTitle), reason, platform::Icon::Error, kRefusedBalloonMs);
    reconnectPermitted_ = false;
    timers_.stop(kReconnectTimer);
    // A server that says it is stopping usually comes back: keep trying (the permission the timer
    // needs stays granted for this reason only).
    if (!main_.settings.dontAutoConnect && reason == kServerStoppedReason) {
        reconnectPermitted_ = true;
        timers_.start(kReconnectTimer);
    }
    view_.loginRefused(reason);
}

// Starts the login timer. When it fires, it either flushes pending entries or, if the login has
// not completed, ends the login.
void Session::initialEntry(std::string_view progressText, std::int32_t position, std::int32_t count) {
    timers_.start(kLoginTimer);
    menu_.statusLabel = std::string(progressText);
    menu_.progressPosition = position;
    menu_.progressMax = count;
    menuChanged();
}

void Session::structureChanged(bool initialDownload, bool lastOfDownload) {
    updater_.structureChanged(initialDownload, lastOfDownload);
}

void Session::presenceReceived(const UserRecord& record) { HandlePresenceChange(presence_, record); }

// Refreshes the one tree node, plus the own display for the own user and the chat participants.
// The view is told only while the user is still listed.
void Session::nicknameChanged(std::int32_t userId, bool ownUser) {
    tree_.refreshUser(lists_, userId);
    view_.treeChanged(tree_);
    if (ownUser) refreshOwnDisplay();
    if (chatParticipantsChanged) chatParticipantsChanged();
    if (const UserRecord* u = lists_.user(userId)) view_.nicknameChanged(*u);
}

void Session::ownRecordArrived() { successfulLogin(); }

// Login hooks run first, before the menu switches to the logged-in state.
void Session::successfulLogin() {
    // 1-2.
    for (auto& hook : loginHooks)
        if (hook) hook();
    reconnectPermitted_ = true;
    timers_.stop(kReconnectTimer);
    timers_.stop(kLoginTimer);
    menu_.progressVisible = false;
    menu_.statusLabel.clear();
    menu_.cancelLabelVisible = false;
    menu_.treeVisible = true;
    menu_.pageControlEnabled = true;
    // 3. The automatic away/busy checks as stored for this user.
    std::string initKey = UserInitKey(main_.settings.userNumber);
    // A missing value counts as on, so only a stored "0" turns a check off. The away timer starts
    // only when autoAway_ reports itself active.
    autoAway_.autoLeave = main_.store().value(initKey, "AutoLeave", "1") != "0";
    autoAway_.autoBusy = main_.store().value(initKey, "AutoBusy", "1") != "0";
    if (autoAway_.active()) {
        autoAway_.reset();
        timers_.start(kAwayTimer);
    }
    // 4-5.
    loginTick_ = main_.clock().tickMs();
    menu_.loginEnabled = false;
    menu_.loginCaption = std::string(kLoginItemCaption);
    menu_.settingsEnabled = true;
    menu_.sessionItemsEnabled = true;
    // 6.
    worker_ = std::make_unique<TThreadSystemWorker>(
        main_.clock(),
        TThreadSystemWorker::Hooks{[this] { return main_.link.sendCommand(CMD_KEEPALIVE); }, nullptr,
                                   [this] { main_.events.postLinkLost(); },
                                   [this] { return main_.lastReceiveTick.load(); }});
    main_.lastReceiveTick = main_.clock().tickMs();
    if (options_.driveTimers) worker_->start();
    // 7. In the view the user chose last time.
    updater_.setMode(ViewModeOfStyle(main_.store().value(UserInitKey(main_.settings.userNumber), "ViewStyle", "Tree")));
    updater_.rebuildNow();
    // 8.
    const UserRecord* own = lists_.OwnRecord();
    if (own) {
        refreshOwnDisplay();
        std::string hello = "您好：" + own->nickname;
        std::string gbk = platform::gbk::fromUtf8(hello);
        // The greeting is encoded to GBK, cut to the prefix length fittingPrefix gives for 36
        // bytes, and turned back into UTF-8, so a long nickname is shortened.
        hello = platform::gbk::toUtf8(gbk.substr(0, platform::gbk::fittingPrefix(gbk, kGreetingBytes)));
        main_.ui().balloon(std::string(kLoginOkTitle),
                           hello + "\r您已登录至 " + std::string(kApplicationTitle) + " 服务器！",
                           platform::Icon::Information, 10000);
    }
    // 9.
    if (!main_.settings.chatWithUser.empty()) {
        // The requested chat opens only if that number is in the tree. The request is cleared
        // either way, so it is tried only once.
        if (ContactNode* node = tree_.findUserNodeByNumber(main_.settings.chatWithUser)) {
            tree_.select(node);
            contactAction(ContactAction::Chat);
        }
        main_.settings.chatWithUser.clear();
    }
    // 10.
    menu_.ownPictureEnabled = true;
    menuChanged();
    if (own) view_.loginOk(*own);
}

void Session::onLoginTimer() {
    if (menu_.treeVisible) {
        // The login completed; entries of a download that never announced its end are shown now.
        timers_.stop(kLoginTimer);
        updater_.flushInitial();
        return;
    }
    // The tree is still hidden, so the login never completed, and it ends like a failed
    // connection.
    timers_.stop(kLoginTimer);
    main_.events.postLinkLost();
    main_.ui().balloon(std::string(kConnectFailedTitle), std::string(kConnectFailedText), platform::Icon::Error,
                       kConnectFailedBalloonMs);
}

// Reconnects only when all of these hold: the session is logged out, settings and
// reconnectPermitted_ allow it, and a host, a positive port, a user number and a password are
// present.
void Session::onReconnectTimer() {
    const ClientSettings& s = main_.settings;
    if (menu_.treeVisible || s.dontAutoConnect || !reconnectPermitted_ || platform::TrimBlanks(s.serverHost).empty() ||
        s.serverPort <= 0 || s.userNumber.empty() || s.password.empty())
        return;
    connectAndLogin();
}

void Session::logout() {
    // Repeated calls do nothing until connectAndLogin clears logoutDone_; logoutCount_ counts the
    // logouts that actually ran.
    if (logoutDone_) return;
    // 1.
    logoutDone_ = true;
    ++logoutCount_;
    // 2-3.
    if (reader_) {
        reader_->stop();
        reader_.reset();
    }
    if (main_.link.connected()) main_.link.disconnect();
    main_.link.close();
    // 4.
    timers_.stop(kReconnectTimer);
    timers_.stop(kLoginTimer);
    if (!main_.settings.dontAutoConnect) {
        // The interval is set in seconds, so 30 gives 30000 ms. It replaces the first interval set
        // in the constructor.
        timers_.setInterval(kReconnectTimer, static_cast<std::uint32_t>(main_.settings.reconnectIntervalSeconds) * 1000u);
        timers_.start(kReconnectTimer);
    }
    // 5.
    if (worker_) {
        // A pump callback is passed, so the loop keeps running while the worker finishes.
        worker_->stop([this] { main_.loop().pump(); });
        worker_.reset();
    }
    // 6.
    menu_ = SessionMenuState{};
    timers_.stop(kAwayTimer);
    menuChanged();
    main_.loop().pump();
    // 7.
    for (auto& hook : logoutHooks)
        if (hook) hook();
    // 8.
    lists_.forEachUser([&](UserRecord& u) {
        u.presence = std::string(kPresenceDisconnected);
        u.audio = kFlagNo;
        u.video = kFlagNo;
        tree_.refreshUser(lists_, u.userId);
    });
    lists_.clear();
    // 9.
    tree_.clear();
    view_.treeChanged(tree_);
    refreshOwnDisplay();
    view_.loggedOut();
}

// Reconnect permission is withdrawn first, so the reconnect timer that logout arms does nothing.
void Session::userLogout() {
    reconnectPermitted_ = false;
    logout();
}

void Session::loginMenuAction() {
    // While connecting, the item shows the cancel caption, so choosing it logs out instead of
    // opening the dialog.
    if (menu_.loginCaption == kCancelLoginItemCaption) {
        logout();
        return;
    }
    timers_.stop(kReconnectTimer);
    showLoginDialog();
}

OwnDisplay Session::ownDisplay() const {
    // Until login completes, the display is built with no own record.
    return MakeOwnDisplay(menu_.treeVisible ? lists_.OwnRecord() : nullptr, kApplicationTitle, options_.labelFits);
}

void Session::refreshOwnDisplay() {
    OwnDisplay d = ownDisplay();
    main_.ui().setTrayHint(d.trayHint);
    main_.ui().setTrayPicture(std::to_string(d.trayPicture));
    view_.ownDisplayChanged(d);
}

// Returns false without sending when there is no own record or no connection; otherwise it returns
// what link.send reports.
bool Session::sendPresence(const std::string& presence) {
    const UserRecord* own = lists_.OwnRecord();
    if (!own || !main_.link.connected()) return false;
    const ClientSettings& s = main_.settings;
    return main_.link.send(BuildStatePayload(*own, presence, s.audioPresent, s.videoPresent));
}

void Session::sendPresenceAgain() {
    if (const UserRecord* own = lists_.OwnRecord()) sendPresence(own->presence);
}

void Session::chooseStateMenuItem(const std::string& caption) {
    if (caption == kOtherPresenceItem) return;  // the input box answers through sendPresence
    // A caption with no matching presence gives an empty string, and then nothing is sent.
    std::string presence = PresenceOfMenuItem(caption);
    if (!presence.empty()) sendPresence(presence);
}

void Session::contactAction(ContactAction action) {
    ContactNode* node = tree_.selected();
    if (!node || node->kind != ContactNode::Kind::User) return;
    struct Row {
        std::string_view ownMessage;
        std::function<void(std::int32_t)>* hook;
    } rows[] = {{kNoChatWithSelf, &contactHooks.openChat},
                {kNoFileToSelf, &contactHooks.sendFile},
                {kNoAudioWithSelf, &contactHooks.startAudio},
                {kNoVideoWithSelf, &contactHooks.startVideo},
                {kNoHistoryWithSelf, &contactHooks.showHistory}};
    // The table is indexed by the action's numeric value, so its order must follow ContactAction.
    // Acting on oneself shows that row's notice, and an unset hook does nothing.
    const Row& row = rows[static_cast<int>(action)];
    const UserRecord* own = lists_.OwnRecord();
    if (own && node->userId == own->userId) {
        main_.ui().messageBox("提示", std::string(row.ownMessage), platform::Buttons::Ok, platform::Icon::Information);
        return;
    }
    if (*row.hook) (*row.hook)(node->userId);
}

void Session::setAutoLeave(bool on) {
    autoAway_.autoLeave = on;
    main_.store().set(UserInitKey(main_.settings.userNumber), "AutoLeave", on ? "1" : "0");
    // The away timer restarts only when logged in, a check is active and the timer is not already
    // running. Turning a check off does not stop it here.
    if (on && menu_.treeVisible && autoAway_.active() && !timers_.running(kAwayTimer)) {
        autoAway_.reset();
        timers_.start(kAwayTimer);
    }
}

void Session::setAutoBusy(bool on) {
    autoAway_.autoBusy = on;
    main_.store().set(UserInitKey(main_.settings.userNumber), "AutoBusy", on ? "1" : "0");
    // Same rule as setAutoLeave, for the busy check and its own stored key.
    if (on && menu_.treeVisible && autoAway_.active() && !timers_.running(kAwayTimer)) {
        autoAway_.reset();
        timers_.start(kAwayTimer);
    }
}

void Session::setViewStyle(const std::string& viewStyle) {
    // Only Tree, Group and OnOrOff are accepted, in any letter case; anything else is ignored. The
    // style is stored per user only when a user number is set, and the tree is rebuilt only when
    // logged in.
    if (!platform::equalsIgnoreCase(viewStyle, "Tree") && !platform::equalsIgnoreCase(viewStyle, "Group") &&
        !platform::equalsIgnoreCase(viewStyle, "OnOrOff"))
        return;
    updater_.setMode(ViewModeOfStyle(viewStyle));
    if (!main_.settings.userNumber.empty())
        main_.store().set(UserInitKey(main_.settings.userNumber), "ViewStyle", viewStyle);
    if (menu_.treeVisible) updater_.rebuildNow();
}

// Each call builds a fresh form, with its preset hosts loaded from the program folder.
TSystemSetForm Session::makeSettingsForm() {
    SettingsDialogServices services{main_.settings, main_.store(), main_.ui(), main_.messageKey(),
                                    main_.programFolder(), options_.autostartEntry, options_.programPath,
                                    {}, ResolveIPv4, options_.loadSkin, this, main_.folders().data};
    LoadPresetHosts(main_.programFolder(), services.presetHosts);
    return TSystemSetForm(std::move(services));
}

// The dialog's hidden port field shows the port in use: 7785 unless the command line chose
// another one, which must not be lost by opening the login dialog.
bool Session::storeNetworkSettings() {
    TSystemSetForm form = makeSettingsForm();
    form.open();
    return form.ok(true) == TSystemSetForm::OkResult::Stored;
}

void Session::showSettingsDialog(bool networkPage) {
    // settingsOpen_ keeps a second settings dialog from opening while one runs; the login dialog's
    // route below checks the same flag.
    if (settingsOpen_) return;
    settingsOpen_ = true;
    TSystemSetForm form = makeSettingsForm();
    form.open();
    view_.runSettingsDialog(form, networkPage);
    settingsOpen_ = false;
}

void Session::showLoginDialog() {
    LoginDialogServices services{main_.settings, main_.ui(), main_.programFolder(), LoginHandOffFile(),
                                 LoginTmpFile(), nullptr, nullptr, nullptr};
    services.storeNetworkSettings = [this] { return storeNetworkSettings(); };
    services.showSettingsDialog = [this](bool networkPage) {
        if (settingsOpen_) return false;
        settingsOpen_ = true;
        TSystemSetForm form = makeSettingsForm();
        form.open();
        bool ok = view_.runSettingsDialog(form, networkPage);
        settingsOpen_ = false;
        return ok;
    };
    services.openSettingsDialog = [this] { showSettingsDialog(false); };
    TLoginForm form(std::move(services));
    // The dialog starts from the stored user name, and password saving counts as on only when
    // SavePass is "1".
    form.show(main_.store().value(kLoginKey, "UserName"), main_.store().value(kLoginKey, "SavePass") == "1");
    view_.runLoginDialog(form);
    // Any result other than Ok counts as cancelled.
    if (form.result() != TLoginForm::Result::Ok) {
        view_.loginCancelled();
        return;
    }
    loginDialogAccepted(form);
}

void Session::loginDialogAccepted(const TLoginForm& form) {
    view_.showMainWindow();
    auto& store = main_.store();
    ClientSettings& s = main_.settings;
    store.set(kLoginKey, "UserName", platform::TrimBlanks(form.userName));
    // A saved password is stored protected with the message key. Without saving, the stored
    // password is emptied and the saved state falls back to online.
    if (form.savePassword) {
        store.set(kLoginKey, "SavePass", "1");
        store.set(kLoginKey, "Password", ProtectPassword(main_.messageKey(), form.password));
        store.set(kLoginKey, "LoginState", form.state);
    } else {
        store.set(kLoginKey, "SavePass", "0");
        store.set(kLoginKey, "Password", "");
        store.set(kLoginKey, "LoginState", std::string(kPresenceOnline));
    }
    // The settings take trimmed values, and the per-user view settings are applied before
    // connecting.
    s.userNumber = platform::TrimBlanks(form.userName);
    s.password = platform::TrimBlanks(form.password);
    s.loginState = platform::TrimBlanks(form.state);
    s.savePassword = form.savePassword;
    UserViewSettings view = main_.loadUserViewSettings();
    autoAway_.autoLeave = view.autoLeave;
    autoAway_.autoBusy = view.autoBusy;
    updater_.setMode(ViewModeOfStyle(view.viewStyle));
    connectAndLogin();
}

}  // namespace orvane
