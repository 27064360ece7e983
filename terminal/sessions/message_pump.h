#pragma once
// Keeps a caller's event loop running while an exported call waits for the network: the caller
// registers a pump (for example one that runs platform::MainLoop::pump()) and blocking calls made
// on the registering thread call it between their waiting steps.

#include "qlterminal/nvx_udp.h"

namespace qlterminal {

void SetMessagePump(NVX_UDP_MessagePump pump, void* context);

// Calls the registered pump when the calling thread registered it; otherwise does nothing.
void PumpMessages();

}  // namespace qlterminal
