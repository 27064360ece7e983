/*
 * Installs downloaded files from the update folder into the home folder and starts the client.
 * installFiles works in two passes. It first copies each listed file that exists into the backup
 * folder with a .bak suffix. Then, for each entry that has a staged copy, it checks the SHA-256
 * digest and swaps the file in through replaceFile, counting installs and failures. startProgram
 * launches the client in its own session, with the home folder as working directory and in the
 * environment.
 */
#include "updater/installer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "updater/signing.h"

extern char** environ;

namespace updater {
namespace {

namespace fs = std::filesystem;

// Copies `from` over `to` through a temporary file in the same folder and a rename, so a crash
// never leaves half a file and a running program keeps its old image.
bool replaceFile(const fs::path& from, const fs::path& to, fs::perms mode) {
    std::error_code ec;
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    fs::path temp = to;
    // The process id in the suffix keeps the temporary name apart from the target's name.
    temp += ".lumafon-new-" + std::to_string(::getpid());
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    // A permissions error is ignored, and the rename still runs.
    fs::permissions(temp, mode, fs::perm_options::replace, ec);
    fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

}  // namespace

bool stagedCopyVerified(const fs::path& staging, const ListedFile& file) {
    // An entry without a digest is never verified.
    if (file.sha256.empty()) return false;
    auto digest = sha256File(staging);
    return digest && *digest == file.sha256;
}

InstallOutcome installFiles(const fs::path& home, const std::vector<ListedFile>& files,
                            const std::function<void(const std::string&)>& log) {
    InstallOutcome outcome;
    // Entries start as backed up, so a new file with no installed copy can still install; only a
    // failed backup copy blocks an entry.
    std::vector<bool> backedUp(files.size(), true);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (!file.relativePath || file.duplicate) continue;
        fs::path installed = home / *file.relativePath;
        std::error_code ec;
        if (!fs::is_regular_file(installed, ec)) continue;
        fs::path backup = home / kBackupFolder / *file.relativePath;
        backup += ".bak";
        fs::create_directories(backup.parent_path(), ec);
        fs::copy_file(installed, backup, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            backedUp[i] = false;
            log(kLogBackupFailed + file.name);
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (!file.relativePath || file.duplicate) continue;
        fs::path staging = home / kUpdateFolder / *file.relativePath;
        std::error_code ec;
        // Without a staged copy the entry counts neither as installed nor as failed.
        if (!fs::is_regular_file(staging, ec)) continue;
        if (!backedUp[i]) {
            ++outcome.failed;
            continue;
        }
        if (!stagedCopyVerified(staging, file)) {
            log((file.sha256.empty() ? kLogNoDigest : kLogDigestMismatch) + file.name);
            // Removing the rejected copy makes the next download start from an empty staging file
            // instead of resuming the bad one.
            fs::remove(staging, ec);
            ++outcome.failed;
            continue;
        }
        fs::path installed = home / *file.relativePath;
        auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        auto old = fs::status(installed, ec);
        // The installed file's mode is kept; a new file gets rw-r--r--, plus execute for all when
        // listed as executable.
        if (!ec && fs::is_regular_file(old)) mode = old.permissions();
        if (file.executable) mode |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        if (!replaceFile(staging, installed, mode)) {
            log(kLogReplaceFailed + file.name);
            ++outcome.failed;
            continue;
        }
        fs::remove(staging, ec);
        log(kLogInstalled + file.name);
        ++outcome.installed;
    }
    return outcome;
}

bool startProgram(const fs::path& home, const std::string& exe, std::string& error) {
    fs::path program = exe;
    if (program.is_relative()) program = home / program;
    std::error_code ec;
    if (!fs::exists(program, ec)) {
        error = program.string() + ": " + std::strerror(ENOENT);
        return false;
    }
    std::vector<std::string> args;
    // Only an executable regular file is spawned directly. Anything else is handed to xdg-open,
    // which posix_spawnp finds through PATH.
    if (fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0)
        args = {program.string()};
    else
        args = {"xdg-open", program.string()};

    std::vector<std::string> envText;
    // 12 is the length of the variable's prefix. Dropping every existing entry leaves exactly one,
    // the one pointing at home.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ORVANE_HOME=", 12) != 0) envText.emplace_back(*e);
    envText.push_back("ORVANE_HOME=" + home.string());
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in home, so relative paths the client uses resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // the client outlives the updater
    pid_t pid = 0;
    int rc = args.size() == 1 ? ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                              : ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number instead of setting errno, so rc goes to strerror.
    if (rc != 0) {
        error = program.string() + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

}  // namespace updater
