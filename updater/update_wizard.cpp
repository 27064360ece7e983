/*
 * The update wizard's model, independent of any window: it keeps a WizardState for a view, reports
 * changes through WizardView callbacks, and asks questions through platform::Ui. On page 0 a
 * server is chosen from the [update] section of vedu.ini. next then fetches and verifies the
 * signed file list and runs a download pass: each listed file's date is compared with the
 * installed one, newer files are downloaded into update/ and their SHA-256 is checked. After a
 * pass with no failure the caption becomes kCaptionFinish, and the following next installs and
 * restarts the client. setView must come before start, since every change goes through view_, and
 * yield pumps the main loop so that previous, interrupt or close can stop a pass.
 */
#include "updater/update_wizard.h"

#include "platform/ini_file.h"
#include "updater/installer.h"
#include "updater/list_fetch.h"
#include "updater/signing.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFile = "vedu.ini";
constexpr const char* kListFile = "update.ini";
constexpr const char* kDefaultServerUrl = "http://";

}  // namespace

// Adds a comma before every third digit counted from the right, working on the reversed text:
// 1234567 gives "7654321", then "765,432,1", which reversed is "1,234,567". The minus sign is
// appended last so that it ends up first.
std::string formatThousands(std::int64_t value) {
    bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count > 0 && count % 3 == 0) out += ',';
        out += *it;
        ++count;
    }
    if (negative) out += '-';
    return {out.rbegin(), out.rend()};
}

// The downloader's hooks call back into this object: log text goes to appendLog, progress fills
// transferText and the progress bar, and waits pump the loop. They use view_, so no download may
// start before setView.
UpdateWizard::UpdateWizard(Options options, platform::Ui& ui, platform::MainLoop& loop)
    : options_(std::move(options)),
      ui_(ui),
      loop_(loop),
      downloader_(
          DownloadHooks{
              [this](const std::string& text) { appendLog(text); },
              [this](std::int64_t answerLength, std::int64_t written) {
                  state_.transferText = "共 " + formatThousands(answerLength) + " 字节，已下载 " +
                                        formatThousands(written) + " 字节";
                  state_.progressMax = answerLength;
                  state_.progressPosition = written;
                  view_->progressChanged();
              },
              [this] { yield(); }},
          options_.timeouts) {}

UpdateWizard::~UpdateWizard() = default;

void UpdateWizard::start() {
    auto config = platform::IniFile::load(options_.home / kConfigFile);
    subsys_ = config.value("vedu", "SubSys");
    // Resets everything, including the log and rows. The server names keep their order in
    // [update], and the first one is selected, with kDefaultServerUrl as the fallback value.
    state_ = WizardState{};
    for (const auto& [name, url] : config.entries("update")) state_.servers.push_back(name);
    if (!state_.servers.empty()) {
        state_.selectedServer = 0;
        state_.url = config.value("update", state_.servers.front(), kDefaultServerUrl);
    }
    view_->stateChanged();
    view_->rowsReset();
}

void UpdateWizard::selectServer(int index) {
    if (index < 0 || index >= static_cast<int>(state_.servers.size())) return;
    // Reloads vedu.ini, so edits made since start are seen; an out-of-range index is ignored.
    auto config = platform::IniFile::load(options_.home / kConfigFile);
    state_.selectedServer = index;
    state_.url = config.value("update", state_.servers[static_cast<std::size_t>(index)], kDefaultServerUrl);
    view_->stateChanged();
}

void UpdateWizard::chooseServer(const std::string& nameOrUrl) {
    // A case-insensitive match with a server name selects that entry; any other text is taken as a
    // URL as it stands, with selectedServer -1 meaning no entry.
    for (std::size_t i = 0; i < state_.servers.size(); ++i)
        if (platform::equalsIgnoreCase(state_.servers[i], nameOrUrl)) {
            selectServer(static_cast<int>(i));
            return;
        }
    state_.selectedServer = -1;
    state_.url = nameOrUrl;
    view_->stateChanged();
}

void UpdateWizard::next() {
    // Ignored while busy_ is set, which also blocks re-entry through yield, or while Next is
    // disabled. Only page 1 with the Finish caption installs; page 0 or the Continue caption after
    // failures fetches the list again and runs a fresh pass.
    if (busy_ || !state_.nextEnabled) return;
    if (state_.page == 1 && state_.nextCaption == kCaptionFinish)
        install();
    else
        fetchListAndRunPass();
}

void UpdateWizard::previous() {
    if (state_.page == 0) return;
    // Stops the downloader and logs first. If a pass is running, abortPass_ ends it at the next
    // check, once control returns from yield.
    interrupt();
    if (busy_) abortPass_ = true;  // the person left the progress page: the pass ends here
    state_.page = 0;
    state_.previousEnabled = false;
    state_.nextCaption = kCaptionNext;
    state_.nextEnabled = true;
    state_.interruptEnabled = false;
    view_->stateChanged();
}

void UpdateWizard::interrupt() {
    downloader_.interrupt();
    // A pass that was interrupted can never lead to Finish.
    passComplete_ = false;
    appendLog(std::string(kLogInterrupted) + kCrLf);
}

