#pragma once
// What the start-up, exit and main-window events ask of the session layer, which owns login,
// logout, the login dialog and the settings dialog.

namespace orvane {

class SessionPort {
public:
    virtual ~SessionPort() = default;
    virtual bool loggedIn() const = 0;
    // Connects and logs in with the current client settings.
    virtual void connectAndLogin() = 0;
    virtual void showLoginDialog() = 0;
    // The settings dialog, modal; `networkPage` opens it on its network page.
    virtual void showSettingsDialog(bool networkPage) = 0;
    // Logs out as the user's own logout does (no automatic reconnect follows).
    virtual void userLogout() = 0;
    // The "登录(&I)" menu action: opens the login dialog (or cancels a connect in progress).
    virtual void loginMenuAction() = 0;
    // Sends the current presence once more, so the server learns the device flags.
    virtual void sendPresenceAgain() = 0;
};

}  // namespace orvane
