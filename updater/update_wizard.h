#pragma once
// The update wizard `TForm_Update` without its window: the two pages, the server list, the file
// rows with their state icons, the buttons' captions and states, the log, and the actions behind
// the buttons. The Qt view and the unattended mode both drive this model.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/ui.h"
#include "updater/file_list.h"
#include "updater/http_download.h"

namespace updater {

// Captions and texts the wizard shows.
inline constexpr const char* kWindowCaption = "Lumafon在线升级";
inline constexpr const char* kApplicationTitle = "lumafonupdate";
inline constexpr const char* kCaptionNext = "下一步";
inline constexpr const char* kCaptionDownloading = "正下载文件..";
inline constexpr const char* kCaptionFinish = "完成升级";
inline constexpr const char* kCaptionContinue = "继续下载";
inline constexpr const char* kCaptionCopying = "复制新文件..";
inline constexpr const char* kRowAnalyzing = "分析文件升级信息...";
inline constexpr const char* kStateNeedsUpdate = "需要升级";
inline constexpr const char* kStateNotNeeded = "不需更新";
inline constexpr const char* kStateNeedsCreate = "需要创建";
inline constexpr const char* kFetchErrorText = "取得升级信息出错！";
inline constexpr const char* kErrorCaption = "错误提示";
inline constexpr const char* kInfoCaption = "信息提示";
inline constexpr const char* kAskCloseWhileDownloading = "正在下载文件，要退出吗？";
inline constexpr const char* kAskCloseBeforeInstall = "文件下载已经完成，但并没有更新文件，要退出吗？";
inline constexpr const char* kLogConnecting = "连接远程文件：";
inline constexpr const char* kLogNoUpdateNeeded = "文件不需要更新，跳过下载";
inline constexpr const char* kLogInterrupted = "已中断下载;";
// The wizard's own lines for refusals (verification and path safety).
inline constexpr const char* kLogNoPublicKey = "没有配置升级公钥（vedu.ini 的 PublicKey），不使用升级列表，不安装任何文件";
inline constexpr const char* kLogBadSignature = "升级列表的签名无效，拒绝使用：";
inline constexpr const char* kLogListFetchFailed = "取得升级列表失败：";
inline constexpr const char* kLogUnsafeName = "文件名超出程序目录，拒绝升级：";
inline constexpr const char* kLogDuplicateName = "升级列表中文件名重复，拒绝升级：";
inline constexpr const char* kLogBadDateTime = "升级列表的日期时间无效，跳过：";

inline constexpr int kHeightLogHidden = 280;
inline constexpr int kHeightLogShown = 438;

enum class RowIcon { None = -1, Working = 0, Done = 1, Failed = 2, NotNeeded = 3 };

struct FileRow {
    std::string name;
    std::string date;
    std::string state;
    RowIcon icon = RowIcon::None;
};

struct WizardState {
    int page = 0;                      // 0 "Default" (choose server), 1 "nextpage" (progress)
    std::vector<std::string> servers;  // `ListBox_servers`
    int selectedServer = -1;
    std::string url;                   // `Edt_url`
    std::vector<FileRow> rows;         // `ListView_files`
    std::string nextCaption = kCaptionNext;
    bool nextEnabled = true;
    bool previousEnabled = false;
    bool interruptEnabled = false;
    int windowHeight = kHeightLogHidden;
    std::string transferText;          // `Label4`; empty shows its design text
    std::int64_t progressMax = 100;    // `Gauge_process`
    std::int64_t progressPosition = 0;
    std::string log;                   // `Memo1`
};

// What the view hears from the model; every call happens on the main thread.
class WizardView {
public:
    virtual ~WizardView() = default;
    virtual void stateChanged() {}           // page, buttons, server list, URL, height
    virtual void rowsReset() {}
    virtual void rowChanged(std::size_t) {}
    virtual void progressChanged() {}
    virtual void logAppended(const std::string&) {}
    virtual void finished() {}               // the updater ends (after installing)
};

// "1,234,567": the progress text's number format.
std::string formatThousands(std::int64_t value);

class UpdateWizard {
public:
    struct Options {
        std::filesystem::path home;
        DownloadTimeouts timeouts;
        long listReadTimeoutMs = 5000;
        bool restartClient = true;
    };

    UpdateWizard(Options options, platform::Ui& ui, platform::MainLoop& loop);
    ~UpdateWizard();

    void setView(WizardView* view) { view_ = view; }
    const WizardState& state() const { return state_; }

    // FormCreate/FormShow: reads "vedu.ini" and fills page one.
    void start();
    void selectServer(int index);
    // Chooses a server by its name in the list, or takes the text as a URL when no name matches.
    void chooseServer(const std::string& nameOrUrl);
    void next();        // `btn_next`
    void previous();    // `btn_pre`
    void interrupt();   // `Button2`
    void toggleLog();   // `Button1`
    // FormCloseQuery: true when the window may close (asks the person when work would be lost).
    bool closeQuery();
    void close();       // the window closes: stops a download or fetch in progress

    bool busy() const { return busy_; }
    // Outcome, for the unattended mode's exit status.
    bool passComplete() const { return passComplete_; }
    bool listFetched() const { return listFetched_; }
    bool installedWithoutFailure() const { return installDone_ && installFailures_ == 0; }
    int failedFiles() const;

private:
    void fetchListAndRunPass();
    bool fetchList();
    void runPass();
    bool downloadOne(std::size_t index);
    void install();
    void appendLog(const std::string& text);
    void setRow(std::size_t index, const FileRow& row);
    void yield();
    bool aborted() const { return abortPass_; }

    Options options_;
    platform::Ui& ui_;
    platform::MainLoop& loop_;
    WizardView nullView_;
    WizardView* view_ = &nullView_;
    WizardState state_;
    std::string subsys_;
    std::vector<ListedFile> files_;     // the verified list
    std::vector<bool> fileFailed_;
    HttpDownloader downloader_;
    bool busy_ = false;
    bool abortPass_ = false;           // `btn_pre` or closing during a pass
    bool passComplete_ = false;
    bool listFetched_ = false;
    bool installDone_ = false;
    int installFailures_ = 0;
};

}  // namespace updater
