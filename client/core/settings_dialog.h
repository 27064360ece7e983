#pragma once
// TSystemSetForm, the settings dialog, as a model: its pages and fields, the enabling rules, the
// proxy port defaults, the checks of OK in order with their messages, what OK stores where, start
// with the system (an XDG autostart entry), the skins of "MySkins/", and the server change that
// logs out and offers to log in again. A view shows the fields and calls the actions.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/client_settings.h"

namespace platform {
class SettingsStore;
class Ui;
}

namespace orvane {

class SessionPort;

inline constexpr std::string_view kSettingsDialogCaption = "系统设置";
inline constexpr std::string_view kSettingsPromptCaption = "提示";
inline constexpr std::string_view kNeedHost = "请输入服务器地址！";
inline constexpr std::string_view kPortNotNumber = "端口号必须为数字！";
inline constexpr std::string_view kPortOutOfRange = "端口号必须为大于0且小于32768的数字！";
inline constexpr std::string_view kNeedProxyHost = "请输入代理服务器地址！";
inline constexpr std::string_view kProxyPortNotNumber = "代理服务器端口号必须为数字！";
inline constexpr std::string_view kProxyPortOutOfRange = "代理服务器端口号必须为大于0且小于32768的数字！";
inline constexpr std::string_view kIntervalNotNumber = "自动连接时间必须为数字！";
inline constexpr std::string_view kIntervalNotPositive = "自动连接时间必须为大于0的数字！";
inline constexpr std::string_view kServerChangedQuestion =
    "服务器信息已改动，当前登录已注销，是否使用当前的帐号自动重新登录？";
inline constexpr std::string_view kSoundFileFilter = "声音文件(*.wav)|*.wav";
inline constexpr std::string_view kHttpProxyPortDefault = "808";
inline constexpr std::string_view kSocksProxyPortDefault = "1080";

inline constexpr const char* kSettingsPages[] = {"系统信息", "网络设置", "界面风格"};
inline constexpr const char* kProxyKindItems[] = {"不使用代理服务器", "使用Socks4代理", "使用Socks4A代理",
                                                  "使用Socks5代理", "使用HTTP代理"};
inline constexpr const char* kPresetHostItems[] = {"电信服务器", "联通服务器"};
// The skins of the main window's skin menu ("蓝色", "橙色", "灰色").
inline constexpr const char* kMainMenuSkins[] = {"bule", "orange", "gray"};

// The fields as the controls show them.
struct SettingsDialogFields {
    // "系统信息"
    std::string msgSound;
    bool dontPlaySound = false;
    std::string autoConnectInterval;
    bool dontAutoConnect = false;
    bool autoRun = false;
    bool dontSeeConnect = false;
    bool upinformation = false;
    // "网络设置"
    std::string hostName;
    std::string serverPort;
    int proxyKind = 0;
    std::string proxyAddress;
    std::string proxyPort;
    std::string proxyUsername;
    std::string proxyPassword;
    // "界面风格"
    std::vector<std::string> skins;
    std::string skin;
    // Enabled states.
    bool proxyGroupEnabled = false;
    bool soundControlsEnabled = true;
    bool intervalEnabled = true;
};

// Where the dialog reads and writes, beyond the in-memory settings.
struct SettingsDialogServices {
    ClientSettings& settings;
    platform::SettingsStore& store;
    platform::Ui& ui;
    std::string messageKey;
    std::filesystem::path programFolder;
    std::filesystem::path autostartEntry;  // ~/.config/autostart/orvane.desktop
    std::string programPath;               // what the autostart entry starts
    // The preset hosts of "电信服务器" and "联通服务器" (deployment settings).
    std::string presetHosts[2];
    std::function<std::string(const std::string&)> resolve;  // host to dotted address, empty on failure
    std::function<void(const std::filesystem::path&)> loadSkin;  // the skin engine; may be empty
    SessionPort* session = nullptr;                              // for the server-change flow
    std::filesystem::path dataFolder = {};  // where the skin choice is written; empty: programFolder
};

// $XDG_CONFIG_HOME/autostart/orvane.desktop, else ~/.config/autostart/orvane.desktop.
std::filesystem::path DefaultAutostartEntry();
// The preset hosts from "lumafon.ini" [servers] Telecom= / Unicom= of the program folder.
void LoadPresetHosts(const std::filesystem::path& programFolder, std::string (&hosts)[2]);

// Start with the system: whether the entry starts `programPath`, and writing or removing it.
bool AutostartEnabled(const std::filesystem::path& entry, const std::string& programPath);
bool SetAutostart(const std::filesystem::path& entry, const std::string& programPath, bool enabled);

// The skins (sub-folders of "MySkins/" of the program folder) and the chosen one (first line of
// "skin.ini" in the folder the client writes to: the program folder when portable).
std::vector<std::string> ListSkins(const std::filesystem::path& programFolder);
std::string ChosenSkin(const std::filesystem::path& dataFolder);
// Loads "MySkins/<name>/skin.ini" when it exists and records the choice in `dataFolder`. False for
// a name that is not a plain folder name or a skin without its file.
bool ChooseSkin(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder,
                const std::string& name, const std::function<void(const std::filesystem::path&)>& loadSkin);

class TSystemSetForm {
public:
    explicit TSystemSetForm(SettingsDialogServices services) : s_(std::move(services)) {}

    // Fills the fields from the in-memory settings (opening the dialog).
    void open();
    SettingsDialogFields fields;

    // Changing the proxy kind: enables the group and puts the kind's default port in.
    void setProxyKind(int kind);
    // One of the three check boxes was clicked (after the field changed).
    void checkBoxClicked();
    // "电信服务器" (0) or "联通服务器" (1).
    void choosePresetHost(int which);
    void chooseSkin(const std::string& name);
    // "SBSelFile": chooses the message sound through the Ui's file dialog.
    void chooseSoundFile();
    // "SBPlay".
    void playSound();

    enum class OkResult { Refused, Stored };
    // OK ("确定"). `quiet` runs it without showing a refusal (the login dialog's invisible run);
    // the refusal message is returned in `refusal` in either case.
    OkResult ok(bool quiet = false);
    std::string refusal;
    // Cancel ("取消"): nothing is stored.
    void cancel() {}

private:
    bool refuse(std::string_view message, bool quiet);

    SettingsDialogServices s_;
};

}  // namespace orvane
