/*
 * Implements the login dialog model. Free functions find and consume the hand-off file.
 * TLoginForm's methods move the dialog between its Open, Ok and Cancel results. Creation deletes
 * the temporary login file and stores the network settings. afterShown() reads the hand-off and,
 * when it carries a password, goes straight through pressOk(). pressOk() checks both fields and,
 * when no server host or port is set, asks the settings dialog before accepting.
 */
#include "client/core/login_dialog.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini_file.h"
#include "platform/ui.h"
#include "platform/text.h"

namespace orvane {
namespace {

// Counts UTF-8 characters by counting every byte that is not a continuation byte (10xxxxxx). For
// example, "密码" is 6 bytes but 2 characters, so the 20-character limit counts characters, not
// bytes.
std::size_t utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::filesystem::path runtimeFile(const char* name) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty XDG_RUNTIME_DIR gives an empty path, which TakeLoginHandOff and the
    // constructor both treat as "no file".
    if (!dir || !*dir) return {};
    return std::filesystem::path(dir) / name;
}

}  // namespace

std::filesystem::path LoginHandOffFile() { return runtimeFile("orvane-lnp.tmp"); }
std::filesystem::path LoginTmpFile() { return runtimeFile("orvane-login.tmp"); }

std::optional<LoginHandOff> TakeLoginHandOff(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    struct stat st {};
    // lstat, not stat, so a symbolic link is seen as a link, fails S_ISREG, and is only removed.
    if (lstat(file.c_str(), &st) != 0) return std::nullopt;
    std::optional<LoginHandOff> result;
    if (S_ISREG(st.st_mode) && st.st_uid == getuid()) {
        std::ifstream in(file);
        std::string first, second;
        // Both lines must be readable. A file holding only the user number line yields no
        // hand-off, but it is still deleted.
        bool twoLines = static_cast<bool>(std::getline(in, first)) && static_cast<bool>(std::getline(in, second));
        // Only a trailing CR is stripped from the password. The password is otherwise kept as
        // written, while the user number is trimmed.
        if (!second.empty() && second.back() == '\r') second.pop_back();
        if (twoLines && !platform::TrimBlanks(first).empty()) {
            LoginHandOff h;
            h.userNumber = platform::TrimBlanks(first);
            if (!platform::TrimBlanks(second).empty()) h.password = second;
            result = h;
        }
    }
    // Reached on every path after lstat succeeded. The error_code overload keeps a failed removal
    // from throwing.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return result;
}

TLoginForm::TLoginForm(LoginDialogServices services) : s_(std::move(services)) {
    std::error_code ec;
    if (!s_.loginTmpFile.empty()) std::filesystem::remove(s_.loginTmpFile, ec);
    // When storing the network settings fails, the settings dialog opens on its network page.
    if (s_.storeNetworkSettings && !s_.storeNetworkSettings() && s_.showSettingsDialog) s_.showSettingsDialog(true);
}

void TLoginForm::show(const std::string& storedUserName, bool storedSavePass) {
    userName = storedUserName;
    savePassword = storedSavePass;
    visible = true;
    result_ = Result::Open;
}

bool TLoginForm::typePasswordCharacter(std::string_view utf8Character) {
    // Checked before appending: with 20 characters already typed, the 21st is refused and the
    // password stays unchanged.
    if (utf8Length(password) >= kMaxPasswordLength) {
        s_.ui.messageBox(std::string(kWarningCaption), std::string(kPasswordTooLong), platform::Buttons::Ok,
                         platform::Icon::Warning);
        return false;
    }
    password += utf8Character;
    return true;
}

void TLoginForm::pressEnter() {
    if (!password.empty()) pressOk();
}

void TLoginForm::pressOk() {
    if (platform::TrimBlanks(userName).empty() || platform::TrimBlanks(password).empty()) {
        s_.ui.messageBox(std::string(kPromptCaption), std::string(kNeedUserAndPassword), platform::Buttons::Ok,
                         platform::Icon::Information);
        return;
    }
    visible = false;
    const ClientSettings& c = s_.settings;
    if (platform::TrimBlanks(c.serverHost).empty() || c.serverPort <= 0) {
        // With no host or port, the settings dialog runs modally. If it is missing or not ended
        // with OK, the dialog shows again and the result stays Open.
        if (!s_.showSettingsDialog || !s_.showSettingsDialog(false)) {
            visible = true;
            return;
        }
    }
    if (s_.storeNetworkSettings) s_.storeNetworkSettings();
    result_ = Result::Ok;
}

void TLoginForm::afterShown() {
    auto handOff = TakeLoginHandOff(s_.handOffFile);
    if (!handOff) return;
    userName = handOff->userNumber;
    // Only a hand-off with a password logs in by itself. A user number alone just fills the field.
    if (handOff->password) {
        password = *handOff->password;
        pressOk();
    }
}

void TLoginForm::signUp() {
    auto ini = platform::IniFile::load(s_.programFolder / "reigster.ini");
    s_.ui.openWithDesktop(ini.value("reigster", "注册服务器", "http://"));
}

void TLoginForm::setup() {
    if (s_.openSettingsDialog) s_.openSettingsDialog();
}

}  // namespace orvane
