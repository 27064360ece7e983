#pragma once
// TOrvaneMain's window: the contact tree, the own presence and balance, the menus with their
// enabled states, the state menu, hiding at the screen edges, closing to the tray and the exit
// question. It draws what the session and the main window's logic decide.

#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <functional>

#include "client/core/orvane_main.h"
#include "client/pages/service_links.h"
#include "client/session/session.h"

class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace forms {

class TrayIcon;
class ServiceBar;

class OrvaneMainWindow : public QMainWindow, public orvane::SessionView, public orvane::MainWindowView {
    Q_OBJECT
public:
    static constexpr const char* kExitQuestion = "确定要退出程序吗？";
    static constexpr const char* kExitCaption = "确认退出";
    static constexpr const char* kOpenMainItem = "打开主窗体(&O)";
    static constexpr const char* kExitItem = "退出(&X)";

    OrvaneMainWindow(const QString& programDir, TrayIcon& tray);
    ~OrvaneMainWindow() override;

    void bind(orvane::TOrvaneMain& main, orvane::Session& session);
    // Where chat windows, history and the friend dialogs are opened (the application wires them).
    std::function<void(orvane::ChatWindowKey)> showChat;
    std::function<void()> openPendingSystemMessageHook;
    std::function<void()> openSearch;
    // The friend and group items of the contact menu (by caption) and the own picture.
    std::function<void(const QString& caption)> friendMenuAction;
    std::function<void()> openOwnDetails;
    // The search link beside the search field, with the field's text.
    std::function<void(const QString& text)> searchFriend;
    std::function<void(bool)> applyColour;  // after the colour changed; argument unused
    // The service links: tool buttons, banners, "更改呢称/密码(&P)"; the value-added window, the
    // about box, the online update and the release notice that came due.
    std::function<void(orvane::ServiceLink)> openLink;
    std::function<void()> showValueAdded, showAbout, onlineUpdate;
    std::function<void(const std::string& text)> releaseNoticeDue;
    // "呼叫好友(&H)...": the dial pad dials the contact's account number.
    std::function<void(const std::string& number)> callFriend;
    // "音频视频调节向导(&Z)...": the set-up wizard of the sound devices and the camera.
    std::function<void()> openAvSetup;
    ServiceBar* serviceBar() const { return serviceBar_; }

    // Text width test of the own presence label (the session shortens the nickname with it).
    bool labelFits(const std::string& text) const;
    QTreeWidget* tree() const { return tree_; }
    QLabel* ownStateLabel() const { return ownState_; }
    QLabel* balanceLabel() const { return balance_; }
    QMenu* stateMenu() const { return stateMenu_; }
    QAction* action(const QString& caption) const;

    // orvane::SessionView
    void runLoginDialog(orvane::TLoginForm& form) override;
    bool runSettingsDialog(orvane::TSystemSetForm& form, bool networkPage) override;
    void loginCancelled() override;
    void showMainWindow() override;
    void meetingInvited(const std::string& inviterNumber) override;
    void loginOk(const orvane::UserRecord& own) override;
    void menuChanged(const orvane::SessionMenuState& state) override;
    void treeChanged(const orvane::ContactTree& tree) override;
    void ownDisplayChanged(const orvane::OwnDisplay& display) override;

    // orvane::MainWindowView
    orvane::WorkArea workArea() const override;
    void placeWindow(const orvane::WindowBounds& bounds) override;
    void bringForward() override;
    void activateTray() override;
    void applyUserView(const orvane::UserViewSettings& view) override;
    void showMainWindowFromTray() override;
    void showChatWindow(orvane::ChatWindowKey key) override;
    void showPresenceIcon() override;
    void openPendingSystemMessage() override;
    void showReleaseNotice(const std::string& text) override;

    void setInterfaceColour(QColor colour);
    QColor interfaceColour() const { return colour_; }
    // The exit command, after the question when asked.
    void exitProgram(bool ask);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void buildBody();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildSearchRow(QWidget* parent);
    QWidget* buildContactTree(QWidget* parent);
    QWidget* buildLoginProgress(QWidget* parent);
    QWidget* buildServiceBar(QWidget* parent);
    void addTreeItems(QTreeWidgetItem* parent, const orvane::ContactNode& node);
    orvane::ContactNode* nodeOf(QTreeWidgetItem* item) const;
    void showContactMenu(const QPoint& pos);
    void watchDocking();
    // Keeps the window fully shown (no edge hiding) until the pointer enters it or the user moves it.
    void holdDocking();
    void moveSelf(int left, int top);
    void hideDocked();
    void refreshOwnLabel();
    void paintHeader();
    orvane::WindowBounds bounds() const;

    QString programDir_;
    TrayIcon& tray_;
    orvane::TOrvaneMain* main_ = nullptr;
    orvane::Session* session_ = nullptr;
    QColor colour_{0xD2, 0xD2, 0xD2};

    QWidget* header_ = nullptr;
    QLabel* ownPicture_ = nullptr;
    QLabel* ownState_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* selfIntro_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* cancelLogin_ = nullptr;
    ServiceBar* serviceBar_ = nullptr;
    QMenu* stateMenu_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* openMainAction_ = nullptr;
    QList<QAction*> sessionActions_;
    QList<QAction*> contactActions_;
    QAction* loginAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* autoLeaveAction_ = nullptr;
    QAction* autoBusyAction_ = nullptr;
    std::string ownFullText_;
    bool rebuilding_ = false;
    QImage titlePicture_, framePicture_;  // grey originals
    QImage tintedTitle_;                  // in the interface colour
    QTimer dockWatch_;  // the always-running 200 ms watch
    QTimer dockHide_;   // the 200 ms hide timer
    bool dockHeld_ = true;
    QPoint placedAt_;   // where the window last put itself
    static constexpr int kUserMoveDistance = 40;
};

}  // namespace forms
