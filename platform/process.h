#pragma once
// Starting other programs without a shell: the program and its arguments are passed as a vector,
// so nothing in an argument is ever interpreted.

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct SpawnResult {
    pid_t pid = -1;      // -1 when the program could not be started
    std::string error;   // why, when it could not
    bool ok() const { return pid > 0; }
};

// Starts `program` (looked up on PATH when it holds no '/') with `args` as argv[1..]. The child is
// reaped in the background; the caller does not wait for it. A non-empty `workingFolder` is the
// child's current folder.
SpawnResult startDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingFolder = {});

// Starts the program and waits for it; returns its exit status, or -1 when it could not start.
int runAndWait(const std::string& program, const std::vector<std::string>& args);

// Opens an address or a file with the desktop's default program (xdg-open).
bool openWithDesktop(const std::string& target);

}  // namespace platform