void UpdateWizard::toggleLog() {
    state_.windowHeight = state_.windowHeight == kHeightLogHidden ? kHeightLogShown : kHeightLogHidden;
    view_->stateChanged();
}

bool UpdateWizard::closeQuery() {
    // While busy, asks before stopping a download; on page 1 with Finish showing, asks before
    // leaving downloaded files uninstalled. In any other state it closes without asking.
    if (busy_) {
        if (ui_.messageBox(kInfoCaption, kAskCloseWhileDownloading, platform::Buttons::YesNo,
                           platform::Icon::Question) != platform::Answer::Yes)
            return false;
    } else if (state_.page == 1 && state_.nextCaption == kCaptionFinish) {
        if (ui_.messageBox(kInfoCaption, kAskCloseBeforeInstall, platform::Buttons::YesNo,
                           platform::Icon::Question) != platform::Answer::Yes)
            return false;
    }
    return true;
}

void UpdateWizard::close() {
    // Only stops the work, and only while busy; abortPass_ is also what fetchList's cancel
    // callback reports.
    if (busy_) {
        downloader_.interrupt();
        abortPass_ = true;
    }
}

int UpdateWizard::failedFiles() const {
    int count = 0;
    // fileFailed_ is sized per pass, so this counts the failures of the latest pass.
    for (bool failed : fileFailed_) count += failed ? 1 : 0;
    return count;
}

void UpdateWizard::appendLog(const std::string& text) {
    state_.log += text;
    view_->logAppended(text);
}

void UpdateWizard::setRow(std::size_t index, const FileRow& row) {
    // An index past the current rows does nothing, since rows are replaced when a list is fetched.
    if (index >= state_.rows.size()) return;
    state_.rows[index] = row;
    view_->rowChanged(index);
}

// Pending events run here and may call previous, interrupt or close on this object.
void UpdateWizard::yield() { loop_.pump(); }

void UpdateWizard::fetchListAndRunPass() {
    busy_ = true;
    abortPass_ = false;
    // Clears busy_ on every return path, including the early return after a failed fetch.
    struct NotBusy {
        bool& flag;
        ~NotBusy() { flag = false; }
    } notBusy{busy_};

    state_.page = 1;
    state_.previousEnabled = true;
    state_.progressMax = 100;
    state_.progressPosition = 0;
    state_.transferText.clear();
    state_.rows = {FileRow{kRowAnalyzing, "", "", RowIcon::Working}};
    if (state_.url.empty() || state_.url.back() != '/') state_.url += '/';
    view_->stateChanged();
    view_->rowsReset();
    view_->progressChanged();
    yield();

    listFetched_ = fetchList();
    // All per-file state is dropped so that nothing stale can be installed; the error box is
    // skipped when the person aborted.
    if (!listFetched_) {
        files_.clear();
        fileFailed_.clear();
        state_.rows.clear();
        view_->rowsReset();
        if (!aborted()) ui_.messageBox(kErrorCaption, kFetchErrorText, platform::Buttons::Ok, platform::Icon::Error);
        return;
    }
    state_.rows.clear();
    // One row per listed file in the same order, so a row index equals a file index in runPass and
    // downloadOne.
    for (const auto& file : files_) state_.rows.push_back(FileRow{file.name, "", "", RowIcon::None});
    view_->rowsReset();
    runPass();
}

bool UpdateWizard::fetchList() {
    std::string listUrl = state_.url + subsys_ + ".htm";
    auto cancelled = [this] { return abortPass_; };
    auto yieldFn = [this] { yield(); };
    auto list = fetchUrl(listUrl, yieldFn, cancelled, options_.listReadTimeoutMs);
    if (!list.ok) {
        appendLog(kLogListFetchFailed + listUrl + " (" + list.error + ")" + kCrLf);
        return false;
    }

    // The list is used only when the publisher's signature over it verifies.
    auto config = platform::IniFile::load(options_.home / kConfigFile);
    std::string keyName = config.value("vedu", "PublicKey");
    std::optional<Ed25519PublicKey> key;
    // A relative key name is resolved in the program folder. With no key named, or none readable,
    // the list is rejected and nothing is downloaded.
    if (!keyName.empty()) key = readPublicKey(fs::path(keyName).is_absolute() ? fs::path(keyName) : options_.home / keyName);
    if (!key) {
        appendLog(std::string(kLogNoPublicKey) + kCrLf);
        return false;
    }
    auto signatureText = fetchUrl(listUrl + ".sig", yieldFn, cancelled, options_.listReadTimeoutMs);
    if (!signatureText.ok) {
        appendLog(kLogBadSignature + listUrl + ".sig (" + signatureText.error + ")" + kCrLf);
        return false;
    }
    auto signature = parseSignature(signatureText.body);
    // The signature covers the exact body bytes, so any change to the list text fails it.
    if (!signature || !verify(*key, list.body, *signature)) {
        appendLog(kLogBadSignature + listUrl + kCrLf);
        return false;
    }

    fs::path folder = options_.home / kUpdateFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Both texts are saved under update/ only after the signature has verified.
    if (!writeTextFile(folder / kListFile, list.body) ||
        !writeTextFile(folder / (std::string(kListFile) + ".sig"), signatureText.body)) {
        appendLog(kLogListFetchFailed + (folder / kListFile).string() + kCrLf);
        return false;
    }
    // files_ is replaced only after every check has passed.
    files_ = parseFileList(list.body);
    return true;
}

