/*
 * Turns the settings dialog's fields to and from ClientSettings, the settings store and files on
 * disk. open() fills the fields from the in-memory settings, the autostart entry and the chosen
 * skin. The view then edits the fields directly or through the action methods. ok() checks every
 * field before it changes anything, then writes memory, the store and the autostart entry. It then
 * re-resolves addresses and, when the server changed while logged in, logs out and offers to log
 * in again.
 */
#include "client/core/settings_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "client/core/protected_password.h"
#include "client/core/session_port.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "platform/ui.h"
#include "platform/text.h"

namespace orvane {
namespace {

constexpr std::string_view kLogin = "\\Login";  // the key of the stored network settings

// A whole number as the edits take it: blanks around it, an optional sign, decimal digits.
std::optional<long> parseNumber(std::string_view text) {
    std::string t = platform::TrimBlanks(text);
    std::size_t i = 0;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) i = 1;
    if (i == t.size() || t.size() - i > 9) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::strtol(t.c_str(), nullptr, 10);
}

// The stored form of the store's check-box values.
const char* flag(bool b) { return b ? "1" : "0"; }

// Desktop entry Exec= quoting: the path in double quotes with ", `, $ and \ escaped.
std::string quoteExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Rejects separators, "." and "..", so the name can only point at a direct sub-folder of MySkins/.
bool plainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path DefaultAutostartEntry() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) config = std::filesystem::path(home) / ".config";
    else config = ".config";
    return config / "autostart" / "orvane.desktop";
}

void LoadPresetHosts(const std::filesystem::path& programFolder, std::string (&hosts)[2]) {
    auto ini = platform::IniFile::load(programFolder / "lumafon.ini");
    hosts[0] = ini.value("servers", "Telecom");
    hosts[1] = ini.value("servers", "Unicom");
}

bool AutostartEnabled(const std::filesystem::path& entry, const std::string& programPath) {
    // A missing or unreadable entry reads as no lines, so the answer is false. Only an exact Exec=
    // line for this program counts.
    std::ifstream in(entry);
    std::string line, expected = "Exec=" + quoteExec(programPath);
    while (std::getline(in, line))
        if (line == expected) return true;
    return false;
}

