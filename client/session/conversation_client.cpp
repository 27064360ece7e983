/*
 * Assembles a session's chat side: adapters over the session's contact lists, peer links and
 * alerts, plus the chat windows, message queue, history, friend and profile handling, and the
 * file, audio and video layers, all wired together in the constructor. Handlers registered once
 * route incoming commands and loop events to those layers, and the destructor clears them. Session
 * hooks call back through a weak copy of alive_, so a hook firing after destruction does nothing.
 * Logging in starts the periodic timers and copies peer and look settings; logging out stops them,
 * then ends transfers, conversations, windows and peer links in that order.
 */
#include "client/session/conversation_client.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "client/contacts/friend_texts.h"
#include "client/conversations/chat_record_text.h"
#include "client/core/orvane_main.h"
#include "protocol/command_catalogue.h"
#include "protocol/record_codec.h"

namespace orvane {
namespace {

// Period of the resend pass the message queue asks for; the timer stops itself once a pass reports
// nothing left.
constexpr std::chrono::milliseconds kMessageTimerInterval{5000};
// Period for keeping peer, audio and video links open while logged in.
constexpr std::chrono::milliseconds kKeepOpenInterval{3000};
// TimeCheckTransmitFileError.
constexpr std::chrono::milliseconds kTransferWatchdogInterval{20000};
// TimeCheckAVError.
constexpr std::chrono::milliseconds kMediaWatchdogInterval{20000};

}  // namespace

// The session's contact lists as the conversation and friend models read them.
class ConversationClient::Contacts : public ContactDirectory, public FriendDirectory {
public:
    Contacts(TOrvaneMain& main, Session& session) : main_(main), session_(session) {}

    // Maps a user record to the view the chat models use; organisation comes from membership.
    static ContactInfo infoOf(const UserRecord& u) {
        ContactInfo c;
        c.id = u.userId;
        c.account = u.userNumber;
        c.name = u.nickname;
        c.stateText = u.presence;
        c.groupName = u.groupName;
        c.organisation = u.isMember();
        return c;
    }
    // The friend models also get sex, short number and birth date, which ContactInfo lacks.
    static FriendContactInfo friendOf(const UserRecord& u) {
        return FriendContactInfo{u.userId, u.userNumber, u.nickname, u.sex, u.shortNumber, u.birthDate, u.groupName,
                                 u.isMember()};
    }

    // 0 while the lists hold no own record.
    std::int32_t ownId() const override {
        const UserRecord* own = session_.lists().OwnRecord();
        return own ? own->userId : 0;
    }
    std::string ownAccount() const override { return main_.settings.userNumber; }
    std::string ownName() const override {
        const UserRecord* own = session_.lists().OwnRecord();
        return own ? own->nickname : std::string();
    }
    // The id is looked up in the session lists on every call, so the result follows list updates.
    std::optional<ContactInfo> find(std::int32_t id) const override {
        auto u = session_.lists().FindUser(id);
        if (!u) return std::nullopt;
        return infoOf(*u);
    }

