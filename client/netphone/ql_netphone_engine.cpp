// The engine of libQLTerminal: each call goes to its QL_Netphone_* export over the library's own
// context record.
#include <cstddef>

#include "QLTerminal.h"
#include "netphone_engine.h"

namespace netphone {
namespace {

class QlNetphoneEngine : public NetphoneEngine {
public:
    ~QlNetphoneEngine() override { releaseInstance(); }

    int init(NetphoneContext* context) override { return QL_Netphone_Init(context); }
    int free() override {
        const int result = QL_Netphone_Free();
        releaseInstance();
        return result;
    }
    int start() override {
        if (!instance_) instance_ = NVX_UDP_Init(0);
        if (!instance_ || QL_Netphone_SetInstance(instance_) != 0) return -1;
        return QL_Netphone_Start();
    }
    // Stopping shuts the engine's terminal down; the next start signs in on a fresh instance.
    int stop() override {
        const int result = QL_Netphone_Stop();
        releaseInstance();
        return result;
    }
    int call() override { return QL_Netphone_Call(); }
    int acceptCall() override { return QL_Netphone_AcceptCall(); }
    int hangup() override { return QL_Netphone_Hangup(); }
    int dialKey(char key) override { return QL_Netphone_DialKey(key); }
    int mainThreadProcess() override { return QL_MainThreadProcess(); }
    // The engine thread writes the call fields under its lock: the copy is taken under it too.
    NetphoneContext read(const NetphoneContext& own) const override {
        NetphoneContext copy{};
        if (QL_Netphone_ReadContext(&copy) != 0) copy = own;  // not registered: no engine thread writes it
        return copy;
    }

private:
    // The engine lets go of the instance before it is destroyed.
    void releaseInstance() {
        if (!instance_) return;
        QL_Netphone_SetInstance(nullptr);
        NVX_UDP_Destroy(instance_);
        instance_ = nullptr;
    }
    UdpInstance* instance_ = nullptr;
};

}  // namespace

std::unique_ptr<NetphoneEngine> makeSystemNetphoneEngine() { return std::make_unique<QlNetphoneEngine>(); }

}  // namespace netphone
