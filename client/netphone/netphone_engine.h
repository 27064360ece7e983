#pragma once
// The net-phone engine as the client sees it: the QL_Netphone_* calls of the terminal library
// over the shared NetphoneContext. Every call returns 0 on success and non-zero on refusal.
// QlNetphoneEngine calls the library; UnavailableNetphoneEngine refuses calls; FakeNetphoneEngine
// (tests) moves the state as a script says.

#include <memory>

#include "client/netphone/netphone_context.h"

namespace netphone {

class NetphoneEngine {
public:
    virtual ~NetphoneEngine() = default;
    virtual int init(NetphoneContext* context) = 0;
    virtual int free() = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int call() = 0;
    virtual int acceptCall() = 0;
    virtual int hangup() = 0;
    virtual int dialKey(char key) = 0;
    // Starts requested media streams; runs on the user-interface thread.
    virtual int mainThreadProcess() = 0;
    // The context as the engine's threads last wrote it. An engine whose threads write the record
    // copies it under their lock; one without threads hands back the caller's own record.
    virtual NetphoneContext read(const NetphoneContext& own) const { return own; }
};

// Stands in where no engine may run (tests of other windows): calls fail, nothing else happens.
class UnavailableNetphoneEngine : public NetphoneEngine {
public:
    int init(NetphoneContext*) override { return 0; }
    int free() override { return 0; }
    int start() override { return 0; }
    int stop() override { return 0; }
    int call() override { return -1; }
    int acceptCall() override { return -1; }
    int hangup() override { return -1; }
    int dialKey(char) override { return -1; }
    int mainThreadProcess() override { return 0; }
};

// The engine of libQLTerminal. It makes its own transport instance (NVX_UDP_Init) at the first
// start and signs in to the service host at the message server's address, port 8899; stopping it
// returns within a second, a sign-in in progress included.
std::unique_ptr<NetphoneEngine> makeSystemNetphoneEngine();

}  // namespace netphone
