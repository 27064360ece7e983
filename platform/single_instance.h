#pragma once
// One running client per settings store: the first start holds a lock file and listens on a local
// socket in the runtime folder; a later start finds the lock taken, asks the first to come forward
// through the socket, and ends.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

inline constexpr std::string_view kBringForwardMessage = "bring forward\n";

class SingleInstance {
public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running instance named `name`, calling `onBringForward` (on a thread of its own)
    // whenever a later start asks for it. When another process already is that instance, sends it
    // the request and returns nullptr.
    static std::unique_ptr<SingleInstance> acquire(const std::string& name, std::function<void()> onBringForward);

    // $XDG_RUNTIME_DIR, else a private folder under /tmp.
    static std::filesystem::path runtimeFolder();

    // A short file-name-safe instance name for a settings store path.
    static std::string nameFor(const std::filesystem::path& settingsFile);

private:
    SingleInstance() = default;
    void listen();

    int lockFd_ = -1;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::filesystem::path socketPath_;
    std::function<void()> onBringForward_;
    std::thread listener_;
};

}  // namespace platform
