#pragma once
// The machine id sent at login: the hardware address of the first network interface that is not
// a loopback, as the upper-case hexadecimal of its first four bytes read as a little-endian 32-bit
// number followed by that of its last two bytes read as a little-endian 16-bit number, each without
// leading zeros. Empty when there is no such interface.

#include <array>
#include <cstdint>
#include <string>

namespace platform {

std::string machineIdFromAddress(const std::array<std::uint8_t, 6>& address);
std::string machineId();

}  // namespace platform
