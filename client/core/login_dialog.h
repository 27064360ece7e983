#pragma once
// TLoginForm, the login dialog, as a model: fields, the checks of "登录", the 20-character password
// rule, the network settings stored on creation, and the hand-off file through which another
// program passes a user number and password (read once, then deleted).
//
// On Linux the hand-off files live in $XDG_RUNTIME_DIR (private to the user):
//   orvane-lnp.tmp    first line user number, second line password (the login hand-off)
//   orvane-login.tmp  deleted when the dialog is created
// Without $XDG_RUNTIME_DIR there is no hand-off.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/client_settings.h"

namespace platform {
class Ui;
}

namespace orvane {

inline constexpr std::string_view kLoginDialogCaption = "用户登录";
inline constexpr std::string_view kUserNumberLabel = "Lumafon号码  ";
inline constexpr std::string_view kSavePasswordText = "保存密码";
inline constexpr std::string_view kLoginButton = "登录";
inline constexpr std::string_view kSignUpButton = "申请号码";
inline constexpr std::string_view kSetupButton = "设置";
inline constexpr std::string_view kCancelButton = "取消";
inline constexpr std::string_view kNeedUserAndPassword = "请输入用户名和口令！";
inline constexpr std::string_view kPromptCaption = "提示";
inline constexpr std::string_view kPasswordTooLong = "您所输入的密码过长，密码应在20字符以内，请检查您的输入！";
inline constexpr std::string_view kWarningCaption = "警告";
inline constexpr std::size_t kMaxPasswordLength = 20;
inline constexpr const char* kLoginStates[] = {"联机", "忙碌", "马上回来", "离开", "接听电话", "外出就餐", "参加会议", "显示为脱机"};

// The hand-off files, or empty paths without $XDG_RUNTIME_DIR.
std::filesystem::path LoginHandOffFile();
std::filesystem::path LoginTmpFile();

struct LoginHandOff {
    std::string userNumber;
    std::optional<std::string> password;  // set when the second line is not blank
};

// Reads the hand-off file once and deletes it, whatever it held. Nothing is taken from a file that
// is not a regular file of this user (a link or another user's file is only deleted).
std::optional<LoginHandOff> TakeLoginHandOff(const std::filesystem::path& file);

struct LoginDialogServices {
    ClientSettings& settings;
    platform::Ui& ui;
    std::filesystem::path programFolder;
    std::filesystem::path handOffFile = LoginHandOffFile();
    std::filesystem::path loginTmpFile = LoginTmpFile();
    // Runs the settings dialog's OK action invisibly with the port 7785; true when it stored.
    std::function<bool()> storeNetworkSettings;
    // Shows the settings dialog modally (network page when asked); true when it ended with OK.
    std::function<bool(bool networkPage)> showSettingsDialog;
    // Opens the settings dialog from "设置" unless it is open already.
    std::function<void()> openSettingsDialog;
};

class TLoginForm {
public:
    explicit TLoginForm(LoginDialogServices services);

    // The fields (EDUserName, EDPassword, CBState, CBSavePass).
    std::string userName;
    std::string password;
    std::string state = "联机";
    bool savePassword = false;
    bool visible = false;

    enum class Result { Open, Ok, Cancel };
    Result result() const { return result_; }

    // Opening: the main window fills the user number and the check box.
    void show(const std::string& storedUserName, bool storedSavePass);
    // A character typed into the password edit; refused with the warning past 20 characters.
    bool typePasswordCharacter(std::string_view utf8Character);
    // Enter in the password edit.
    void pressEnter();
    // "登录" (BTOK).
    void pressOk();
    // "取消", or any other way of closing: the application ends.
    void cancel() { result_ = Result::Cancel; visible = false; }
    // 10 ms after showing: the hand-off look.
    void afterShown();
    // "申请号码": the address of "reigster.ini".
    void signUp();
    // "设置".
    void setup();

private:
    LoginDialogServices s_;
    Result result_ = Result::Open;
};

}  // namespace orvane