    bool signedIn() const override { return session_.loggedIn(); }
    std::string ownLoginName() const override { return main_.settings.userNumber; }
    std::optional<FriendContactInfo> own() const override {
        const UserRecord* own = session_.lists().OwnRecord();
        if (!own) return std::nullopt;
        return friendOf(*own);
    }
    // Linear scan under the user list's mutex, so the list can't change during it; the first
    // account match wins.
    std::optional<FriendContactInfo> contactByAccount(const std::string& account) const override {
        const auto& users = session_.lists().users();
        std::lock_guard lock(users.mutex());
        for (const auto& u : users.items())
            if (u->userNumber == account) return friendOf(*u);
        return std::nullopt;
    }
    // Copied out under the group list's mutex, so callers get a snapshot.
    std::vector<FriendGroupInfo> groups() const override {
        std::vector<FriendGroupInfo> out;
        const auto& groups = session_.lists().groups();
        std::lock_guard lock(groups.mutex());
        for (const auto& g : groups.items()) out.push_back({g->name, g->isDepartment()});
        return out;
    }

private:
    TOrvaneMain& main_;
    Session& session_;
};

class ConversationClient::Peers : public PeerSender {
public:
    Peers(TOrvaneMain& main, PeerLinks& links) : main_(main), links_(links) {}
    // Connection state comes from the main server link, not from any peer link.
    bool serverConnected() const override { return main_.link.connected(); }
    void ensureLink(std::int32_t id) override { links_.ensure(id); }
    // forceServer is passed through unchanged; choosing between the peer and server path is left
    // to the links.
    bool sendToPeer(std::int32_t id, std::span<const std::uint8_t> payload, bool forceServer) override {
        return links_.sendToPeer(id, payload, forceServer);
    }
    void setRelay(std::int32_t id) override { links_.setRelay(id); }

private:
    TOrvaneMain& main_;
    PeerLinks& links_;
};

class ConversationClient::Alerts : public ChatAlerts {
public:
    Alerts(TOrvaneMain& main, const ChatSettings& settings) : main_(main), settings_(settings) {}
    // Only a hidden window is queued with the alerts, keyed by its serial.
    void queueWindow(ChatWindow& w) override {
        if (!w.visible()) main_.alerts.chatWhileHidden(static_cast<ChatWindowKey>(w.serial()));
    }
    // The sounds-off flag and sound file are read when the message arrives.
    void queueSystemMessage() override { main_.alerts.systemMessage(settings_.soundsOff, settings_.soundFile()); }

private:
    TOrvaneMain& main_;
    const ChatSettings& settings_;
};

// Links of a view that name the window's tasks go to the observer (the transfer and media layers
// listen there); the desktop handles "File://" through the chat window itself.
// The file links are the transfers' own.
class ConversationClient::Links : public ChatLinkHandler {
public:
    explicit Links(ConversationObserver& observer) : observer_(observer) {}
    // The three layer pointers are set after construction, so each switch takes part only once its
    // layer exists; until then every action falls through to the observer.
    void handle(ChatWindow& window, const LinkRoute& route) override {
        if (transfers)
            switch (route.action) {
                case LinkAction::FileAccept: transfers->accept(route.id); return;
                case LinkAction::FileDecline: transfers->decline(route.id); return;
                case LinkAction::FileCancel: transfers->cancel(route.id); return;
                case LinkAction::FileStop: transfers->interrupt(route.id); return;
                default: break;
            }
        if (audio)
            switch (route.action) {
                case LinkAction::AudioAccept: audio->accept(route.id); return;
                case LinkAction::AudioDecline: audio->decline(route.id); return;
                case LinkAction::AudioCancel: audio->cancel(route.id); return;
                // StopMedia stops both audio and video in the window and still goes on to the
                // observer, unlike the other layer actions, which return once handled.
                case LinkAction::StopMedia:
                    audio->stopWindow(window);
                    if (video) video->stopWindow(window);
                    observer_.linkRouted(window, route);
                    return;
                default: break;
            }
        if (video)
            switch (route.action) {
                case LinkAction::VideoAccept: video->accept(route.id); return;
                case LinkAction::VideoDecline: video->decline(route.id); return;
                case LinkAction::VideoCancel: video->cancel(route.id); return;
                default: break;
            }
        // Any action no layer claimed reaches the observer, including file links while no transfer
        // layer is set.
        observer_.linkRouted(window, route);
    }
    FileTransfers* transfers = nullptr;
    AudioConversations* audio = nullptr;
    VideoConversations* video = nullptr;

private:
    ConversationObserver& observer_;
};

// The tasks of a window: its file transfers and its audio and video conversations.
class ConversationClient::Tasks : public ChatTasks {
public:
    // Each layer counts and ends its own tasks; Tasks combines the three.
    Tasks(ChatTasks& files, ChatTasks& audio, ChatTasks& video) : files_(files), audio_(audio), video_(video) {}
    int countTasks(const ChatWindow& w) const override {
        return files_.countTasks(w) + audio_.countTasks(w) + video_.countTasks(w);
    }
    // Video is ended before audio, the same order loggedOut uses.
    void endTasks(ChatWindow& w) override {
        files_.endTasks(w);
        video_.endTasks(w);
        audio_.endTasks(w);
    }

private:
    ChatTasks& files_;
    ChatTasks& audio_;
    ChatTasks& video_;
};

// Members are built in declaration order, and history_, env_, windows_ and the rest take
// references to contacts_, peers_, alerts_ and chatSettings_, so those must come first in the
// class. The file, audio and video layers are made in the body because their environments need the
// windows, the alerts and each other.
ConversationClient::ConversationClient(TOrvaneMain& main, Session& session, ConversationObserver& observer)
    : main_(main),
      session_(session),
      observer_(observer),
      contacts_(std::make_unique<Contacts>(main, session)),
      peerLinks_(peerContext_, [this](std::int32_t id) { return session_.lists().FindUser(id).has_value(); }),
      peers_(std::make_unique<Peers>(main, peerLinks_)),
      alerts_(std::make_unique<Alerts>(main, chatSettings_)),
      links_(std::make_unique<Links>(observer)),
      history_(main.folders().data, *contacts_),
      env_{main.ui(), main.clock(), *contacts_, *peers_, *alerts_, chatSettings_, &history_, nullptr, main.messageKey()},
      windows_(env_),
      messages_(env_, windows_),
      historyWindow_(main.ui(), history_),
      friends_(main.ui(), main.clock(), *contacts_,
               [&main](std::span<const std::uint8_t> p) { return main.link.send(p); }),
      groups_(main.ui(), main.clock(), *contacts_, [&main](std::span<const std::uint8_t> p) { return main.link.send(p); },
              friends_),
      profiles_(*contacts_, windows_, [&main](std::span<const std::uint8_t> p) { return main.link.send(p); }),
      detailsWindow_(main.ui(), main.clock(), [&main](std::span<const std::uint8_t> p) { return main.link.send(p); }) {
    chatSettings_.programFolder = main.programFolder().string();

    // peerLinks_ has held peerContext_ since the initialiser list; its callbacks and event sink
    // are filled in here, in the body.
    peerContext_.ownId = [this] { return contacts_->ownId(); };
    peerContext_.sendOnServer = [&main](std::span<const std::uint8_t> p) { return main.link.send(p); };
    peerContext_.localIp = [&main] { return main.link.localAddress(); };
    peerContext_.events = &main.events;

    // The empty slots are left for the functions assigned below; Screens and Cache are passed as
    // writable folders.
    FileTransfers::Env transferEnv{main.ui(), main.clock(), main.events, *contacts_, windows_, *alerts_,
                                   main.programFolder().string(), {}, {}, {}, {}, &main.transfers,
                                   main.folders().writable("Screens").string(), main.folders().writable("Cache").string()};
    transferEnv.sendOnServer = [&main](std::span<const std::uint8_t> p) { return main.link.send(p); };
    transferEnv.sendToPeer = [this](std::int32_t peer, std::span<const std::uint8_t> p, bool force) {
        return peerLinks_.sendToPeer(peer, p, force);
    };
    transferEnv.sendManyToPeer = [this](std::int32_t peer, std::span<const std::vector<std::uint8_t>> p) {
        peerLinks_.sendManyToPeer(peer, p);
    };
    transferEnv.setRelay = [this](std::int32_t peer) { peerLinks_.setRelay(peer); };
    // Returns the own local and public endpoints of the link that ensure gives for the peer, or
    // two default endpoints when it gives none.
    transferEnv.ownEndpoints = [this](std::int32_t peer) {
        auto link = peerLinks_.ensure(peer);
        return link ? std::pair{link->ownLocal(), link->ownPublic()} : std::pair<Endpoint, Endpoint>{};
    };
    FileTransfers::Observer transferObserver;
    transferObserver.offered = [this](const FileTransfer& t) { observer_.fileOffered(t); };
    transferObserver.progress = [this](const FileTransfer& t, std::uint64_t done, int percent) {
        observer_.fileProgress(t, done, percent);
    };
    transferObserver.ended = [this](const FileTransfer& t, FileTransfers::Outcome o, bool byPeer) {
        observer_.fileEnded(t, o, byPeer);
    };
    transfers_ = std::make_unique<FileTransfers>(std::move(transferEnv), std::move(transferObserver));
    // From here on, Links routes file actions to the transfer layer instead of the observer.
    links_->transfers = transfers_.get();

    AudioConversations::Env audioEnv{main.ui(), main.clock(), main.loop(), main.events, *contacts_, windows_, *alerts_,
                                     main.store(), peerContext_, main.programFolder().string()};
    audioEnv.sendOnServer = [&main](std::span<const std::uint8_t> p) { return main.link.send(p); };
    audioEnv.soundPresent = [&main] { return main.settings.audioPresent; };
    // A peer has sound only while it is in the lists with its audio flag equal to kFlagYes.
    audioEnv.peerHasSound = [this](std::int32_t id) {
        auto u = session_.lists().FindUser(id);
        return u && u->audio == kFlagYes;
    };
    // Gives the audio layer a way to pump the main loop.
    audioEnv.pump = [&main] { main.loop().pump(); };
    // video_ is still null while audio_ is being built, so the check covers calls made before the
    // video layer exists.
    audioEnv.videoExists = [this] { return video_ && video_->anyExists(); };
    AudioConversations::Observer audioObserver;
    audioObserver.offered = [this](const TAudioHandShake& c) { observer_.audioOffered(c); };
    audioObserver.started = [this](const TAudioHandShake& c) { observer_.audioStarted(c); };
    audioObserver.deviceFailed = [this](const TAudioHandShake& c, bool input) { observer_.audioDeviceFailed(c, input); };
    audioObserver.ended = [this](const TAudioHandShake& c, AudioConversations::EndReason r, bool byPeer) {
        observer_.audioEnded(c, r, byPeer);
    };
    audio_ = std::make_unique<AudioConversations>(std::move(audioEnv), std::move(audioObserver));
    // Both media layers share one watchdog timer; either may start it, and a second start is
    // ignored.
    audio_->setWatchdogStarter([this] { startMediaWatchdog(); });
    links_->audio = audio_.get();

    VideoConversations::Env videoEnv{main.ui(), main.clock(), main.loop(), main.events, *contacts_, windows_, *alerts_,
                                     main.store(), peerContext_, main.programFolder().string()};
    // The video layer gets the audio layer directly, so audio_ must already exist.
    videoEnv.audio = audio_.get();
    videoEnv.sendOnServer = [&main](std::span<const std::uint8_t> p) { return main.link.send(p); };
    videoEnv.soundPresent = [&main] { return main.settings.audioPresent; };
    videoEnv.cameraPresent = [&main] { return main.settings.videoPresent; };
    videoEnv.peerHasSound = [this](std::int32_t id) {
        auto u = session_.lists().FindUser(id);
        return u && u->audio == kFlagYes;
    };
    videoEnv.peerHasCamera = [this](std::int32_t id) {
        auto u = session_.lists().FindUser(id);
        return u && u->video == kFlagYes;
    };
    videoEnv.pump = [&main] { main.loop().pump(); };
    VideoConversations::Observer videoObserver;
    videoObserver.offered = [this](const TVideoHandShake& c) { observer_.videoOffered(c); };
    videoObserver.started = [this](const TVideoHandShake& c) { observer_.videoStarted(c); };
    videoObserver.picture = [this](const TVideoHandShake& c, const DecodedPicture& p) { observer_.videoPicture(c, p); };
    videoObserver.preview = [this](const TVideoHandShake& c, std::span<const std::uint8_t> rgb) {
        observer_.videoPreview(c, rgb);
    };
    videoObserver.rateText = [this](const TVideoHandShake& c, const std::string& t) { observer_.videoRateText(c, t); };
    videoObserver.captureFailed = [this](const TVideoHandShake& c, const std::string& e) {
        observer_.videoCaptureFailed(c, e);
    };
    videoObserver.ended = [this](const TVideoHandShake& c, VideoConversations::EndReason r, bool byPeer) {
        observer_.videoEnded(c, r, byPeer);
    };
    video_ = std::make_unique<VideoConversations>(std::move(videoEnv), std::move(videoObserver));
    video_->setWatchdogStarter([this] { startMediaWatchdog(); });
    links_->video = video_.get();
    // env_ was built before the layers existed, so its tasks pointer is only filled in here.
    tasks_ = std::make_unique<Tasks>(*transfers_, *audio_, *video_);
    env_.tasks = tasks_.get();
    // Speech that arrives over UDP is played from the receive thread.
    peerContext_.audioData = [this](std::span<const std::uint8_t> d) { audio_->onData(d); };
    // Data, acknowledgements and block maps that arrive over UDP are handled on the receive thread.
    peerContext_.fileData = [this](std::span<const std::span<const std::uint8_t>> d) { transfers_->onDataMany(d); };
    // Acknowledgements arrive in batches, like data, and each batch goes to the transfer layer in
    // one call.
    peerContext_.fileAck = [this](std::span<const std::span<const std::uint8_t>> d) { transfers_->onAckMany(d); };
    // Block maps update main.transfers directly through ApplyBlockMap, bypassing the transfer
    // layer.
    peerContext_.blockMap = [&main](std::span<const std::uint8_t> d) { ApplyBlockMap(main.transfers, d); };

    ChatEvents events;
    // The sender is named by account when the contact is known and by its numeric id otherwise,
    // e.g. "1234" for an unknown sender 1234.
    events.messageShown = [this](const ChatWindow& w, const ChatMessageRecord& r, const std::string& text,
                                 bool viaServer) {
        auto sender = contacts_->find(r.senderId);
        observer_.chatShown(w, r, sender ? sender->account : std::to_string(r.senderId), text, viaServer);
    };
    events.receiptArrived = [this](const ChatMessageRecord& r) { observer_.receiptArrived(r); };
    events.sendFailed = [this](const ChatMessageRecord& r, const std::string& name) { observer_.sendFailed(r, name); };
    events.typingChanged = [this](const ChatWindow& w, bool on) { observer_.typingChanged(w, on); };
    // A system message goes first to the friend notices, then to the observer, then to the window
    // hook if one is set.
    events.systemMessage = [this](const ChatMessageRecord& r) {
        friends_.noticeArrived(r);
        observer_.systemMessage(r);
        if (windowHooks.systemMessage) windowHooks.systemMessage();
    };
    messages_.setEvents(std::move(events));
    messages_.setTimerStarter([this] { startMessageTimer(); });
    // While the queue waits, it sleeps 10 ms and then pumps the main loop, so loop work is still
    // handled during the wait.
    messages_.setYield([&main] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        main.loop().pump();
    });

