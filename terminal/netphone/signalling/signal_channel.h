#pragma once
// Gateway blocks over the file service: each block is a small memory file. Identical blocks get
// the same file id, so finished transfers are cleared on both sides to let the next one through.

#include <functional>
#include <string>

#include "terminal/netphone/signalling/gateway_blocks.h"
#include "qlterminal/ql_file.h"

namespace qlterminal::netphone {

// What SendBlock does once the block is offered.
enum class AfterSend {
    Return,        // returns at once
    WaitThenStop,  // waits up to a second for the transfer to finish, then stops it
    Wait,          // waits up to a few seconds, so that the next block cannot overtake this one
};

// Sends `block` to `receiver` as a memory file. 0, or the file service's refusal.
int SendBlock(UdpInstance* in, const Bytes& block, const std::string& receiver, AfterSend after);

// Takes one file event. Received memory files of at most 64 KiB go to `onBlock` with their
// sender; offers of disk files are refused; finished or failed transfers are stopped and
// cleared. False when no event was queued.
bool TakeSignalEvent(UdpInstance* in, const std::function<void(const std::string& sender, const Bytes& data)>& onBlock);

}  // namespace qlterminal::netphone
