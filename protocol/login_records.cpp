/*
 * Writes and reads the login request field by field in one fixed order, each text taking one byte
 * more than its limit: 21 + 21 + 21 + 16 + 4 + 31 + 1 + 1 + 4 + 51 = 171 bytes.
 */
#include "protocol/login_records.h"

namespace orvane {

void LoginRequest::encode(wire::Writer& w) const {
    w.text(userNumber, 20).text(digest, 20).text(presence, 20).text(localIp, 15).u32(localPort);
    w.text(machineId, 30).u8(static_cast<std::uint8_t>(audio)).u8(static_cast<std::uint8_t>(video));
    w.u32(protocolValue).text(serverToken, 50);
}

LoginRequest LoginRequest::decode(wire::Reader& r) {
    LoginRequest v;
    v.userNumber = r.text(20);
    v.digest = r.text(20);
    v.presence = r.text(20);
    v.localIp = r.text(15);
    v.localPort = r.u32();
    v.machineId = r.text(30);
    v.audio = static_cast<char>(r.u8());
    v.video = static_cast<char>(r.u8());
    v.protocolValue = r.u32();
    v.serverToken = r.text(50);
    return v;
}

}  // namespace orvane
