#pragma once
// A private PulseAudio server for device-level tests: its own socket in a fresh folder, a null sink
// "speakers" ("Test speakers") and a null source "microphone" ("Test microphone"), both 8 kHz mono,
// so that streams play, record and change volumes without touching the machine's sound.

#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace testsupport {

class PulseServer {
public:
    // The pulseaudio program, or "" when it is not installed (the test should then be skipped).
    static std::string program();

    // Starts the server and waits for its socket; started() tells whether it came up.
    PulseServer();
    bool started() const { return started_; }
    // "unix:/…/native", for $PULSE_SERVER or a backend's server argument.
    std::string address() const { return "unix:" + socket_.string(); }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // The first channel's volume of a sink or source as pactl reports it, in PulseAudio's units
    // (65536 = 100 %); none when pactl fails.
    std::optional<unsigned> sinkVolume(const std::string& sink) const;
    std::optional<unsigned> sourceVolume(const std::string& source) const;
    // Runs pactl against this server; its standard output.
    std::string pactl(const std::string& arguments) const;

private:
    TempDir dir_;
    std::filesystem::path socket_;
    ChildProcess server_;
    bool started_ = false;
};

}  // namespace testsupport
