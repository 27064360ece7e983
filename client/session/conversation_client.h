#pragma once
// The conversations of a signed-in client put together: chat windows, messages, history, peer
// links, friend search and requests, profiles, remarks and groups, wired to the session's server
// link, handler registry, events, alert queue and contact lists. The GUI and orvane-cli both run
// this; what happens is reported to a ConversationObserver.

#include <cstdint>
#include <memory>
#include <optional>
#include <functional>
#include <string>

#include "client/contacts/friend_groups.h"
#include "client/contacts/friend_requests.h"
#include "client/contacts/user_details.h"
#include "client/conversations/chat_look_store.h"
#include "client/conversations/chat_messages.h"
#include "client/conversations/chat_window.h"
#include "client/conversations/file_transfers.h"
#include "client/conversations/history_store.h"
#include "client/conversations/history_window.h"
#include "client/conversations/screen_capture.h"
#include "client/core/alert_queue.h"
#include "client/core/peer_link.h"
#include "client/media/audio_conversations.h"
#include "client/media/video_conversations.h"
#include "client/session/profiles.h"
#include "client/session/session.h"

namespace orvane {

class ConversationObserver {
public:
    virtual ~ConversationObserver() = default;
    virtual void chatShown(const ChatWindow&, const ChatMessageRecord&, const std::string& /*sender*/,
                           const std::string& /*text*/, bool /*viaServer*/) {}
    virtual void chatSent(const ChatMessageRecord&, const std::string& /*text*/) {}
    virtual void receiptArrived(const ChatMessageRecord&) {}
    virtual void sendFailed(const ChatMessageRecord&, const std::string& /*receiverName*/) {}
    virtual void typingChanged(const ChatWindow&, bool /*typing*/) {}
    virtual void systemMessage(const ChatMessageRecord&) {}
    virtual void searchRow(const FriendSearch::Row&) {}
    virtual void profileArrived(const UserDetails&, bool /*own*/) {}
    virtual void friendNoticeShown(const FriendOperDialog&) {}
    // Windows coming and going: made (still hidden) by an incoming message or an opened
    // conversation, to be shown and focused now, about to be dropped (closed or logged out).
    virtual void chatWindowOpened(ChatWindow&) {}
    virtual void chatWindowShown(ChatWindow&) {}
    virtual void chatWindowClosing(ChatWindow&) {}
    // A link of a conversation view that names a task of the window (file, audio and video offers)
    // or the view's context menu. An id that names no task does nothing.
    virtual void linkRouted(ChatWindow&, const LinkRoute&) {}
    // The interface colour (blue-green-red) or the chat background changed for every window.
    virtual void lookChanged() {}
    // A window's title, participant list or notice changed when the participants were refreshed
    // (a presence or nickname change).
    virtual void participantsChanged(const ChatWindow&) {}
    // File transfers: an offer made or received, progress (at most once a second), the end.
    virtual void fileOffered(const FileTransfer&) {}
    virtual void fileProgress(const FileTransfer&, std::uint64_t /*doneBytes*/, int /*percent*/) {}
    virtual void fileEnded(const FileTransfer&, FileTransfers::Outcome, bool /*byPeer*/) {}
    // Audio conversations: an invitation made or received, accepted (audio flows), a wave device
    // that could not be opened, the end.
    virtual void audioOffered(const TAudioHandShake&) {}
    virtual void audioStarted(const TAudioHandShake&) {}
    virtual void audioDeviceFailed(const TAudioHandShake&, bool /*input*/) {}
    virtual void audioEnded(const TAudioHandShake&, AudioConversations::EndReason, bool /*byPeer*/) {}
    // Video conversations: an invitation made or received, accepted, a picture of the peer
    // decoded, the own camera's preview, the rate text, a camera that could not start, the end.
    virtual void videoOffered(const TVideoHandShake&) {}
    virtual void videoStarted(const TVideoHandShake&) {}
    virtual void videoPicture(const TVideoHandShake&, const DecodedPicture&) {}
    virtual void videoPreview(const TVideoHandShake&, std::span<const std::uint8_t> /*rgb*/) {}
    virtual void videoRateText(const TVideoHandShake&, const std::string& /*text*/) {}
    virtual void videoCaptureFailed(const TVideoHandShake&, const std::string& /*error*/) {}
    virtual void videoEnded(const TVideoHandShake&, VideoConversations::EndReason, bool /*byPeer*/) {}
};

class ConversationClient {
public:
    ConversationClient(TOrvaneMain& main, Session& session, ConversationObserver& observer);
    ~ConversationClient();
    ConversationClient(const ConversationClient&) = delete;
    ConversationClient& operator=(const ConversationClient&) = delete;

