#pragma once
// NetphoneContext: the 381-byte record of libQLTerminal's public header that the client owns for the
// whole run and shares with the library's net-phone engine. The engine's threads write the state and
// reason; the client fills names, number, devices and video windows. Texts are single-byte and
// NUL-terminated.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qlterminal/ql_netphone.h"

namespace netphone {

// The library's record, under the name the client's net-phone code uses.
using NetphoneContext = ::NetphoneContext;

// Copies text into a fixed field, cut to leave room for the terminator; the rest is zeroed.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// The text of a fixed field up to its terminator, never past its end.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace netphone