    ChatWindowList::Hooks hooks;
    hooks.created = [this](ChatWindow& w) { observer_.chatWindowOpened(w); };
    // Closing a window also drops its pending alert, looked up by serial.
    hooks.closing = [this](ChatWindow& w) {
        main_.alerts.removeChat(static_cast<ChatWindowKey>(w.serial()));
        observer_.chatWindowClosing(w);
    };
    windows_.setHooks(std::move(hooks));

    // Handlers are registered only once every layer exists, because they capture references to the
    // layers.
    registerHandlers();
    // Each session hook holds only a weak copy of alive_; once the destructor resets alive_, lock
    // fails and the hook returns without touching this object.
    std::weak_ptr<bool> alive = alive_;
    session_.contactHooks.openChat = [this, alive](std::int32_t id) {
        if (alive.lock()) openChat(id);
    };
    session_.contactHooks.showHistory = [this, alive](std::int32_t id) {
        if (!alive.lock()) return;
        auto c = contacts_->find(id);
        // The history window opens with the contact's name, or with an empty name for an unknown
        // id.
        historyWindow_.open(id, c ? c->name : std::string());
    };
    // A contact going to "断开" loses its peer link: its socket is gone, and a later login
    // announces new endpoints to a fresh, relayed link.
    session_.disconnectHooks.endFileTransfers = [this, alive](std::int32_t id) {
        if (alive.lock()) transfers_->peerGone(id);
    };
    session_.disconnectHooks.endAudioSessions = [this, alive](std::int32_t id) {
        if (alive.lock()) audio_->peerGone(id);
    };
    session_.contactHooks.startAudio = [this, alive](std::int32_t id) {
        if (alive.lock()) startAudio(id);
    };
    // The file chooser opens only if a chat window could be opened for the contact.
    session_.contactHooks.sendFile = [this, alive](std::int32_t id) {
        if (!alive.lock()) return;
        if (ChatWindow* w = openChat(id)) chooseAndOfferFile(*w, id);
    };
    session_.disconnectHooks.endVideoSessions = [this, alive](std::int32_t id) {
        if (alive.lock()) video_->peerGone(id);
    };
    session_.contactHooks.startVideo = [this, alive](std::int32_t id) {
        if (alive.lock()) startVideo(id);
    };
    session_.disconnectHooks.freePeerLink = [this, alive](std::int32_t id) {
        if (alive.lock()) peerLinks_.free(id);
    };
    session_.chatParticipantsChanged = [this, alive] {
        if (alive.lock()) refreshParticipants();
    };
    // False once this client is gone; otherwise the flag that setCaptureOpen keeps.
    session_.captureWindowOpen = [this, alive] { return alive.lock() && captureOpen_; };
    // These hooks are pushed rather than assigned, so hooks added elsewhere stay in the lists.
    session_.loginHooks.push_back([this, alive] {
        if (alive.lock()) loggedIn();
    });
    session_.logoutHooks.push_back([this, alive] {
        if (alive.lock()) loggedOut();
    });
}