    // The user with a user number (account) in the contact list.
    std::optional<ContactInfo> contactByNumber(const std::string& number) const;
    std::optional<ContactInfo> contact(std::int32_t id) const;
    std::string ownNumber() const;
    // The selected contact and group as the friend and group actions take them.
    std::optional<FriendContactInfo> friendContact(std::int32_t id) const;

    // What the friend windows follow besides the observer (each hook may be empty).
    struct WindowHooks {
        std::function<void()> searchRowAdded;
        std::function<void(const UserDetails&, bool own)> profileArrived;
        std::function<void()> systemMessage;
    };
    WindowHooks windowHooks;

    // Opens (or finds) the two-person conversation with a contact and shows it.
    ChatWindow* openChat(std::int32_t userId);
    // Shows a window to the person: out of the tray's alert queue, marked seen, the peer's details
    // asked for when it was hidden; then the observer shows it.
    void showWindow(ChatWindow& window);
    // The window of a tray alert.
    void showWindow(ChatWindowKey key);
    // Sends a text in the two-person conversation with a contact, in the user's font.
    bool sendChat(std::int32_t userId, const std::string& text);
    void typing(std::int32_t userId, bool on);

    // A window's own input: sent in the user's font; false when refused. `richTextBytes` is the
    // size of the input as the box holds it (pictures included).
    bool sendInput(ChatWindow& window, const std::string& text, std::size_t richTextBytes = 0);
    void inputChanged(ChatWindow& window, bool hasText);
    // A navigation of a window's view; true when it is the client's (the view must not follow it).
    bool navigate(ChatWindow& window, const std::string& address);
    // The person closes a window; false when he chose to keep it open (tasks still running).
    bool closeWindow(ChatWindow& window);

    // Offers a file to a participant of a window (the file button, a drop); the transfer id, or
    // none when refused (the person was told why).
    std::optional<std::string> offerFile(ChatWindow& window, const std::string& path, std::int32_t receiverId);
    // Opens the conversation with a contact and offers a file there.
    std::optional<std::string> sendFile(std::int32_t userId, const std::string& path);
    // The file button of a window (and the contact menu's file entry): refused while a transfer to
    // the receiver runs, else the person picks the file and it is offered. None when refused or
    // no file was picked.
    std::optional<std::string> chooseAndOfferFile(ChatWindow& window, std::int32_t receiverId);
    // Opens the conversation with a contact and invites him to an audio conversation there; the
    // conversation id, or none when refused (the person was told why).
    std::optional<std::string> startAudio(std::int32_t userId);
    // The wave devices and speech codecs audio conversations use (none: no sound device).
    void setAudioDevices(platform::audio::Backend* devices, SpeechCodecs* codecs);
    // Opens the conversation with a contact and invites him to a video conversation there; the
    // conversation id, or none when refused (the person was told why).
    std::optional<std::string> startVideo(std::int32_t userId);
    // The camera video conversations send (none: no pictures are sent).
    void setCamera(platform::video::Camera* camera);

