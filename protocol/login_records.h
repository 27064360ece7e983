#pragma once
// Records of the login exchange: the challenge, the login request and the refusal.

#include <cstdint>
#include <string>

#include "protocol/record_codec.h"

namespace orvane {

// CMD_LOGIN_CHALLENGE from the server: the challenge as a text[20].
struct LoginChallenge {
    std::string challenge;

    static constexpr std::size_t kSize = 21;
    void encode(wire::Writer& w) const { w.text(challenge, 20); }
    static LoginChallenge decode(wire::Reader& r) { return {r.text(20)}; }
};

// CMD_LOGIN: the client's login request.
struct LoginRequest {
    static constexpr std::uint32_t kProtocolValue = 40000;

    std::string userNumber;     // text[20]
    std::string digest;         // text[20] holding the 16 raw bytes of MD5(password + challenge)
    std::string presence;       // text[20]
    std::string localIp;        // text[15]
    std::uint32_t localPort = 0;
    std::string machineId;      // text[30]
    char audio = '0';
    char video = '0';
    std::uint32_t protocolValue = kProtocolValue;
    std::string serverToken;    // text[50]: hex of the cipher of the server host under MESSAGE_KEY

    static constexpr std::size_t kSize = 171;
    void encode(wire::Writer& w) const;
    static LoginRequest decode(wire::Reader& r);
};
static_assert(LoginRequest::kSize + 1 == 172);

// CMD_LOGIN_RESULT: result 0 = refused, with the reason as a text[80].
struct LoginResult {
    std::uint8_t result = 0;
    std::string reason;

    static constexpr std::size_t kSize = 82;
    void encode(wire::Writer& w) const { w.u8(result).text(reason, 80); }
    static LoginResult decode(wire::Reader& r) {
        LoginResult v;
        v.result = r.u8();
        v.reason = r.text(80);
        return v;
    }
};
static_assert(LoginResult::kSize + 1 == 83);

}  // namespace orvane
