// How lumafon-server cuts a client's TCP stream into frames. The input is the stream; its last
// bytes choose how it arrives (read sizes from 1 byte up), since a peer or the network may split
// it anywhere. However it is split, the frames handed on must be exactly those a single read of
// the whole stream gives, the connection must close at the same point, and an idle session must
// be left with a small buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "services/lumafon-server/frame_reader.h"

using namespace lumafon::server;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Result {
    std::vector<std::vector<std::uint8_t>> frames;
    SessionStreamBuffer::Outcome outcome = SessionStreamBuffer::Outcome::Continue;
    std::size_t waiting = 0;
};

// Feeds `stream` in reads whose sizes come from `sizes` (cycled); 0 means "as much as fits".
Result feed(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> sizes) {
    Result out;
    SessionStreamBuffer buffer;
    std::size_t at = 0, turn = 0;
    while (at < stream.size()) {
        auto space = buffer.space();
        require(!space.empty());
        std::size_t n = std::min(space.size(), stream.size() - at);
        if (!sizes.empty() && sizes[turn++ % sizes.size()] != 0) n = std::min<std::size_t>(n, sizes[(turn - 1) % sizes.size()]);
        std::memcpy(space.data(), stream.data() + at, n);
        at += n;
        out.outcome = buffer.take(n, [&](std::span<const std::uint8_t> frame) {
            require(frame.size() <= orvane::kFrameBufferSize);
            out.frames.emplace_back(frame.begin(), frame.end());
        });
        if (out.outcome != SessionStreamBuffer::Outcome::Continue) return out;
    }
    out.waiting = buffer.waiting();
    if (out.waiting == 0) require(buffer.capacity() <= SessionStreamBuffer::kIdleSize);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t sizeCount = data[size - 1] % 8;
    if (size - 1 < sizeCount) return 0;
    const std::span<const std::uint8_t> stream(data, size - 1 - sizeCount);
    const std::span<const std::uint8_t> sizes(data + size - 1 - sizeCount, sizeCount);

    // One byte at a time is the slowest a peer can go; everything at once the fastest.
    const Result whole = feed(stream, {});
    const std::uint8_t one[] = {1};
    for (const Result& split : {feed(stream, sizes), feed(stream, one)}) {
        require(split.frames == whole.frames);
        require(split.outcome == whole.outcome);
        if (whole.outcome == SessionStreamBuffer::Outcome::Continue) require(split.waiting == whole.waiting);
    }
    return 0;
}