ConversationClient::~ConversationClient() {
    // alive_ is reset first, so every hook the session still holds becomes a no-op; that includes
    // openChat, showHistory, freePeerLink and the login and logout hooks, which are not cleared
    // below.
    alive_.reset();
    // Every command this client registered gets an empty handler, so later packets no longer reach
    // layers that are being destroyed.
    for (std::uint8_t code : {CMD_CHAT, CMD_CHAT_RECEIPT, CMD_TYPING, CMD_CONVERSATION_MEMBERS, CMD_SEARCH_RESULT,
                              CMD_USER_INFO, CMD_PEER_ENDPOINTS, CMD_FILE_OFFER, CMD_FILE_ANSWER, CMD_FILE_CANCEL,
                              CMD_FILE_INTERRUPT, CMD_FILE_DONE, CMD_FILE_DATA, CMD_FILE_ACK, CMD_AUDIO_INVITE,
                              CMD_AUDIO_ANSWER, CMD_AUDIO_CANCEL, CMD_AUDIO_STOP, CMD_AUDIO_DATA, CMD_MEDIA_TIMEOUT,
                              CMD_VIDEO_INVITE, CMD_VIDEO_ANSWER, CMD_VIDEO_CANCEL, CMD_VIDEO_STOP, CMD_VIDEO_FORMAT,
                              CMD_VIDEO_CODEC, CMD_VIDEO_DATA})
        main_.handlers.set(code, {});
    for (int event : {EVENT_CHAT, EVENT_CHAT_RECEIPT, EVENT_TYPING, EVENT_FILE_PROGRESS, EVENT_AUDIO_END, EVENT_VIDEO_DATA,
                      EVENT_VIDEO_END})
        main_.events.setAction(event, {});
    main_.events.setFileAction({});
    session_.disconnectHooks.endFileTransfers = {};
    session_.disconnectHooks.endAudioSessions = {};
    session_.contactHooks.startAudio = {};
    session_.contactHooks.sendFile = {};
    session_.disconnectHooks.endVideoSessions = {};
    session_.contactHooks.startVideo = {};
    session_.chatParticipantsChanged = {};
    session_.captureWindowOpen = {};
    // loggedOut stops the timers and ends transfers, conversations, windows and peer links while
    // the members still exist; the window hooks are cleared only after it, so windows closing here
    // still reach the observer.
    loggedOut();
    windows_.setHooks({});
}

