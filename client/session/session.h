#pragma once
// The client's session with the message server: connect (directly or through a proxy), the login
// challenge and CMD_LOGIN, acceptance by the lists, the refusal and its reconnect rule, the
// supervision thread, one logout per connection however often the link is reported lost, the
// reconnect and login timers, the login and settings dialogs, the menu and label state, and the
// contact lists, tree and presence of the logged-in user. The GUI and orvane-cli both run this.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/contacts/auto_away.h"
#include "client/contacts/contact_lists.h"
#include "client/contacts/contact_tree.h"
#include "client/contacts/presence.h"
#include "client/core/client_events.h"
#include "client/core/clock_timers.h"
#include "client/core/login_dialog.h"
#include "client/core/proxy_connect.h"
#include "client/core/session_port.h"
#include "client/core/settings_dialog.h"
#include "client/core/system_worker.h"
#include "client/session/meeting_room.h"

namespace orvane {

class TOrvaneMain;
class TClientHandleThread;

inline constexpr std::string_view kConnectFailedTitle = "连接失败";
inline constexpr std::string_view kConnectFailedText = "未能连接至服务器，请检查网络设置！";
inline constexpr std::string_view kLoginFailedTitle = "登录失败";
inline constexpr std::string_view kServerNoAnswerText = "服务器无响应！";
inline constexpr std::string_view kServerStoppedReason = "服务器已停止！";
inline constexpr std::string_view kLoginOkTitle = "登录成功";
inline constexpr std::string_view kConnectingText = "正在连接...";
inline constexpr std::string_view kLoggingInText = "正在登录...";
inline constexpr std::string_view kLoginItemCaption = "登录(&I)";
inline constexpr std::string_view kCancelLoginItemCaption = "取消登录(&I)";
inline constexpr std::string_view kCancelLoginLabel = "取消登录";
inline constexpr std::string_view kLogoutItemCaption = "注销(N)";

inline constexpr std::uint32_t kChallengeWaitMs = 20000;
inline constexpr std::uint32_t kLoginTimerMs = 15000;
inline constexpr std::uint32_t kFirstReconnectIntervalMs = 180000;

// Contact-action messages for the own user (caption "提示").
inline constexpr std::string_view kNoChatWithSelf = "不能与您自己对话！";
inline constexpr std::string_view kNoFileToSelf = "不能给您自己发送文件！";
inline constexpr std::string_view kNoAudioWithSelf = "不能与您自己进行音频对话！";
inline constexpr std::string_view kNoVideoWithSelf = "不能与您自己进行视频对话！";
inline constexpr std::string_view kNoHistoryWithSelf = "不存在与您自己的对话记录！";

// The menu, label and page state the main window binds to.
struct SessionMenuState {
    std::string loginCaption{kLoginItemCaption};
    bool loginEnabled = true;
    bool settingsEnabled = true;
    // Logout, my state, send message, send file, voice, video, history, change name and password,
    // and the five contact pop-up items.
    bool sessionItemsEnabled = false;
    bool progressVisible = false;
    int progressPosition = 0;
    int progressMax = 0;
    std::string statusLabel;
    bool cancelLabelVisible = false;
    bool treeVisible = false;
    bool pageControlEnabled = false;
    bool ownPictureEnabled = false;
};

// What the session asks of its front end (Qt windows or the headless client). Main thread.
class SessionView {
public:
    virtual ~SessionView() = default;
    // Shows the login dialog modally; the front end drives the form and returns when it closed.
    virtual void runLoginDialog(TLoginForm& form) = 0;
    // Shows the settings dialog modally; true when it ended with OK.
    virtual bool runSettingsDialog(TSystemSetForm& form, bool networkPage) = 0;
    // The login dialog was cancelled: the application ends.
    virtual void loginCancelled() {}
    virtual void showMainWindow() {}
    virtual void menuChanged(const SessionMenuState&) {}
    virtual void treeChanged(const ContactTree&) {}
    virtual void ownDisplayChanged(const OwnDisplay&) {}
    // Life-cycle events (the headless client prints them).
    virtual void connected() {}
    virtual void loginOk(const UserRecord& /*own*/) {}
    virtual void loginRefused(const std::string& /*reason*/) {}
    virtual void loggedOut() {}
    virtual void presenceChanged(const UserRecord& /*user*/, const std::string& /*oldPresence*/) {}
    virtual void groupListChanged(GroupChange, const GroupRecord&) {}
    virtual void userListChanged(UserChange, const UserRecord&) {}
    virtual void nicknameChanged(const UserRecord&) {}
    // A meeting-room invitation from a listed user is about to be asked: the main window comes
    // forward (shown, focused, raised).
    virtual void meetingInvited(const std::string& /*inviterNumber*/) {}
};

// Where the contact actions lead (conversations, files, audio, video, history: later layers).
struct ContactActionHooks {
    std::function<void(std::int32_t userId)> openChat;
    std::function<void(std::int32_t userId)> sendFile;
    std::function<void(std::int32_t userId)> startAudio;
    std::function<void(std::int32_t userId)> startVideo;
    std::function<void(std::int32_t userId)> showHistory;
};

enum class ContactAction { Chat, SendFile, Audio, Video, History };

struct SessionOptions {
    // Opens the server link; the proxy connect by default.
    std::function<ConnectOutcome(const ProxySettings&, const std::string& host, int port)> connect =
        ConnectServerLink;
    // The waits of the challenge (100 ms at a time); tests advance their clock here.
    std::function<void(std::chrono::milliseconds)> sleep;
    DesktopProbe* desktopProbe = nullptr;
    std::string programPath;  // what start-with-system starts
    std::filesystem::path autostartEntry = DefaultAutostartEntry();
    std::function<void(const std::filesystem::path&)> loadSkin;
    // Runs the session's timers from a main-loop timer (off in tests, which call pollTimers()).
    bool driveTimers = true;
    // Width test of the own presence label; none means everything fits.
    std::function<bool(const std::string&)> labelFits;
};

class Session final : public SessionPort, private ContactListsObserver {
public:
    Session(TOrvaneMain& main, SessionView& view, SessionOptions options = {});
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // SessionPort.
    bool loggedIn() const override { return menu_.treeVisible; }
    void connectAndLogin() override;
    void showLoginDialog() override;
    void showSettingsDialog(bool networkPage) override;
    void userLogout() override;
    void loginMenuAction() override;
    void sendPresenceAgain() override;

