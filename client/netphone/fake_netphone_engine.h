#pragma once
// A net-phone engine for tests and demonstrations: it records the calls made, answers each with a
// chosen result, and moves the context's state and reason as the engine would (call → 1, accept →
// 12, hang up → 0) or as the test sets them (an incoming call, a far-side hang-up).

#include <string>
#include <vector>

#include "client/netphone/netphone_engine.h"

namespace netphone {

class FakeNetphoneEngine : public NetphoneEngine {
public:
    int init(NetphoneContext* context) override {
        context_ = context;
        *context_ = NetphoneContext{};
        return record("init");
    }
    int free() override { return record("free"); }
    int start() override { return record("start"); }
    int stop() override { return record("stop"); }
    int call() override {
        if (record("call:" + fieldText(context_->number)) == 0) set(1, 0);
        return callResult;
    }
    int acceptCall() override {
        if (record("accept") == 0) set(12, 0);
        return acceptResult;
    }
    int hangup() override {
        record("hangup");
        if (hangupResult == 0) set(0, 0);
        return hangupResult;
    }
    int dialKey(char key) override { return record(std::string("key:") + key); }
    int mainThreadProcess() override {
        ++processCalls;
        return 0;
    }

    // What the engine's threads would do.
    void set(int state, int reason) {
        context_->callState = static_cast<std::uint8_t>(state);
        context_->reason = reason;
    }
    void ring(const std::string& number) {
        setField(context_->number, number);
        set(11, 0);
    }
    int state() const { return context_->callState; }
    NetphoneContext* context() const { return context_; }

    std::vector<std::string> calls;
    int callResult = 0, acceptResult = 0, hangupResult = 0;
    int processCalls = 0;

private:
    int record(std::string what) {
        calls.push_back(std::move(what));
        return calls.back().starts_with("call:") ? callResult : calls.back() == "accept" ? acceptResult : 0;
    }
    NetphoneContext* context_ = nullptr;
};

}  // namespace netphone
