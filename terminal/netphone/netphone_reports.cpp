// Call records and channel status for the service host.

#include <algorithm>
#include <cstring>

#include "terminal/sessions/udp_instance.h"
#include "qlterminal/ql_netphone.h"

using namespace qlterminal;

namespace {

constexpr std::size_t kCallRecordSize = 174;
constexpr std::size_t kCallRecordNumbers[] = {64, 68, 162, 166, 170};  // 32-bit fields sent big-endian

std::int32_t sendToHost(UdpInstance* h, std::uint16_t command, const Bytes& payload) {
    if (!h) return -1;
    try {
        Instance& in = *FromHandle(h);
        in.SendToTerminal(in.ownName(), command, payload, nullptr, true);
        return 0;
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

QL_API std::int32_t NVX_UDP_ReportCDR(UdpInstance* h, const std::uint8_t* record) {
    if (!h || !record) return -1;
    Bytes payload(record, record + kCallRecordSize);
    for (std::size_t at : kCallRecordNumbers) {
        std::uint32_t v;
        std::memcpy(&v, &payload[at], 4);
        putBE32(&payload[at], v);
    }
    return sendToHost(h, COMMAND_REPORT_CDR, payload);
}

QL_API std::int32_t NVX_UDP_ReportChannelStatus(UdpInstance* h, std::int32_t value1, std::int32_t value2) {
    if (!h) return -1;
    Bytes payload(40, 0);
    const std::string own = FromHandle(h)->ownName();
    std::memcpy(payload.data(), own.data(), std::min<std::size_t>(own.size(), 31));
    putBE32(&payload[32], static_cast<std::uint32_t>(value1));
    putBE32(&payload[36], static_cast<std::uint32_t>(value2));
    return sendToHost(h, COMMAND_REPORT_CHANNEL_STATUS, payload);
}

}  // extern "C"
