#pragma once
// Files for tests: a temporary folder removed with its contents, whole-file reads and writes, and
// a wait for a file another process writes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "lumafon-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Leaves the folder in place (to look at after a failure).
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// The whole file; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Replaces the file, creating the folders on the way.
void writeFile(const std::filesystem::path& path, const std::string& text);

// Sets a file's modification time to `secondsFromNow` (negative: in the past).
void setModified(const std::filesystem::path& path, long secondsFromNow);
// Bytes that differ from block to block, so a misplaced block shows.
std::string patternBytes(std::size_t size, unsigned seed = 1);

// Waits for `path` to exist and hold text that `complete` accepts (by default: any), woken by the
// folder's change notifications; stops early when `stillUseful` says there is no point (the
// writer ended). Writers that rename a finished file into place need no `complete`.
std::optional<std::string> waitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                                       const std::function<bool(const std::string&)>& complete = {},
                                       const std::function<bool()>& stillUseful = {});

// Waits until `path` has not been written or replaced for `quiet` (woken by the folder's change
// notifications); false when it keeps changing until the time-out.
bool waitForQuietFile(const std::filesystem::path& path, std::chrono::milliseconds quiet,
                      std::chrono::milliseconds timeout);

}  // namespace testsupport