void ConversationClient::registerHandlers() {
    // One decoder serves both paths: server commands pass fromServer as true and loop events pass
    // false. Records that fail to decode are dropped.
    auto chat = [this](std::span<const std::uint8_t> data, bool fromServer) {
        if (auto r = DecodeData<ChatMessageRecord>(data)) messages_.receiveChat(*r, fromServer);
    };
    // EVENT_CHAT carries bytes that did not come from the server; an event with no data is
    // ignored.
    main_.handlers.set(CMD_CHAT, [chat](std::span<const std::uint8_t> d) { chat(d, true); });
    main_.events.setAction(EVENT_CHAT, [chat](const ClientEvent& e) {
        if (e.data) chat(e.data->bytes, false);
    });
    auto receipt = [this](std::span<const std::uint8_t> data) {
        if (auto r = DecodeData<ChatReceipt>(data)) messages_.receiveReceipt(*r);
    };
    // Receipts and typing notices are decoded the same way whether they come from the server or
    // from a loop event.
    main_.handlers.set(CMD_CHAT_RECEIPT, receipt);
    main_.events.setAction(EVENT_CHAT_RECEIPT, [receipt](const ClientEvent& e) {
        if (e.data) receipt(e.data->bytes);
    });
    auto typing = [this](std::span<const std::uint8_t> data) {
        if (auto r = DecodeData<TypingNotice>(data)) messages_.receiveTyping(*r);
    };
    main_.handlers.set(CMD_TYPING, typing);
    main_.events.setAction(EVENT_TYPING, [typing](const ClientEvent& e) {
        if (e.data) typing(e.data->bytes);
    });
    // Member lists are taken only from server commands here and are passed with true.
    main_.handlers.set(CMD_CONVERSATION_MEMBERS, [this](std::span<const std::uint8_t> data) {
        if (auto r = DecodeData<ConversationMembers>(data)) messages_.receiveMembers(*r, true);
    });
    // Each decoded search result is appended, and the last row is reported to the observer.
    main_.handlers.set(CMD_SEARCH_RESULT, [this](std::span<const std::uint8_t> data) {
        auto r = DecodeData<UserDetailsRecord>(data);
        if (!r) return;
        friends_.search().addResult(*r);
        observer_.searchRow(friends_.search().rows().back());
        if (windowHooks.searchRowAdded) windowHooks.searchRowAdded();
    });
    main_.handlers.set(CMD_USER_INFO, [this](std::span<const std::uint8_t> data) {
        auto d = DecodeData<UserDetails>(data);
        if (!d) return;
        profiles_.onDetails(*d);
        // The profile is the own one when its account, converted from record text, equals the
        // logged-in number.
        const bool own = FromRecordText(d->record.account) == main_.settings.userNumber;
        observer_.profileArrived(*d, own);
        if (windowHooks.profileArrived) windowHooks.profileArrived(*d, own);
    });
    main_.handlers.set(CMD_PEER_ENDPOINTS, [this](std::span<const std::uint8_t> data) { peerLinks_.onPeerEndpoints(data); });

    // File transfers: offers, answers and ends on the main thread; relayed data on the reader
    // thread; relayed acknowledgements on the main thread.
    FileTransfers& t = *transfers_;
    main_.handlers.set(CMD_FILE_OFFER, [&t](std::span<const std::uint8_t> d) { t.onOffer(d); });
    main_.handlers.set(CMD_FILE_ANSWER, [&t](std::span<const std::uint8_t> d) { t.onAnswer(d); });
    main_.handlers.set(CMD_FILE_CANCEL, [&t](std::span<const std::uint8_t> d) { t.onCancel(d); });
    main_.handlers.set(CMD_FILE_INTERRUPT, [&t](std::span<const std::uint8_t> d) { t.onInterrupt(d); });
    main_.handlers.set(CMD_FILE_DONE, [&t](std::span<const std::uint8_t> d) { t.onDone(d); });
    main_.handlers.set(CMD_FILE_DATA, [&t](std::span<const std::uint8_t> d) { t.onData(d); });
    main_.handlers.set(CMD_FILE_ACK, [&t](std::span<const std::uint8_t> d) { t.onAck(d); });
    // The progress event carries a text id; it is cut at the first zero byte, or taken whole when
    // there is none.
    main_.events.setAction(EVENT_FILE_PROGRESS, [&t](const ClientEvent& e) {
        if (!e.data) return;
        const auto& b = e.data->bytes;
        t.onProgressEvent(std::string(b.begin(), std::find(b.begin(), b.end(), 0)));
    });
    // Outcome events carry a kind and a transfer id and go straight to the transfer layer.
    main_.events.setFileAction([&t](int kind, const std::string& id) { t.onOutcomeEvent(kind, id); });

    // Audio conversations: everything on the main thread but speech from a peer link.
    AudioConversations& a = *audio_;
    main_.handlers.set(CMD_AUDIO_INVITE, [&a](std::span<const std::uint8_t> d) { a.onInvite(d); });
    main_.handlers.set(CMD_AUDIO_ANSWER, [&a](std::span<const std::uint8_t> d) { a.onAnswer(d); });
    main_.handlers.set(CMD_AUDIO_CANCEL, [&a](std::span<const std::uint8_t> d) { a.onCancel(d); });
    main_.handlers.set(CMD_AUDIO_STOP, [&a](std::span<const std::uint8_t> d) { a.onStop(d); });
    main_.handlers.set(CMD_AUDIO_DATA, [&a](std::span<const std::uint8_t> d) { a.onData(d); });
    // The event's id is narrowed to the 32-bit id that the audio layer ends by.
    main_.events.setAction(EVENT_AUDIO_END, [&a](const ClientEvent& e) { a.endWith(static_cast<std::int32_t>(e.id)); });

    // Video conversations: everything on the main thread; pictures from a link are posted there.
    VideoConversations& v = *video_;
    main_.handlers.set(CMD_VIDEO_INVITE, [&v](std::span<const std::uint8_t> d) { v.onInvite(d); });
    main_.handlers.set(CMD_VIDEO_ANSWER, [&v](std::span<const std::uint8_t> d) { v.onAnswer(d); });
    main_.handlers.set(CMD_VIDEO_CANCEL, [&v](std::span<const std::uint8_t> d) { v.onCancel(d); });
    main_.handlers.set(CMD_VIDEO_STOP, [&v](std::span<const std::uint8_t> d) { v.onStop(d); });
    main_.handlers.set(CMD_VIDEO_FORMAT, [&v](std::span<const std::uint8_t> d) { v.onFormat(d); });
    main_.handlers.set(CMD_VIDEO_CODEC, [&v](std::span<const std::uint8_t> d) { v.onCodec(d); });
    main_.handlers.set(CMD_VIDEO_DATA, [&v](std::span<const std::uint8_t> d) { v.onData(d); });
    main_.events.setAction(EVENT_VIDEO_DATA, [&v](const ClientEvent& e) {
        if (e.data) v.onData(e.data->bytes);
    });
    main_.events.setAction(EVENT_VIDEO_END, [&v](const ClientEvent& e) { v.endWith(static_cast<std::int32_t>(e.id)); });
    // The time-out names which conversation's media went silent.
    main_.handlers.set(CMD_MEDIA_TIMEOUT, [&a, &v](std::span<const std::uint8_t> d) {
        a.onMediaTimeout(d);
        v.onMediaTimeout(d);
    });
}