void UpdateWizard::runPass() {
    state_.nextEnabled = false;
    state_.nextCaption = kCaptionDownloading;
    state_.interruptEnabled = true;
    view_->stateChanged();
    // Starts true; any failed file or an abort clears it.
    passComplete_ = true;
    fileFailed_.assign(files_.size(), false);

    // aborted() is tested between files, so an abort takes effect once the current file ends.
    for (std::size_t i = 0; i < files_.size() && !aborted(); ++i) {
        bool good = downloadOne(i);
        FileRow row = state_.rows[i];
        if (!good) {
            fileFailed_[i] = true;
            passComplete_ = false;
            row.icon = RowIcon::Failed;
        }
        setRow(i, row);
        yield();
    }
    // An aborted pass is incomplete, so a later next fetches the list again instead of installing.
    if (aborted()) {
        passComplete_ = false;
        return;  // `btn_pre` or closing already set the buttons
    }
    state_.nextEnabled = true;
    state_.interruptEnabled = false;
    // Finish only when every file counted as good; otherwise Continue, and next reruns the fetch
    // and the whole pass.
    state_.nextCaption = passComplete_ ? kCaptionFinish : kCaptionContinue;
    view_->stateChanged();
}

// Compares and downloads one listed file; true when it counts as good.
bool UpdateWizard::downloadOne(std::size_t index) {
    const ListedFile& file = files_[index];
    FileRow row{file.name, file.datetime, "", RowIcon::Working};
    setRow(index, row);

    // Duplicate names and names without a safe relative path fail before any network access.
    if (file.duplicate || !file.relativePath) {
        appendLog((file.duplicate ? kLogDuplicateName : kLogUnsafeName) + file.name + kCrLf);
        return false;
    }
    auto listed = parseListDateTime(file.datetime);
    if (!listed) {
        appendLog(kLogBadDateTime + file.name + " (" + file.datetime + ")" + kCrLf);
        return false;
    }

    std::string url = state_.url + file.name;
    fs::path staging = options_.home / kUpdateFolder / *file.relativePath;
    appendLog(kLogConnecting + url + kCrLf);

    // A listed date strictly newer than the installed file's time means download. An equal or
    // older date counts as good with no download, and a missing installed file is created.
    auto installed = modificationTime(options_.home / *file.relativePath);
    if (installed) {
        if (*listed > *installed) {
            row.state = kStateNeedsUpdate;
        } else {
            row.state = kStateNotNeeded;
            row.icon = RowIcon::NotNeeded;
            setRow(index, row);
            appendLog(file.name + kLogNoUpdateNeeded + kCrLf);
            return true;
        }
    } else {
        row.state = kStateNeedsCreate;
    }
    setRow(index, row);

    // Downloads into update/<relative path>, never over the installed file.
    if (!downloader_.download(url, staging)) return false;
    // A copy that does not match the signed list is never kept: the next pass starts it afresh.
    if (!stagedCopyVerified(staging, file)) {
        // An empty list digest chooses the no-digest message; either way the staging copy is
        // removed.
        appendLog((file.sha256.empty() ? kLogNoDigest : kLogDigestMismatch) + file.name + kCrLf);
        std::error_code ec;
        fs::remove(staging, ec);
        return false;
    }
    row.icon = RowIcon::Done;
    setRow(index, row);
    return true;
}

void UpdateWizard::install() {
    // Setting busy_ also makes closeQuery ask before closing during the install.
    busy_ = true;
    struct NotBusy {
        bool& flag;
        ~NotBusy() { flag = false; }
    } notBusy{busy_};
    state_.nextEnabled = false;
    state_.nextCaption = kCaptionCopying;
    state_.interruptEnabled = false;
    view_->stateChanged();
    yield();

    // Gets every listed file, including the ones not needed; installFiles replaces only those
    // whose staging copy verifies, and CRLF is added to its lines here.
    auto outcome = installFiles(options_.home, files_, [this](const std::string& line) { appendLog(line + kCrLf); });
    installFailures_ = outcome.failed;

    auto config = platform::IniFile::load(options_.home / kConfigFile);
    std::string exe = config.value("vedu", "exe");
    // The client is started only when vedu.ini names an exe and restarting was not turned off; it
    // is started even when some files failed.
    if (!exe.empty() && options_.restartClient) {
        std::string error;
        if (!startProgram(options_.home, exe, error)) {
            appendLog(kLogStartFailed + error + kCrLf);
            // A failed start counts as one more install failure.
            ++installFailures_;
        }
    }
    // Set before finished() so the view can read the outcome when it is told.
    installDone_ = true;
    view_->finished();
}

}  // namespace updater
