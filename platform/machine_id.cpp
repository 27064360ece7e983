/*
 * Derives the login machine id from the first non-loopback interface's hardware address, in the
 * format the header describes.
 */
#include "platform/machine_id.h"

#include <cstdio>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

namespace platform {

std::string machineIdFromAddress(const std::array<std::uint8_t, 6>& a) {
    std::uint32_t low = static_cast<std::uint32_t>(a[0]) | (static_cast<std::uint32_t>(a[1]) << 8) |
                        (static_cast<std::uint32_t>(a[2]) << 16) | (static_cast<std::uint32_t>(a[3]) << 24);
    unsigned high = static_cast<unsigned>(a[4] | (a[5] << 8));
    char text[24];
    // Bytes 00 1A 2B 3C 4D 5E give low 0x3C2B1A00 and high 0x5E4D, so "3C2B1A005E4D".
    std::snprintf(text, sizeof text, "%X%X", low, high);
    return text;
}

std::string machineId() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string id;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // Only link-layer (AF_PACKET) entries carry a hardware address; the first usable one in
        // getifaddrs order is taken.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
        if (it->ifa_flags & IFF_LOOPBACK) continue;
        auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
        // Skips addresses shorter than six bytes.
        if (ll->sll_halen < 6) continue;
        std::array<std::uint8_t, 6> address{};
        for (int i = 0; i < 6; ++i) address[i] = ll->sll_addr[i];
        id = machineIdFromAddress(address);
        break;
    }
    ::freeifaddrs(list);
    return id;
}

}  // namespace platform