    // The logout of event 10 and of the other callers; once per connection.
    void logout();
    // Sends the own presence (CMD_STATE); the own record changes when the server echoes it.
    bool sendPresence(const std::string& presence);
    // The state menu: an item's caption, or "其它(&I)..." with the input box's answer.
    void chooseStateMenuItem(const std::string& caption);

    // The contact actions on the selected tree node.
    void contactAction(ContactAction action);
    ContactActionHooks contactHooks;
    // Presence hooks of the media layers (what ends when a contact disconnects).
    DisconnectHooks disconnectHooks;
    // Open chat windows refresh their participants (presence and nickname changes).
    std::function<void()> chatParticipantsChanged;
    // Whether a screen capture window is open (the automatic busy presence waits meanwhile).
    std::function<bool()> captureWindowOpen;
    // Run at logout before the lists are emptied (media, transfers, peer links, chat windows).
    std::vector<std::function<void()>> logoutHooks;
    // Run after a successful login (net phone, peer-link registration, handset).
    std::vector<std::function<void()>> loginHooks;

    // The away/busy menu checks.
    void setAutoLeave(bool on);
    void setAutoBusy(bool on);
    // Switches the contact view ("Tree", "Group", "OnOrOff") and rebuilds.
    void setViewStyle(const std::string& viewStyle);

    // Fires due timers now (tests with a manual clock; the session's main-loop timer otherwise).
    void pollTimers() { timers_.poll(); }
    // One round of the supervision thread without its thread (tests).
    TThreadSystemWorker* worker() { return worker_.get(); }

    const SessionMenuState& menu() const { return menu_; }
    ContactLists& lists() { return lists_; }
    ContactTree& tree() { return tree_; }
    ContactTreeUpdater& treeUpdater() { return updater_; }
    const ClockTimers& timers() const { return timers_; }
    bool reconnectPermitted() const { return reconnectPermitted_; }
    bool logoutDone() const { return logoutDone_; }
    std::uint32_t loginTick() const { return loginTick_; }
    int logoutCount() const { return logoutCount_; }
    OwnDisplay ownDisplay() const;
    AutoAwayBusy& autoAway() { return autoAway_; }

    // The CMD_LOGIN payload for the current settings and a challenge (tests check it byte by byte).
    std::vector<std::uint8_t> buildLoginRequest(const std::string& challenge) const;

private:
    // ContactListsObserver.
    void initialEntry(std::string_view progressText, std::int32_t position, std::int32_t count) override;
    void ownRecordArrived() override;
    void structureChanged(bool initialDownload, bool lastOfDownload) override;
    void presenceReceived(const UserRecord& record) override;
    void nicknameChanged(std::int32_t userId, bool ownUser) override;

    void registerHandlers();
    void unregisterHandlers();
    void onLoginResult(std::span<const std::uint8_t> data);
    void onLoginTimer();
    void onReconnectTimer();
    void successfulLogin();
    void refreshOwnDisplay();
    void menuChanged();
    void sleepPumping(std::chrono::milliseconds ms);
    bool storeNetworkSettings();
    TSystemSetForm makeSettingsForm();
    void loginDialogAccepted(const TLoginForm& form);
    void onMeetingInvite(const ClientEvent& event);

    TOrvaneMain& main_;
    SessionView& view_;
    SessionOptions options_;
    ContactLists lists_;
    ContactTree tree_;
    ContactTreeUpdater updater_;
    PresenceContext presence_;
    ClockTimers timers_;
    AutoAwayBusy autoAway_;
    SessionMenuState menu_;
    std::unique_ptr<TClientHandleThread> reader_;
    std::unique_ptr<TThreadSystemWorker> worker_;
    std::unique_ptr<MeetingRoomWindow> meetingWindow_;  // opened at the first invitation

    std::mutex challengeMutex_;  // guards challenge_, written by the reader thread
    std::optional<std::string> challenge_;

    bool reconnectPermitted_ = false;
    bool logoutDone_ = true;
    bool settingsOpen_ = false;
    bool connecting_ = false;
    std::uint32_t loginTick_ = 0;
    int logoutCount_ = 0;
    std::uint64_t loopTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane
