/*
 * Tests ProcessDatagram, which walks the back-to-back frames of one datagram and checks each one.
 * Each payload the datagram link accepts goes to a handler, and the function returns how many
 * payloads it handed on. A frame that fails its check ends the walk, while a refused payload is
 * skipped and the walk goes on. A handler returning false stops the walk early.
 */
#include "protocol/datagram_loop.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/command_catalogue.h"
#include "protocol/frame.h"

using namespace orvane;

namespace {

// CMD_UDP_KEEPALIVE carries no data; a typing notice carries a marker and its end mark.
std::vector<std::uint8_t> keepAlive() { return BuildFrame(std::vector<std::uint8_t>{CMD_UDP_KEEPALIVE}); }

// Byte 1 carries the marker that markers() reads back, and the end mark fills payload bytes 78 to
// 81, the last four of 82.
std::vector<std::uint8_t> typing(std::uint8_t marker) {
    std::vector<std::uint8_t> p(82, 0);
    p[0] = CMD_TYPING;
    p[1] = marker;
    std::uint32_t mark = RECORD_END_MARK;
    std::memcpy(p.data() + 1 + 77, &mark, 4);
    return BuildFrame(p);
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> frames) {
    std::vector<std::uint8_t> all;
    for (auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// Returns the marker of each typing payload the handler sees, and -1 for any other payload.
std::vector<int> markers(const std::vector<std::uint8_t>& datagram) {
    std::vector<int> seen;
    ProcessDatagram(datagram, [&](std::span<const std::uint8_t> p) {
        seen.push_back(p[0] == CMD_TYPING ? p[1] : -1);
        return true;
    });
    return seen;
}

}  // namespace

TEST(DatagramLoop, FramesAreHandledInOrderUntilOneFails) {
    auto damaged = typing(2);
    damaged[3] ^= 0x40;  // wrong payload sum
    auto noEndMark = typing(9);
    noEndMark[8 + 1 + 77] = 0;
    // Zeroing one mark byte and rebuilding from the payload, without the eight header bytes and
    // two trailer bytes, gives a frame that passes its check but whose payload lacks the end mark.
    noEndMark = BuildFrame(std::vector<std::uint8_t>(noEndMark.begin() + 8, noEndMark.end() - 2));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        std::vector<int> expected;
    } cases[] = {
        {"three frames back to back", join({typing(1), typing(2), typing(3)}), {1, 2, 3}},
        {"damaged second frame", join({typing(1), damaged, typing(3)}), {1}},
        {"trailing garbage", join({typing(1), {0xF0, 0xFE, 0x00}}), {1}},
        {"unaccepted payload is skipped", join({typing(1), noEndMark, keepAlive(), typing(4)}), {1, -1, 4}},
        {"server-only command is skipped", join({BuildFrame(std::vector<std::uint8_t>(172, CMD_LOGIN)), typing(5)}), {5}},
        {"empty datagram", {}, {}},
    };
    // A damaged frame or trailing bytes end the walk, whereas a refused payload or a server-only
    // command is skipped and later frames still reach the handler.
    for (auto& c : cases) EXPECT_EQ(markers(c.datagram), c.expected) << c.name;
}

TEST(DatagramLoop, HandlerCanEndTheDatagramEarly) {
    int calls = 0;
    auto n = ProcessDatagram(join({typing(1), typing(2)}), [&](auto) {
        ++calls;
        return false;
    });
    // The count includes the call that returned false.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(calls, 1);
}

TEST(DatagramLoop, AudioDataFollowsItsCountInDatagrams) {
    std::vector<std::uint8_t> audio(1040, 0);
    audio[0] = CMD_AUDIO_DATA;
    std::uint32_t count = 1023;
    std::memcpy(audio.data() + 1 + 12, &count, 4);
    // The one accepted audio payload is counted; with the count raised to 1024 the payload is
    // refused and the result drops to 0.
    EXPECT_EQ(ProcessDatagram(BuildFrame(audio), [](auto) { return true; }), 1u);
    EXPECT_FALSE(AcceptsPayload(Link::ToClient, audio.data(), audio.size()));
    count = 1024;
    std::memcpy(audio.data() + 1 + 12, &count, 4);
    EXPECT_EQ(ProcessDatagram(BuildFrame(audio), [](auto) { return true; }), 0u);
}
