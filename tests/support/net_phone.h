#pragma once
// quorlan-phone as a test's net phone: signed in to a quorlan-host of the build, its microphone
// a WAV tone and its speaker a WAV file in the test's folder; dialling, and reading its lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/wav_file.h"
#include "tests/support/tone.h"
#include "tests/terminal/sessions/host_process.h"

namespace e2e {

// quorlan-phone signed in as `name` to the service host on `hostPort`: its microphone plays a tone
// of `hz` (DIR/NAME_in.wav), its speaker writes DIR/NAME.wav.
inline std::unique_ptr<Process> StartNetPhone(const std::filesystem::path& dir, std::uint16_t hostPort,
                                              const std::string& name, const std::string& password, double hz) {
    const std::string in = dir / (name + "_in.wav");
    platform::audio::WriteWav(in, testsupport::Tone(hz, 8000));
    auto p = std::make_unique<Process>(std::vector<std::string>{
        programPath("quorlan-phone"), "--port", std::to_string(hostPort), "--name", name, "--password", password,
        "--play", in, "--record", dir / (name + ".wav")});
    EXPECT_EQ(p->waitFor("ready"), "ready") << name;
    return p;
}

// What the phone `name` played, from the first half second on (the jitter buffer settles); empty
// when less than a second was recorded.
inline std::vector<std::int16_t> NetPhoneHeard(const std::filesystem::path& dir, const std::string& name) {
    auto samples = platform::audio::ReadWav(dir / (name + ".wav"));
    if (!samples || samples->size() < 8000) return {};
    return {samples->begin() + 4000, samples->end()};
}

// Dials until the engine has signed in and the gateway takes the call.
inline bool Dial(Process& p, const std::string& number) {
    return eventually([&] { return p.ask("dial " + number, "result dial") == "result dial 0"; });
}

// Reads lines until one beginning with each prefix has come, in whatever order (the stream starts
// while the far end rings or once it answered); the lines, in the order of `prefixes`.
inline std::vector<std::string> WaitForEach(Process& p, const std::vector<std::string>& prefixes) {
    std::vector<std::string> found(prefixes.size());
    for (std::size_t missing = prefixes.size(); missing > 0;) {
        const std::string line = p.readLine();
        if (line.empty()) break;
        for (std::size_t i = 0; i < prefixes.size(); ++i)
            if (found[i].empty() && line.rfind(prefixes[i], 0) == 0) {
                found[i] = line;
                --missing;
            }
    }
    return found;
}

}  // namespace e2e
