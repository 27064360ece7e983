#pragma once
// orvane-cli's net phone: the call controller over the library's engine, signed in at every login
// and out at every logout; the commands "dial NUMBER", "phone-answer", "hangup" and
// "phone-key DIGIT"; and the 500 ms poll of the dial pad without its window: it starts the call's
// media, reports every change as a "call-state" event (state, reason, number) and hangs up the
// calls that ended (states 4 to 9 and 13).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/app/command_table.h"
#include "client/app/event_output.h"
#include "client/netphone/call_controller.h"
#include "platform/main_loop.h"

namespace orvane::cli {

struct CliPhoneServices {
    platform::MainLoop& loop;
    platform::Ui& ui;
    platform::SettingsStore& store;
    EventOutput& out;
    std::function<std::optional<netphone::OwnLine>()> ownLine;
    std::function<bool()> conversationOpen = [] { return false; };
};

class CliPhone {
public:
    // A null engine means the system's (libQLTerminal's).
    explicit CliPhone(CliPhoneServices services, std::unique_ptr<netphone::NetphoneEngine> engine = nullptr);
    ~CliPhone();
    CliPhone(const CliPhone&) = delete;
    CliPhone& operator=(const CliPhone&) = delete;

    void login(const std::string& name, const std::string& password, const std::string& dottedAddress);
    void logout();
    void addCommands(CommandTable& table);
    // One round of the poll (the timer's, or a test's).
    void poll();

    netphone::CallController& controller() { return controller_; }

private:
    CliPhoneServices services_;
    std::unique_ptr<netphone::NetphoneEngine> engine_;
    netphone::CallController controller_;
    platform::MainLoop::TimerId timer_ = 0;
    int lastState_ = -1, lastReason_ = -1;
};

}  // namespace orvane::cli
