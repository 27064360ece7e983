/*
 * Scans upward from `first` for an IPv4 UDP port that binds now, probing each with a fresh socket
 * that is closed at once; 0 means none was found or no socket could be made.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "terminal/netphone/media_streams.h"

namespace qlterminal::netphone {

std::uint16_t FreeUdpPort(std::uint16_t first) {
    // The counter is unsigned rather than 16-bit so that it can pass 65535 and end the loop
    // instead of wrapping to 0.
    for (unsigned port = first; port <= 65535; ++port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (bound) return static_cast<std::uint16_t>(port);
    }
    return 0;
}

}  // namespace qlterminal::netphone
