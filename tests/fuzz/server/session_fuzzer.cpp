// Feeds arbitrary bytes to the message server's session frame handling: the stream is cut into
// frames as a session reads it and handed to the hub, either before login or as a logged-in user
// (first input byte), with a second logged-in user to receive whatever gets relayed. The two
// logged-in users persist across inputs, as long-lived sessions do.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "services/lumafon-server/frame_reader.h"
#include "tests/fuzz/server/hub_world.h"

using namespace lumafon::server;
using namespace lumafon::server::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    // Two users stay logged in across inputs; a fresh connection serves inputs before login.
    static auto user = std::make_shared<SinkPeer>();
    static auto friendPeer = std::make_shared<SinkPeer>();
    if (size == 0) return 0;
    for (auto* p : {&user, &friendPeer}) {
        if (!(*p)->state.loggedIn || (*p)->closed || (*p)->state.replaced) {
            world.hub->disconnected(*p);
            *p = std::make_shared<SinkPeer>();
            world.login(*p, p == &user ? "10001" : "10002");
        }
    }
    auto me = (data[0] & 1) ? user : std::make_shared<SinkPeer>();
    if (me != user) world.hub->connected(me);

    std::size_t at = 1;
    if (data[0] & 2) {
        // Well-formed frames around fuzzed payloads: chunks of a length byte and that many bytes,
        // so the fuzzer reaches the command handlers without having to find checksums.
        while (at < size) {
            std::size_t n = std::min<std::size_t>(data[at] * 32u + 1u, size - at - 1);
            if (n == 0) break;
            world.hub->handleFrame(me, BuildFrame(std::span(data + at + 1, n)));
            at += 1 + n;
        }
    }
    SessionFrameReader reader;
    while (!me->closed && size - at >= kFrameHeaderSize) {
        auto rest = SessionFrameReader::bytesAfterHeader(data + at);
        if (!rest) break;  // the session closes here
        if (size - at - kFrameHeaderSize < *rest) break;
        std::span<const std::uint8_t> frame(data + at, kFrameHeaderSize + *rest);
        at += frame.size();
        auto verdict = reader.check(frame);
        if (verdict == SessionFrameReader::Verdict::Close) break;
        if (verdict == SessionFrameReader::Verdict::Handle) world.hub->handleFrame(me, frame);
    }
    // Anything else the input may hold goes through the UDP register path.
    if (size - at > 0) world.hub->answerUdpRegister(std::span(data + at, size - at), "127.0.0.1", 4000);
    if (me != user) world.hub->disconnected(me);
    return 0;
}
