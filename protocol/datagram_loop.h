#pragma once
// The frames of one UDP datagram: each well-formed frame's payload, in order, goes to the handler
// when the catalogue accepts it for datagrams; an unaccepted payload is skipped and the loop goes
// on. The first frame that fails the check ends the datagram; its rest is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace orvane {

// Return false to stop handling the rest of the datagram.
using DatagramPayloadHandler = std::function<bool(std::span<const std::uint8_t> payload)>;

// Returns the number of payloads handed to the handler.
std::size_t ProcessDatagram(std::span<const std::uint8_t> datagram, const DatagramPayloadHandler& handle);

}  // namespace orvane
