#pragma once
// Gateway blocks over the file service: each block is a small memory file. Identical blocks get
// the same file id, so finished transfers are cleared on both sides to let the next one through.

#include <functional>
#include <string>

#include "gateway_blocks.h"
#include "qlterminal/ql_file.h"

namespace qlterminal::netphone {

// Sends `block` to `receiver`; with `wait`, waits up to a second for it to finish and stops
// it. 0, or the file service's refusal.
int SendBlock(UdpInstance* in, const Bytes& block, const std::string& receiver, bool wait);

// Takes one file event. Received memory files of at most 64 KiB go to `onBlock` with their
// sender; offers of disk files are refused; finished or failed transfers are stopped and
// cleared. False when no event was queued.
bool TakeSignalEvent(UdpInstance* in, const std::function<void(const std::string& sender, const Bytes& data)>& onBlock);

}  // namespace qlterminal::netphone
