#pragma once
// Helpers shared by the wire records: every record type R has
//   static constexpr std::size_t kSize;          bytes of the record on the wire
//   void encode(wire::Writer&) const;            writes exactly kSize bytes
//   static R decode(wire::Reader&);              reads exactly kSize bytes; the reader fails on bad input
// Records that carry bytes only their sender understands keep the whole block they were decoded
// from in `raw` and write it back underneath their named fields, so those bytes travel unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wire.h"

namespace orvane {

// A code byte followed by the record.
template <class R>
std::vector<std::uint8_t> EncodePayload(std::uint8_t code, const R& record) {
    wire::Writer w;
    w.u8(code);
    record.encode(w);
    return w.take();
}

// The record from the data of a payload (the bytes after the code byte); none when the data is
// short or a field is malformed. Bytes after the record are ignored.
template <class R>
std::optional<R> DecodeData(std::span<const std::uint8_t> data) {
    wire::Reader r(data);
    R record = R::decode(r);
    if (!r.ok()) return std::nullopt;
    return record;
}

// The record from a whole payload, code byte first.
template <class R>
std::optional<R> DecodePayload(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    return DecodeData<R>(payload.subspan(1));
}

// The raw block under a record's named fields.
template <std::size_t N>
using RawRecord = std::array<std::uint8_t, N>;

// Reads the N raw bytes at the reader's position without moving it; returns the start offset.
template <std::size_t N>
std::size_t PeekRaw(wire::Reader& r, RawRecord<N>& raw) {
    std::size_t base = r.offset();
    r.bytes(raw.data(), N);
    r.seek(base);
    return base;
}

// Writes the raw block and returns its start offset, leaving the writer at that start.
template <std::size_t N>
std::size_t PutRaw(wire::Writer& w, const RawRecord<N>& raw) {
    std::size_t base = w.offset();
    w.bytes(raw.data(), N);
    w.seek(base);
    return base;
}

// An IPv4 endpoint as the peer records carry it: IP text[15] then a 32-bit port.
struct Endpoint {
    std::string ip;
    std::uint32_t port = 0;

    static constexpr std::size_t kSize = 16 + 4;
    void encode(wire::Writer& w) const { w.text(ip, 15).u32(port); }
    static Endpoint decode(wire::Reader& r) {
        Endpoint e;
        e.ip = r.text(15);
        e.port = r.u32();
        return e;
    }
    bool known() const { return !ip.empty() && port != 0; }
    bool operator==(const Endpoint&) const = default;
};

}  // namespace orvane
