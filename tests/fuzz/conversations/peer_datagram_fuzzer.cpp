// One datagram of arbitrary bytes into a peer link's datagram handler, from the server's address
// and from elsewhere: malformed payloads are dropped, nothing is read past the datagram.
#include <cstdint>

#include "client/core/peer_link.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static PeerLinkContext* context = [] {
        auto* c = new PeerLinkContext;
        c->ownId = [] { return 7; };
        c->serverIp = "127.0.0.1";
        c->serverPort = 9;  // discard: registrations go nowhere
        c->localIp = [] { return std::string("127.0.0.1"); };
        c->sendOnServer = [](std::span<const std::uint8_t>) { return true; };
        c->probeWaitMs = 0;
        return c;
    }();
    static TMySocket* link = new TMySocket(8, true, *context);
    link->handleDatagram({data, size}, "127.0.0.1", 9);
    link->handleDatagram({data, size}, "10.1.2.3", 6000);
    return 0;
}