void ConversationClient::startMediaWatchdog() {
    // At most one media watchdog timer runs.
    if (mediaWatchdog_) return;
    // Every 20 s both layers check their conversations; when neither has any left, the timer stops
    // itself, and the next conversation starts it again.
    mediaWatchdog_ = main_.loop().startTimer(kMediaWatchdogInterval, true, [this] {
        // Both watchdogs run on every tick, even when the audio one reports conversations left.
        const bool audioLeft = audio_->watchdog();
        const bool videoLeft = video_->watchdog();
        if (!audioLeft && !videoLeft && mediaWatchdog_) {
            main_.loop().stopTimer(*mediaWatchdog_);
            mediaWatchdog_.reset();
        }
    });
}

void ConversationClient::setAudioDevices(platform::audio::Backend* devices, SpeechCodecs* codecs) {
    audio_->setDevices(devices, codecs);
}

void ConversationClient::setCamera(platform::video::Camera* camera) { video_->setCamera(camera); }

// The chat window is opened or shown first; no invitation is sent when no window can be had.
std::optional<std::string> ConversationClient::startVideo(std::int32_t userId) {
    ChatWindow* w = openChat(userId);
    if (!w) return std::nullopt;
    return video_->invite(*w, userId);
}

std::optional<std::string> ConversationClient::startAudio(std::int32_t userId) {
    ChatWindow* w = openChat(userId);
    if (!w) return std::nullopt;
    return audio_->invite(*w, userId);
}

void ConversationClient::loggedIn() {
    // The key is read by the start sequence, which may run after this client was made.
    env_.messageKey = main_.messageKey();
    // An explicit server address wins; otherwise the host name is resolved to IPv4.
    peerContext_.serverIp = main_.settings.serverAddress.empty() ? ResolveIPv4(main_.settings.serverHost)
                                                                 : main_.settings.serverAddress;
    peerContext_.serverPort = main_.settings.serverPort;
    // Direct peer connections stay allowed unless ORVANE_PEER_DIRECT is exactly "0"; an unset
    // variable or any other value allows them.
    const char* direct = std::getenv("ORVANE_PEER_DIRECT");
    peerContext_.directAllowed = !(direct && std::string_view(direct) == "0");
    // The proxy is reset at each login and filled only for SOCKS5, with the same
    // address-before-host rule as the server.
    peerContext_.proxy = TProxyInfo{};
    if (main_.settings.proxyKind == ProxyKind::Socks5) {
        peerContext_.proxy = TProxyInfo{true,
                                        main_.settings.proxyAddress.empty() ? ResolveIPv4(main_.settings.proxyHost)
                                                                            : main_.settings.proxyAddress,
                                        main_.settings.proxyPort, main_.settings.proxyUser, main_.settings.proxyPassword};
    }
    chatSettings_.soundsOff = main_.settings.dontPlaySound;
    chatSettings_.messageSound = main_.settings.messageSound;
    chatSettings_.interfaceColour = main_.settings.color;
    chatSettings_.backgroundImage = lookStore().background();
    // Each timer starts only if it is not already running, so a repeated login does not double it.
    if (!keepOpenTimer_)
        keepOpenTimer_ = main_.loop().startTimer(kKeepOpenInterval, true, [this] {
            peerLinks_.keepOpens();
            audio_->keepOpens();
            video_->keepOpens();
        });
    if (!transferWatchdog_)
        transferWatchdog_ = main_.loop().startTimer(kTransferWatchdogInterval, true, [this] { transfers_->watchdog(); });
    startMediaWatchdog();
}

