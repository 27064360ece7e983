#pragma once
// Wire forms of the session records shared by terminals and the service host: `TerminalInfo`
// (numbers big-endian on the wire), `LoginRequest`, the begin payload and the login digest.

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/transport/packet_format.h"
#include "qlterminal/nvx_udp.h"

namespace qlterminal {

inline constexpr std::size_t kTerminalInfoSize = 236;
inline constexpr std::size_t kBeginPayloadSize = 64;
inline constexpr std::size_t kNamePayloadSize = 64;

namespace info {
inline constexpr std::size_t PublicPort = 64, LanPort = 98, LinkType = 100, ValueA = 152, ValueB = 188,
                             ValueC = 224;
}

TerminalInfo InfoFromWire(const std::uint8_t* wire);
void InfoToWire(const TerminalInfo& in, std::uint8_t* wire);
Bytes InfoListPayload(const TerminalInfo* infos, std::size_t count);

// `LoginRequest`, the payload of COMMAND_CONNECT_LOGIN.
namespace login {
inline constexpr std::size_t Size = 284, Name = 0, Digest = 32, LocalAddress = 114, LocalPort = 146, Role = 148,
                             Extra = 200;
}

struct LoginRequest {
    std::string name;
    Key16 digest{};
    std::string localAddress;
    std::uint16_t localPort = 0;
    std::int32_t role = 0, extra = 0;
};
Bytes LoginPayload(const LoginRequest& request);
bool ParseLogin(const std::uint8_t* payload, std::size_t size, LoginRequest& out);

// MD5 of the concatenated parts.
Key16 Md5Of(std::initializer_list<std::string_view> parts);
inline std::string_view KeyText(const Key16& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// Payload of a begin or a name request: name (text 32) and optionally a second text 32.
Bytes NamePayload(std::string_view first, std::string_view second = {}, std::size_t size = kNamePayloadSize);
std::string FixedText(const std::uint8_t* p, std::size_t width);

}  // namespace qlterminal
