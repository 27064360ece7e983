#pragma once
// Installing a verified update: backups of the installed files, verified staging copies moved
// over them, and the client started again.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updater/file_list.h"

namespace updater {

inline constexpr const char* kUpdateFolder = "update";
inline constexpr const char* kBackupFolder = "backup";

// Log texts of the install (the caller adds CRLF).
inline constexpr const char* kLogInstalled = "已安装新文件：";
inline constexpr const char* kLogBackupFailed = "无法备份原文件，保留原文件不替换：";
inline constexpr const char* kLogReplaceFailed = "无法替换文件，保留原文件：";
inline constexpr const char* kLogDigestMismatch = "文件校验失败（SHA-256 与升级列表不符），不安装：";
inline constexpr const char* kLogNoDigest = "升级列表没有该文件的校验值，不安装：";
inline constexpr const char* kLogStartFailed = "无法启动程序：";

struct InstallOutcome {
    int installed = 0;
    int failed = 0;
};

// The staging copy of a listed file matches the list's digest.
bool stagedCopyVerified(const std::filesystem::path& staging, const ListedFile& file);

// Backs up every listed installed file to "backup/<name>.bak", then replaces each installed file
// whose staging copy passes the digest check and deletes the staging copy. A copy that fails is
// deleted and the installed file stays; a file whose backup could not be made is not replaced.
InstallOutcome installFiles(const std::filesystem::path& home, const std::vector<ListedFile>& files,
                            const std::function<void(const std::string&)>& log);

// Starts `exe` (relative to the program folder unless absolute) detached, with the program folder
// as its working folder and $ORVANE_HOME; a file that is not executable is opened with the desktop.
bool startProgram(const std::filesystem::path& home, const std::string& exe, std::string& error);

}  // namespace updater
