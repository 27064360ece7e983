// The engine of libQLTerminal: each call goes to its QL_Netphone_* export. The templates adapt to
// the exports' exact parameter types as the library's header declares them.
#include "QLTerminal.h"
#include "netphone_engine.h"

namespace netphone {
namespace {

template <class R, class P>
int callWithContext(R (*fn)(P), NetphoneContext* context) {
    return static_cast<int>(fn(reinterpret_cast<P>(context)));
}

template <class R, class P>
int callWithKey(R (*fn)(P), char key) {
    return static_cast<int>(fn(static_cast<P>(key)));
}

class QlNetphoneEngine : public NetphoneEngine {
public:
    int init(NetphoneContext* context) override { return callWithContext(&QL_Netphone_Init, context); }
    int free() override { return static_cast<int>(QL_Netphone_Free()); }
    int start() override { return static_cast<int>(QL_Netphone_Start()); }
    int stop() override { return static_cast<int>(QL_Netphone_Stop()); }
    int call() override { return static_cast<int>(QL_Netphone_Call()); }
    int acceptCall() override { return static_cast<int>(QL_Netphone_AcceptCall()); }
    int hangup() override { return static_cast<int>(QL_Netphone_Hangup()); }
    int dialKey(char key) override { return callWithKey(&QL_Netphone_DialKey, key); }
    int mainThreadProcess() override { return static_cast<int>(QL_MainThreadProcess()); }
};

}  // namespace

std::unique_ptr<NetphoneEngine> makeSystemNetphoneEngine() { return std::make_unique<QlNetphoneEngine>(); }

}  // namespace netphone
