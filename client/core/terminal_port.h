#pragma once
// The client's calls into the terminal library at start and exit: the transport instance, the
// net-phone engine and the four audio codec instances. Handles belong to the library and go back
// to its destroy calls. The null port stands in until the library provides these services.

#include <cstdint>

namespace orvane {

class TerminalPort {
public:
    using Handle = std::uintptr_t;  // 0 = none

    virtual ~TerminalPort() = default;

    // NVX_UDP_Init: the client's transport instance.
    virtual Handle udpInit() = 0;
    // NVX_UDP_Destroy.
    virtual void udpDestroy(Handle handle) = 0;
    // QL_Netphone_Init with the net-phone record the client owns for the whole run; QL_Netphone_Free.
    virtual void netphoneInit() = 0;
    virtual void netphoneFree() = 0;
    // G.729a encoder and decoder, echo canceller and denoiser.
    virtual void createCodecs() = 0;
    virtual void destroyCodecs() = 0;
};

class NullTerminalPort : public TerminalPort {
public:
    Handle udpInit() override { return 0; }
    void udpDestroy(Handle) override {}
    void netphoneInit() override {}
    void netphoneFree() override {}
    void createCodecs() override {}
    void destroyCodecs() override {}
};

}  // namespace orvane