    // Screen capture from a window: why it may not start now (none: it may), and the saved
    // picture offered to the window's peer as a picture transfer.
    std::optional<std::string_view> captureRefusal(const ChatWindow& window) const;
    std::optional<std::string> offerPicture(ChatWindow& window, const std::string& path);
    // Opens the conversation with a contact and sends a JPEG file there as a picture, after the
    // same checks as a capture (each refusal told to the person).
    std::optional<std::string> sendPicture(std::int32_t userId, const std::string& path);
    // Set while a capture window is open: the automatic busy presence waits, and chat windows
    // leave their copy keys alone.
    void setCaptureOpen(bool open);
    // What a capture window started from `window` needs: the saved picture goes to the window's
    // peer (nowhere, when the window has gone meanwhile).
    CaptureWindow::Env captureEnv(const ChatWindow& window);
    bool captureOpen() const { return captureOpen_; }

    // The user's chat look, stored per user and applied to every window.
    ChatLookStore lookStore() const;
    bool setSendingLook(const FontLook& look);
    // A colour, or none for the default (stored empty).
    void setInterfaceColour(std::optional<std::uint32_t> bgr);
    // The background is applied only once it is stored; false when it could not be.
    bool setBackground(const std::string& path);
    const ChatSettings& chatSettings() const { return chatSettings_; }
    // The client's settings (device presence, user number ...).
    const ClientSettings& clientSettings() const;
    // The oldest friend notice: shown, and an invitation answered.
    bool answerFriend(bool accept, const std::string& note);
    // Invites an account into a group with a note, after the checks of the search window.
    bool addFriend(const std::string& account, const std::string& group, const std::string& note);

    TOrvaneMain& main() { return main_; }
    ChatWindowList& windows() { return windows_; }
    ChatMessages& messages() { return messages_; }
    HistoryStore& history() { return history_; }
    HistoryWindow& historyWindow() { return historyWindow_; }
    FriendRequests& friends() { return friends_; }
    FriendGroups& groups() { return groups_; }
    Profiles& profiles() { return profiles_; }
    UserDetailsWindow& detailsWindow() { return detailsWindow_; }
    PeerLinks& peerLinks() { return peerLinks_; }
    FileTransfers& transfers() { return *transfers_; }
    AudioConversations& audio() { return *audio_; }
    VideoConversations& video() { return *video_; }
    FontLook sendingLook() const;

private:
    class Contacts;
    class Peers;
    class Alerts;
    class Links;
    class Tasks;

    void registerHandlers();
    void loggedIn();
    void loggedOut();
    void startMessageTimer();
    void refreshParticipants();
    // The first participant of a window other than the own user.
    std::optional<std::int32_t> firstPeer(const ChatWindow& window) const;

    TOrvaneMain& main_;
    Session& session_;
    ConversationObserver& observer_;
    std::unique_ptr<Contacts> contacts_;
    PeerLinkContext peerContext_;
    PeerLinks peerLinks_;
    std::unique_ptr<Peers> peers_;
    std::unique_ptr<Alerts> alerts_;
    std::unique_ptr<Links> links_;
    ChatSettings chatSettings_;
    HistoryStore history_;
    ChatEnvironment env_;
    ChatWindowList windows_;
    ChatMessages messages_;
    HistoryWindow historyWindow_;
    FriendRequests friends_;
    FriendGroups groups_;
    Profiles profiles_;
    UserDetailsWindow detailsWindow_;
    std::optional<platform::MainLoop::TimerId> messageTimer_;
    std::optional<platform::MainLoop::TimerId> keepOpenTimer_;
    std::optional<platform::MainLoop::TimerId> transferWatchdog_;
    std::unique_ptr<FileTransfers> transfers_;
    bool captureOpen_ = false;
    std::unique_ptr<AudioConversations> audio_;
    std::unique_ptr<VideoConversations> video_;
    std::unique_ptr<Tasks> tasks_;
    std::optional<platform::MainLoop::TimerId> mediaWatchdog_;
    void startMediaWatchdog();
    // The session keeps the hooks given to it; they do nothing once this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane
