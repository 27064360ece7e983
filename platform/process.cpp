/*
 * Starts child programs through posix_spawnp with an explicit argument vector, so no shell parses
 * anything. spawn only starts the child and reports its pid or the error text, and waitFor reaps
 * it. startDetached runs waitFor on a detached thread so the caller never blocks, while runAndWait
 * waits on the calling thread and returns the exit code.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {
namespace {

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingFolder = {}) {
    // argv[0] is the program name as given; the pointers stay valid because program and args
    // outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    SpawnResult result;
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns the error number rather than setting errno.
        result.error = std::strerror(rc);
        return result;
    }
    result.pid = pid;
    return result;
}

int waitFor(pid_t pid) {
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure gives -1, as does a child ended
    // by a signal.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SpawnResult startDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingFolder) {
    SpawnResult result = spawn(program, args, workingFolder);
    // The detached thread holds only the pid and reaps the child when it ends, so the child does
    // not linger as a zombie.
    if (result.ok()) std::thread([pid = result.pid] { waitFor(pid); }).detach();
    return result;
}

int runAndWait(const std::string& program, const std::vector<std::string>& args) {
    SpawnResult result = spawn(program, args);
    return result.ok() ? waitFor(result.pid) : -1;
}

bool openWithDesktop(const std::string& target) {
    // An empty target is refused without starting anything.
    if (target.empty()) return false;
    return startDetached("xdg-open", {target}).ok();
}

}  // namespace platform
