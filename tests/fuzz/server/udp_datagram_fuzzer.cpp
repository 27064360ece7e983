// What reaches lumafon-server's UDP port: datagrams of frames (registers, keep-alives, anything),
// from a logged-in user's address or a stranger's. The frames are walked as the server walks them;
// every payload must lie inside the datagram, and only a register of a user online at the
// datagram's source is answered, with that source as the public endpoint.
//
// The first byte picks how the rest is read: as the raw datagram, as chunks (a length byte and
// that many bytes) each sealed into a frame, or as a register of a logged-in user in front of a
// raw tail.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/peer_records.h"
#include "services/lumafon-server/frame_reader.h"
#include "tests/fuzz/server/hub_world.h"

using namespace lumafon::server;
using namespace lumafon::server::fuzzing;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    static auto user = std::make_shared<SinkPeer>();
    if (size == 0) return 0;
    if (!user->state.loggedIn || user->closed || user->state.replaced) {
        world.hub->disconnected(user);
        user = std::make_shared<SinkPeer>();
        world.login(user, "10001");
    }
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<std::uint8_t> datagram;
    switch (data[0] % 3) {
    case 0: datagram.assign(rest.begin(), rest.end()); break;
    case 1:
        for (std::size_t at = 0; at < rest.size();) {
            const std::size_t n = std::min<std::size_t>(rest[at], rest.size() - at - 1);
            if (n == 0) break;
            auto frame = BuildFrame(rest.subspan(at + 1, n));
            datagram.insert(datagram.end(), frame.begin(), frame.end());
            at += 1 + n;
        }
        break;
    case 2: {
        UdpRegister reg;
        reg.userId = user->state.userId;
        reg.local = Endpoint{"192.168.1.20", 6000};
        datagram = BuildFrame(EncodePayload(CMD_UDP_REGISTER, reg));
        datagram.insert(datagram.end(), rest.begin(), rest.end());
        break;
    }
    }
    const std::string source = (data[0] & 0x80) ? "203.0.113.9" : user->state.address;
    int answers = 0;
    const std::size_t used = ForEachDatagramFrame(datagram, [&](std::span<const std::uint8_t> payload) {
        require(payload.data() >= datagram.data() && payload.data() + payload.size() <= datagram.data() + datagram.size());
        if (payload.empty() || payload[0] != CMD_UDP_REGISTER || answers > 0) return;
        auto answer = world.hub->answerUdpRegister(payload, source, 6123);
        if (!answer) return;
        ++answers;
        require(source == user->state.address);
        require(CheckFrame(answer->data(), static_cast<std::int64_t>(answer->size())));
        auto back = DecodePayload<UdpRegister>(std::span(*answer).subspan(kFrameHeaderSize));
        require(back && back->publicEndpoint.port == 6123);
    });
    require(used <= datagram.size());
    if ((data[0] % 3) == 2 && source == user->state.address) require(answers == 1);
    return 0;
}
