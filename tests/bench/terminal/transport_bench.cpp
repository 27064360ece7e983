/*
 * Keeps a registry of named transport factories and measures one connected ReliablePair for one
 * payload size. Registrar objects fill the shared list, with the baseline at the front. measure
 * runs a windowed throughput phase and then a ping-pong latency phase on the same pair. Every
 * payload carries its sequence number, so each received datagram is checked for order and size.
 * The first refused send, time-out or mismatch stops the run and returns Figures with ok false and
 * error set.
 */
#include "transport_bench.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace bench {

// The list is a function-local static, so Registrar objects built during static initialisation in
// any source find it already constructed.
std::vector<Entry>& transports() {
    static std::vector<Entry> list;
    return list;
}

Registrar::Registrar(std::string name, Factory factory, bool baseline) {
    auto& list = transports();
    Entry entry{std::move(name), std::move(factory)};
    // The main program treats index 0 as the baseline. A later baseline registration pushes an
    // earlier one back to index 1.
    if (baseline) list.insert(list.begin(), std::move(entry));
    else list.push_back(std::move(entry));
}

namespace {

using Clock = std::chrono::steady_clock;

// Payloads carry their sequence number in the first four bytes, so that loss or reordering of a
// "reliable" transport shows up as an error rather than as a fast figure.
std::vector<std::uint8_t> payloadFor(std::uint32_t sequence, std::size_t size) {
    // Sizes below 4 grow to 4 so the sequence fits. The fill byte is sequence * 7 truncated to 8
    // bits: sequence 40 gives 280, stored as 24.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 4), static_cast<std::uint8_t>(sequence * 7));
    std::memcpy(bytes.data(), &sequence, 4);
    return bytes;
}

std::uint32_t sequenceOf(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t s = 0;
    // A vector shorter than four bytes reads as sequence 0.
    if (bytes.size() >= 4) std::memcpy(&s, bytes.data(), 4);
    return s;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The index is truncated, not rounded. With 2000 values and p 0.99 it is 1979 (from 1979.01).
    // With 4 values and p 0.5 it is 1, the lower of the two middle values.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

}  // namespace

Figures measure(ReliablePair& pair, std::size_t payload, const Settings& settings) {
    Figures f;
    std::vector<std::uint8_t> in;

    // Throughput: A keeps `window` datagrams in flight towards B.
    std::uint32_t next = 0, expected = 0;
    const auto start = Clock::now();
    while (expected < settings.throughputPackets) {
        // next is never below expected, so the unsigned difference counts datagrams sent but not
        // yet received by B. At most `window` are outstanding before the loop waits.
        while (next < settings.throughputPackets && next - expected < settings.window) {
            const auto bytes = payloadFor(next, payload);
            if (!pair.send(Side::A, bytes.data(), bytes.size())) {
                f.error = "send refused at packet " + std::to_string(next);
                return f;
            }
            ++next;
        }
        if (!pair.receive(Side::B, in, settings.receiveTimeout)) {
            f.error = "timed out waiting for packet " + std::to_string(expected);
            return f;
        }
        // Both order and exact size must match, so a short or reordered datagram fails the run
        // instead of counting as delivered.
        if (sequenceOf(in) != expected || in.size() != std::max<std::size_t>(payload, 4)) {
            f.error = "packet " + std::to_string(expected) + " arrived as " + std::to_string(sequenceOf(in)) +
                      " with " + std::to_string(in.size()) + " bytes";
            return f;
        }
        ++expected;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.sent = next;
    f.delivered = expected;
    f.packetsPerSecond = static_cast<double>(expected) / seconds;

    // Latency: ping from A, B answers, A times the round trip.
    std::vector<double> rtts;
    rtts.reserve(settings.latencyRounds);
    // One extra round per 20 measured rounds, all left unrecorded: 2000 rounds add 100. Fewer than
    // 20 rounds add none.
    const std::size_t warmUp = settings.latencyRounds / 20;
    for (std::uint32_t round = 0; round < settings.latencyRounds + warmUp; ++round) {
        const auto bytes = payloadFor(round, payload);
        const auto sentAt = Clock::now();
        // B echoes the bytes it received, and A checks that the echoed sequence is this round's.
        // Evaluation stops at the first failing step.
        if (!pair.send(Side::A, bytes.data(), bytes.size()) || !pair.receive(Side::B, in, settings.receiveTimeout) ||
            !pair.send(Side::B, in.data(), in.size()) || !pair.receive(Side::A, in, settings.receiveTimeout) ||
            sequenceOf(in) != round) {
            f.error = "ping-pong failed at round " + std::to_string(round);
            return f;
        }
        if (round >= warmUp) rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt).count());
    }
    f.rttMedianUs = percentile(rtts, 0.5);
    f.rttP99Us = percentile(rtts, 0.99);
    f.ok = true;
    return f;
}

}  // namespace bench