bool SetAutostart(const std::filesystem::path& entry, const std::string& programPath, bool enabled) {
    std::error_code ec;
    if (!enabled) {
        // Removing an entry that does not exist reports no error, so turning autostart off when it
        // is already off succeeds.
        std::filesystem::remove(entry, ec);
        return !ec;
    }
    // A failure here is not returned by itself. The stream check below catches it, because the
    // file then cannot be opened.
    std::filesystem::create_directories(entry.parent_path(), ec);
    std::ofstream out(entry, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumafon\n"
           "Exec=" << quoteExec(programPath) << "\n"
           "X-GNOME-Autostart-enabled=true\n";
    return static_cast<bool>(out);
}

std::vector<std::string> ListSkins(const std::filesystem::path& programFolder) {
    std::vector<std::string> skins;
    std::error_code ec;
    // A missing MySkins folder sets ec and yields an empty list instead of throwing. The list is
    // sorted so the view shows a stable order.
    for (const auto& e : std::filesystem::directory_iterator(programFolder / "MySkins", ec))
        if (e.is_directory(ec)) skins.push_back(e.path().filename().string());
    std::sort(skins.begin(), skins.end());
    return skins;
}

std::string ChosenSkin(const std::filesystem::path& dataFolder) {
    std::ifstream in(dataFolder / "skin.ini");
    std::string line;
    // A missing file leaves the line empty. open() then selects no skin, because an empty name is
    // never in the list.
    std::getline(in, line);
    return platform::TrimBlanks(line);
}

bool ChooseSkin(const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder,
                const std::string& name, const std::function<void(const std::filesystem::path&)>& loadSkin) {
    if (!plainFolderName(name)) return false;
    auto file = programFolder / "MySkins" / name / "skin.ini";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    // The skin is loaded before the choice is recorded, and the choice is written only after the
    // file check above.
    if (loadSkin) loadSkin(file);
    std::filesystem::create_directories(dataFolder, ec);
    std::ofstream out(dataFolder / "skin.ini", std::ios::trunc);
    out << name << "\n";
    return true;
}

void TSystemSetForm::open() {
    const ClientSettings& c = s_.settings;
    SettingsDialogFields f;
    f.skins = ListSkins(s_.programFolder);
    // A stored skin that no longer exists as a folder is left unselected.
    std::string chosen = ChosenSkin(s_.dataFolder.empty() ? s_.programFolder : s_.dataFolder);
    if (std::find(f.skins.begin(), f.skins.end(), chosen) != f.skins.end()) f.skin = chosen;
    // A stored port outside 1..65535 is shown as the default port.
    int port = c.serverPort >= 1 && c.serverPort <= 65535 ? c.serverPort : kDefaultServerPort;
    f.serverPort = std::to_string(port);
    f.hostName = c.serverHost;
    f.proxyKind = static_cast<int>(c.proxyKind);
    // Any stored kind outside 1..4 shows the proxy group disabled.
    f.proxyGroupEnabled = f.proxyKind >= 1 && f.proxyKind <= 4;
    f.proxyAddress = c.proxyHost;
    f.proxyPort = std::to_string(c.proxyPort);
    f.proxyUsername = c.proxyUser;
    f.proxyPassword = c.proxyPassword;
    f.autoRun = AutostartEnabled(s_.autostartEntry, s_.programPath);
    f.msgSound = c.messageSound;
    f.dontPlaySound = c.dontPlaySound;
    f.autoConnectInterval = std::to_string(c.reconnectIntervalSeconds);
    f.dontAutoConnect = c.dontAutoConnect;
    f.dontSeeConnect = c.dontShowOnlineNotices;
    f.upinformation = c.dontShowUpdateNotices;
    f.soundControlsEnabled = !f.dontPlaySound;
    f.intervalEnabled = !f.dontAutoConnect;
    fields = std::move(f);
}

void TSystemSetForm::setProxyKind(int kind) {
    // Every kind change replaces whatever port was typed. Kind 4 gets 808, and kinds 0 to 3 get
    // 1080. A value outside 0..4 is clamped first, so 7 acts as 4.
    fields.proxyKind = std::clamp(kind, 0, 4);
    fields.proxyGroupEnabled = fields.proxyKind != 0;
    fields.proxyPort = std::string(fields.proxyKind == 4 ? kHttpProxyPortDefault : kSocksProxyPortDefault);
}

void TSystemSetForm::checkBoxClicked() { fields.soundControlsEnabled = !fields.dontPlaySound; }

void TSystemSetForm::choosePresetHost(int which) {
    // Only the two preset entries exist. Other indexes leave the host unchanged.
    if (which < 0 || which > 1) return;
    fields.hostName = s_.presetHosts[which];
}

void TSystemSetForm::chooseSkin(const std::string& name) {
    // The field changes only when the skin loaded and was recorded. A rejected name keeps the
    // previous selection.
    if (ChooseSkin(s_.programFolder, s_.dataFolder.empty() ? s_.programFolder : s_.dataFolder, name, s_.loadSkin))
        fields.skin = name;
}

void TSystemSetForm::chooseSoundFile() {
    if (auto file = s_.ui.chooseOpenFile("", std::string(kSoundFileFilter))) fields.msgSound = *file;
}

void TSystemSetForm::playSound() {
    if (!fields.msgSound.empty()) s_.ui.playSound(fields.msgSound);
}

// The message is kept even when quiet, so the quiet caller can still read why OK failed. It always
// returns false.
bool TSystemSetForm::refuse(std::string_view message, bool quiet) {
    refusal = std::string(message);
    if (!quiet)
        s_.ui.messageBox(std::string(kSettingsPromptCaption), refusal, platform::Buttons::Ok,
                         platform::Icon::Information);
    return false;
}

TSystemSetForm::OkResult TSystemSetForm::ok(bool quiet) {
    // Clears the previous refusal, so an empty refusal after a Stored result means nothing was
    // refused.
    refusal.clear();
    const SettingsDialogFields& f = fields;
    std::string host = platform::TrimBlanks(f.hostName);
    bool proxy = f.proxyKind != 0;
    bool reconnect = !f.dontAutoConnect;
    auto port = parseNumber(f.serverPort);
    auto proxyPort = parseNumber(f.proxyPort);
    auto interval = parseNumber(f.autoConnectInterval);
    // The checks run in this order and stop at the first failure. Nothing is written before all of
    // them pass. Proxy fields are checked only with a proxy kind, and the interval only with
    // reconnecting on.
    if (host.empty()) return refuse(kNeedHost, quiet), OkResult::Refused;
    if (!port) return refuse(kPortNotNumber, quiet), OkResult::Refused;
    if (*port <= 0 || *port > 32767) return refuse(kPortOutOfRange, quiet), OkResult::Refused;
    if (proxy && platform::TrimBlanks(f.proxyAddress).empty()) return refuse(kNeedProxyHost, quiet), OkResult::Refused;
    if (proxy && !proxyPort) return refuse(kProxyPortNotNumber, quiet), OkResult::Refused;
    if (proxy && (*proxyPort < 1 || *proxyPort > 32767)) return refuse(kProxyPortOutOfRange, quiet), OkResult::Refused;
    if (reconnect && !interval) return refuse(kIntervalNotNumber, quiet), OkResult::Refused;
    if (reconnect && *interval <= 0) return refuse(kIntervalNotPositive, quiet), OkResult::Refused;

    // 1. Start with the system.
    SetAutostart(s_.autostartEntry, s_.programPath, f.autoRun);

    // 2-3. Into memory, noting a server change.
    ClientSettings& c = s_.settings;
    // Compared before the assignments below overwrite the old host and port.
    bool serverChanged = host != c.serverHost || static_cast<int>(*port) != c.serverPort;
    c.serverHost = host;
    c.serverPort = static_cast<int>(*port);
    c.proxyKind = static_cast<ProxyKind>(f.proxyKind);
    c.proxyHost = platform::TrimBlanks(f.proxyAddress);
    // Without a proxy, the proxy port text is not a checked number, so the old port is kept. The
    // interval is kept the same way below.
    if (proxy) c.proxyPort = static_cast<int>(*proxyPort);
    c.proxyUser = platform::TrimBlanks(f.proxyUsername);
    c.proxyPassword = platform::TrimBlanks(f.proxyPassword);
    c.messageSound = f.msgSound;
    c.dontPlaySound = f.dontPlaySound;
    c.dontAutoConnect = f.dontAutoConnect;
    c.dontShowOnlineNotices = f.dontSeeConnect;
    c.dontShowUpdateNotices = f.upinformation;
    if (reconnect) c.reconnectIntervalSeconds = static_cast<int>(*interval);

    // 4. Into the store.
    auto& st = s_.store;
    st.set(kLogin, "HostName", c.serverHost);
    st.set(kLogin, "ServerPort", std::to_string(c.serverPort));
    st.set(kLogin, "ProxyCategory", std::to_string(static_cast<int>(c.proxyKind)));
    st.set(kLogin, "ProxyAddress", c.proxyHost);
    st.set(kLogin, "ProxyPort", std::to_string(c.proxyPort));
    st.set(kLogin, "ProxyUsername", c.proxyUser);
    // The password is stored protected with the message key, while the in-memory copy stays plain.
    // An empty password is stored as empty.
    st.set(kLogin, "ProxyPassword", c.proxyPassword.empty() ? "" : ProtectPassword(s_.messageKey, c.proxyPassword));
    st.set(kLogin, "MsgSound", c.messageSound);
    st.set(kLogin, "DontPlaySound", flag(c.dontPlaySound));
    st.set(kLogin, "AutoConnectInterval", std::to_string(c.reconnectIntervalSeconds));
    st.set(kLogin, "DontAutoConnect", flag(c.dontAutoConnect));
    st.set(kLogin, "DontSeeConnect", flag(c.dontShowOnlineNotices));
    st.set(kLogin, "Upinformation", flag(c.dontShowUpdateNotices));

    // 5. Dotted addresses; a failed resolution keeps the previous one.
    if (s_.resolve) {
        if (std::string a = s_.resolve(c.serverHost); !a.empty()) c.serverAddress = a;
        if (!c.proxyHost.empty())
            if (std::string a = s_.resolve(c.proxyHost); !a.empty()) c.proxyAddress = a;
    }

    // 7. A new server while logged in: log out and offer to log in again.
    if (serverChanged && s_.session && s_.session->loggedIn()) {
        s_.session->userLogout();
        auto answer = s_.ui.messageBox(std::string(kSettingsPromptCaption), std::string(kServerChangedQuestion),
                                       platform::Buttons::YesNo, platform::Icon::Question);
        if (answer == platform::Answer::Yes) s_.session->connectAndLogin();
    }
    return OkResult::Stored;
}

}  // namespace orvane