void ConversationClient::loggedOut() {
    // The timers stop before anything ends, so no tick runs against layers being torn down.
    if (keepOpenTimer_) main_.loop().stopTimer(*keepOpenTimer_);
    keepOpenTimer_.reset();
    if (transferWatchdog_) main_.loop().stopTimer(*transferWatchdog_);
    transferWatchdog_.reset();
    if (mediaWatchdog_) main_.loop().stopTimer(*mediaWatchdog_);
    mediaWatchdog_.reset();
    // Transfers and audio and video conversations end before their windows and links go.
    transfers_->endAll();
    video_->endAll();
    audio_->endAll();
    // Every chat window closes with the session, before its peer links go.
    windows_.closeAll();
    peerLinks_.freeAll();
    profiles_.logout();
}

void ConversationClient::refreshParticipants() {
    // What a window shows of its participants: the title, the notice and each listed state.
    auto shown = [](const ChatWindow& w) {
        std::string text = w.caption() + '\n' + w.noticeText();
        for (const auto& c : w.listed()) text += '\n' + c.name + '\t' + c.stateText;
        return text;
    };
    for (const auto& w : windows_.windows()) {
        const std::string before = shown(*w);
        w->rebuildParticipants();
        if (shown(*w) != before) observer_.participantsChanged(*w);
    }
}

void ConversationClient::startMessageTimer() {
    if (messageTimer_) return;
    messageTimer_ = main_.loop().startTimer(kMessageTimerInterval, true, [this] {
        // The timer stops itself once a resend pass returns false; the queue's next request starts
        // it again through startMessageTimer.
        if (!messages_.resendPass() && messageTimer_) {
            main_.loop().stopTimer(*messageTimer_);
            messageTimer_.reset();
        }
    });
}

// The lookup by account number goes through the session lists.
std::optional<ContactInfo> ConversationClient::contactByNumber(const std::string& number) const {
    const UserRecord* u = session_.lists().userByNumber(number);
    if (!u) return std::nullopt;
    return Contacts::infoOf(*u);
}

std::optional<ContactInfo> ConversationClient::contact(std::int32_t id) const { return contacts_->find(id); }
std::string ConversationClient::ownNumber() const { return main_.settings.userNumber; }

std::optional<FriendContactInfo> ConversationClient::friendContact(std::int32_t id) const {
    auto u = session_.lists().FindUser(id);
    if (!u) return std::nullopt;
    return Contacts::friendOf(*u);
}

ChatWindow* ConversationClient::openChat(std::int32_t userId) {
    // The window is chosen by a two-person participant set of self and the contact, through
    // FindOrCreateChatWindow.
    ChatWindow* w = windows_.FindOrCreateChatWindow(ChatParticipants::pair(contacts_->ownId(), userId), true);
    if (!w) return nullptr;
    showWindow(*w);
    return w;
}

void ConversationClient::showWindow(ChatWindow& w) {
    // Showing a window removes its pending alert; profiles_ is told only when the window goes from
    // hidden to shown.
    main_.alerts.removeChat(static_cast<ChatWindowKey>(w.serial()));
    if (!w.visible()) {
        w.setShown(true);
        profiles_.windowShown(w, *contacts_);
    }
    w.alerted = true;
    observer_.chatWindowShown(w);
}

// A key whose window is already gone is ignored.
void ConversationClient::showWindow(ChatWindowKey key) {
    if (ChatWindow* w = windows_.bySerial(static_cast<int>(key))) showWindow(*w);
}

// A fresh store view on each call, scoped to the logged-in number, so looks are kept per account.
ChatLookStore ConversationClient::lookStore() const { return ChatLookStore(main_.store(), main_.settings.userNumber); }

const ClientSettings& ConversationClient::clientSettings() const { return main_.settings; }

FontLook ConversationClient::sendingLook() const { return lookStore().font(); }

bool ConversationClient::setSendingLook(const FontLook& look) { return lookStore().setFont(look); }

void ConversationClient::setInterfaceColour(std::optional<std::uint32_t> bgr) {
    // No colour means the default custom colour; the open windows use that value, while the store
    // is given the optional as passed.
    const std::uint32_t colour = bgr.value_or(kDefaultCustomColor);
    chatSettings_.interfaceColour = colour;
    // The colour is written into the main settings too, and loggedIn copies it from there into the
    // chat settings.
    main_.settings.color = colour;
    for (const auto& w : windows_.windows()) w->document().restyle(colour, chatSettings_.backgroundImage);
    // The change applies to the open windows even when the store cannot keep it.
    lookStore().setColour(bgr);
    observer_.lookChanged();
}

bool ConversationClient::setBackground(const std::string& path) {
    // The background changes only after the store accepts the path; open windows are then restyled
    // with the current colour.
    if (!lookStore().setBackground(path)) return false;
    chatSettings_.backgroundImage = path;
    for (const auto& w : windows_.windows()) w->document().restyle(chatSettings_.interfaceColour, path);
    observer_.lookChanged();
    return true;
}

bool ConversationClient::sendInput(ChatWindow& w, const std::string& text, std::size_t richTextBytes) {
    // The records this send adds to the pending queue are the ones reported as sent; e.g. 3
    // pending before and 5 after reports entries 3 and 4.
    std::size_t before = messages_.pending().size();
    if (!messages_.send(w, text, sendingLook(), richTextBytes)) return false;
    for (std::size_t i = before; i < messages_.pending().size(); ++i) observer_.chatSent(messages_.pending()[i], text);
    return true;
}

void ConversationClient::inputChanged(ChatWindow& w, bool hasText) { messages_.inputChanged(w, hasText); }

