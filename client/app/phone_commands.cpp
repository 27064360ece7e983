/*
 * Runs the net phone's call controller from a 500 ms repeating timer and turns its state into
 * call-state events and its commands into controller calls. The constructor picks the engine,
 * builds the controller over it, then starts the timer, which the destructor stops.
 */
#include "client/app/phone_commands.h"

#include <chrono>

#include "client/netphone/netphone_engine.h"

namespace orvane::cli {
namespace {

constexpr std::chrono::milliseconds kPollInterval{500};

bool endedState(int s) { return (s >= 4 && s <= 9) || s == 13; }

}  // namespace

// engine_ is declared before controller_, so it is set (falling back to the system engine) before
// the controller is given *engine_.
CliPhone::CliPhone(CliPhoneServices services, std::unique_ptr<netphone::NetphoneEngine> engine)
    : services_(std::move(services)),
      engine_(engine ? std::move(engine) : netphone::makeSystemNetphoneEngine()),
      controller_(netphone::CallControllerServices{*engine_, services_.ui, &services_.store, services_.ownLine,
                                                   [] { return true; }, services_.conversationOpen}) {
    timer_ = services_.loop.startTimer(kPollInterval, true, [this] { poll(); });
}

CliPhone::~CliPhone() { services_.loop.stopTimer(timer_); }

void CliPhone::login(const std::string& name, const std::string& password, const std::string& dottedAddress) {
    controller_.login(name, password, dottedAddress);
}

void CliPhone::logout() { controller_.logout(); }

void CliPhone::poll() {
    // When the guard cannot be taken the whole round is skipped; the next tick tries again.
    if (!controller_.takeGuard()) return;
    const int state = controller_.state();
    const int reason = controller_.reason();
    controller_.setIndicators(state);
    if (state != 0) controller_.mainThreadProcess();
    // lastState_ and lastReason_ start at -1, so the first poll always emits an event, even for
    // state 0.
    if (state != lastState_ || reason != lastReason_) {
        // In state 11 the reported number is the incoming caller's; otherwise the controller's own
        // number.
        const std::string number = state == 11 ? controller_.incomingNumber() : controller_.number();
        services_.out.emit("call-state",
                           {{"state", std::to_string(state)}, {"reason", std::to_string(reason)}, {"number", number}});
        lastState_ = state;
        lastReason_ = reason;
    }
    controller_.releaseGuard();
    // Hang-up of an ended call comes only after the guard is released.
    if (endedState(state)) controller_.hangup();
}

void CliPhone::addCommands(CommandTable& table) {
    EventOutput& out = services_.out;
    table.add("dial", "dial NUMBER", [this, &out](const std::string& number) {
        // Dialling is refused unless the state is 0.
        if (controller_.state() != 0) {
            out.emit("error", {{"text", "a call is in progress: hang up first"}});
            return;
        }
        if (number.empty() || !controller_.dial(number)) out.emit("error", {{"text", "not dialled: " + number}});
    });
    table.add("phone-answer", "phone-answer", [this, &out](const std::string&) {
        // Answering means dialling the incoming number, and is allowed only in state 11.
        if (controller_.state() != 11 || !controller_.dial(controller_.incomingNumber()))
            out.emit("error", {{"text", "no incoming call to answer"}});
    });
    table.add("hangup", "hangup", [this, &out](const std::string&) {
        if (controller_.state() == 0) {
            out.emit("error", {{"text", "no call to hang up"}});
            return;
        }
        controller_.hangup();
    });
    table.add("phone-key", "phone-key 0-9|*|#", [this, &out](const std::string& key) {
        // The key must be exactly one character, and a nonzero result from the engine counts as
        // failure.
        if (key.size() != 1 || engine_->dialKey(key[0]) != 0)
            out.emit("error", {{"text", "no touch tone sent: " + key}});
    });
}

}  // namespace orvane::cli
