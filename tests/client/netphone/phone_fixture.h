/*
 * Builds the shared state for dial pad tests. The pad drives a call controller over the fake
 * engine and reports to a recording Ui, ring, mixer and handset, while its call log lives in a
 * temporary folder. Members are declared in the order they must be built, because the controller
 * and the pad take the members above them.
 */
#pragma once
// A dial pad over the fake engine, a recording Ui, a recording handset and a call log in a
// temporary folder, signed in with a balance unless a test says otherwise.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/netphone/dial_pad.h"
#include "client/netphone/fake_netphone_engine.h"
#include "platform/recording_ui.h"
#include "tests/support/files.h"

namespace phonetest {

struct RecordingRing : netphone::RingPlayer {
    bool playing() const override { return on; }
    void play(const std::string& file) override {
        on = true;
        played.push_back(file);
    }
    void stop() override { on = false; }
    bool on = false;
    std::vector<std::string> played;
};

struct RecordingHandset : netphone::NullHandset {
    void idle(const std::string& n) override { notices.push_back("idle:" + n); }
    void dialling(const std::string& n) override { notices.push_back("dialling:" + n); }
    void incomingCall(const std::string& n) override { notices.push_back("incoming:" + n); }
    void connected() override { notices.push_back("connected"); }
    void balance(std::int32_t fen) override { notices.push_back("balance:" + std::to_string(fen)); }
    std::vector<std::string> notices;
};

struct PhoneFixture {
    explicit PhoneFixture(const std::string& name = "phone")
        : scratch("lumafon-" + name), folder(scratch.path()), log(netphone::PhoneStorePath(folder)) {
        // The constructor body runs after every member is built, so clearing here drops what the
        // controller sent while it was being built, and tests see only their own calls.
        engine.calls.clear();  // the controller's init
    }

    std::vector<std::string> numbers(const char* kind) {
        std::vector<std::string> out;
        // A failed read of the log gives an empty list rather than an error.
        const auto rows = log.newestOfKind(kind).value_or(std::vector<netphone::CallRow>{});
        for (const auto& row : rows) out.push_back(row.number);
        return out;
    }

    testsupport::TempDir scratch;
    std::filesystem::path folder;
    netphone::CallLogStore log;
    netphone::FakeNetphoneEngine engine;
    platform::RecordingUi ui;
    RecordingRing ring;
    netphone::MemoryMixer mixer;
    RecordingHandset handset;
    // The controller reads this through the lambda rather than holding a copy, so a test that
    // resets own signs out or changes the balance for the next request.
    std::optional<netphone::OwnLine> own = netphone::OwnLine{"在线", 1234};
    netphone::CallController controller{
        netphone::CallControllerServices{engine, ui, nullptr, [this] { return own; }}};
    netphone::DialPad pad{controller, netphone::DialPadServices{ui, ring, mixer, handset, log, folder}};
};

}  // namespace phonetest