// The Links router receives the window's link actions, so file, audio and video links reach their
// layers.
bool ConversationClient::navigate(ChatWindow& w, const std::string& address) { return w.navigate(address, links_.get()); }

bool ConversationClient::closeWindow(ChatWindow& w) {
    // If the confirmation is refused, the window stays open and false is returned.
    if (!w.confirmClose()) return false;
    windows_.close(w);
    return true;
}

std::optional<std::string> ConversationClient::offerFile(ChatWindow& w, const std::string& path,
                                                        std::int32_t receiverId) {
    return transfers_->offer(w, path, receiverId);
}

std::optional<std::int32_t> ConversationClient::firstPeer(const ChatWindow& w) const {
    const auto& p = w.participants();
    // Scans at most kMaxCount ids, even if count is larger, and returns the first that isn't the
    // own id; with only the own id present there is no peer.
    for (int i = 0; i < std::min(p.count, ChatParticipants::kMaxCount); ++i)
        if (p.ids[static_cast<std::size_t>(i)] != contacts_->ownId()) return p.ids[static_cast<std::size_t>(i)];
    return std::nullopt;
}

std::optional<std::string_view> ConversationClient::captureRefusal(const ChatWindow& w) const {
    const auto peer = firstPeer(w);
    // count minus one is passed as the number of others; contact and running transfers stay empty
    // when there is no peer.
    return CaptureRefusal(w.participants().count - 1, peer ? contacts_->find(*peer) : std::nullopt,
                          peer ? transfers_->runningTo(contacts_->ownId(), *peer) : FileTransfers::Running{});
}

// A picture goes to the first other participant; with none, nothing is offered.
std::optional<std::string> ConversationClient::offerPicture(ChatWindow& w, const std::string& path) {
    const auto peer = firstPeer(w);
    if (!peer) return std::nullopt;
    return transfers_->offer(w, path, *peer, true);
}

std::optional<std::string> ConversationClient::sendPicture(std::int32_t userId, const std::string& path) {
    ChatWindow* w = openChat(userId);
    if (!w) return std::nullopt;
    // A refused capture is explained in a message box, and nothing is sent.
    if (auto refusal = captureRefusal(*w)) {
        main_.ui().messageBox(std::string(kCaptureHintCaption), std::string(*refusal), platform::Buttons::Ok,
                              platform::Icon::Information);
        return std::nullopt;
    }
    // Only data that JpegSize accepts is offered; an unreadable file is checked as an empty
    // buffer.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!JpegSize(bytes)) {
        main_.ui().messageBox(std::string(kTransferErrorCaption), std::string(kNotAPicture) + path,
                              platform::Buttons::Ok, platform::Icon::Error);
        return std::nullopt;
    }
    return offerPicture(*w, path);
}

void ConversationClient::setCaptureOpen(bool open) { captureOpen_ = open; }

CaptureWindow::Env ConversationClient::captureEnv(const ChatWindow& window) {
    const int serial = window.serial();
    // The callback keeps the window's serial, not a pointer, and looks the window up again, so a
    // window closed meanwhile gets no picture; alive_ covers this client being gone.
    std::weak_ptr<bool> alive = alive_;
    return {main_.ui(), main_.clock(), main_.folders().data.string(), contacts_->ownId(),
            [this, alive, serial](const std::string& path) {
                if (!alive.lock()) return;
                if (ChatWindow* w = windows_.bySerial(serial)) offerPicture(*w, path);
            }};
}

std::optional<std::string> ConversationClient::chooseAndOfferFile(ChatWindow& w, std::int32_t receiverId) {
    auto receiver = contacts_->find(receiverId);
    if (!receiver) return std::nullopt;
    // Only one file transfer to a contact at a time: any file already running to the receiver
    // refuses the new one before the chooser opens.
    if (transfers_->runningTo(contacts_->ownId(), receiverId).files > 0) {
        main_.ui().messageBox(std::string(kTransferHintCaption), std::string(kTransferRunningRefused),
                              platform::Buttons::Ok, platform::Icon::Information);
        return std::nullopt;
    }
    auto path = main_.ui().chooseOpenFile("请选择要给 " + receiver->name + " 发送的文件", "所有文件 |*.*");
    // A cancelled or empty choice sends nothing.
    if (!path || path->empty()) return std::nullopt;
    return offerFile(w, *path, receiverId);
}

std::optional<std::string> ConversationClient::sendFile(std::int32_t userId, const std::string& path) {
    ChatWindow* w = openChat(userId);
    if (!w) return std::nullopt;
    return offerFile(*w, path, userId);
}

bool ConversationClient::sendChat(std::int32_t userId, const std::string& text) {
    ChatWindow* w = openChat(userId);
    if (!w) return false;
    return sendInput(*w, text);
}

void ConversationClient::typing(std::int32_t userId, bool on) {
    // After the window is opened or shown, typing on or off is passed as the input gaining or
    // losing text.
    if (ChatWindow* w = openChat(userId)) messages_.inputChanged(*w, on);
}

bool ConversationClient::answerFriend(bool accept, const std::string& note) {
    // Uses the dialog already showing, or else opens the next friend notice; with neither, there
    // is nothing to answer.
    if (!friends_.dialog().showing && !friends_.openNextNotice()) return false;
    FriendOperDialog& d = friends_.dialog();
    observer_.friendNoticeShown(d);
    // Only an invitation takes the accept choice and the note; other notices are confirmed as they
    // are.
    if (d.use() == FriendOperDialog::Use::Invitation) {
        d.chooseAccept(accept);
        d.setNote(note);
    }
    friends_.confirm();
    return true;
}

bool ConversationClient::addFriend(const std::string& account, const std::string& group, const std::string& note) {
    return friends_.inviteAccount(account, group, note);
}

}  // namespace orvane
