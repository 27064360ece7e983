/*
 * Converts terminal records, login requests and name payloads between structs and their
 * fixed-width big-endian wire layouts, and derives MD5 keys. Text fields are 32-byte slots.
 * Reading copies the slot and forces a terminator. Writing zero-fills the slot and keeps at most
 * 31 characters, so a terminator always remains. InfoListPayload and LoginPayload build whole
 * payloads from these writers, and ParseLogin reads the login payload back.
 */
#include "terminal/transport/session_records.h"

#include <nettle/md5.h>

#include <cstring>

namespace qlterminal {

std::string FixedText(const std::uint8_t* p, std::size_t width) {
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, width));
}

namespace {
// Copies all `width` bytes and then overwrites the last one with NUL, so a 32-byte field filled to
// the end yields only its first 31 characters.
void fixed(char* dst, std::size_t width, const std::uint8_t* src) {
    std::memcpy(dst, src, width);
    dst[width - 1] = 0;
}
void put(std::uint8_t* dst, const char* src, std::size_t width) {
    std::memset(dst, 0, width);
    std::memcpy(dst, src, strnlen(src, width - 1));
}
}  // namespace

// Each port or number sits between two text slots, for example the public port at 64 right after
// the address slot at 32..63; bytes 228 to 235 of the 236-byte record are never read.
TerminalInfo InfoFromWire(const std::uint8_t* w) {
    TerminalInfo t{};
    fixed(t.name, 32, w);
    fixed(t.publicAddress, 32, w + 32);
    t.publicPort = getBE16(w + info::PublicPort);
    fixed(t.lanAddress, 32, w + 66);
    t.lanPort = getBE16(w + info::LanPort);
    t.linkType = static_cast<std::int32_t>(getBE32(w + info::LinkType));
    std::memcpy(t.key, w + 104, 16);
    fixed(t.connectionId, 32, w + 120);
    t.valueA = static_cast<std::int32_t>(getBE32(w + info::ValueA));
    fixed(t.textA, 32, w + 156);
    t.valueB = static_cast<std::int32_t>(getBE32(w + info::ValueB));
    fixed(t.textB, 32, w + 192);
    t.valueC = static_cast<std::int32_t>(getBE32(w + info::ValueC));
    return t;
}

void InfoToWire(const TerminalInfo& t, std::uint8_t* w) {
    // Zeroing the whole record first leaves every gap between fields at zero, including bytes
    // 228..235.
    std::memset(w, 0, kTerminalInfoSize);
    put(w, t.name, 32);
    put(w + 32, t.publicAddress, 32);
    putBE16(w + info::PublicPort, t.publicPort);
    put(w + 66, t.lanAddress, 32);
    putBE16(w + info::LanPort, t.lanPort);
    putBE32(w + info::LinkType, static_cast<std::uint32_t>(t.linkType));
    std::memcpy(w + 104, t.key, 16);
    put(w + 120, t.connectionId, 32);
    putBE32(w + info::ValueA, static_cast<std::uint32_t>(t.valueA));
    put(w + 156, t.textA, 32);
    putBE32(w + info::ValueB, static_cast<std::uint32_t>(t.valueB));
    put(w + 192, t.textB, 32);
    putBE32(w + info::ValueC, static_cast<std::uint32_t>(t.valueC));
}

Bytes InfoListPayload(const TerminalInfo* infos, std::size_t count) {
    // The payload is a 4-byte big-endian count followed by the records back to back; two records
    // give 4 + 2 * 236 = 476 bytes.
    Bytes p(4 + count * kTerminalInfoSize, 0);
    putBE32(p.data(), static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) InfoToWire(infos[i], &p[4 + i * kTerminalInfoSize]);
    return p;
}

Bytes LoginPayload(const LoginRequest& r) {
    Bytes p(login::Size, 0);
    std::memcpy(&p[login::Name], r.name.data(), std::min<std::size_t>(r.name.size(), 31));
    std::memcpy(&p[login::Digest], r.digest.data(), 16);
    std::memcpy(&p[login::LocalAddress], r.localAddress.data(), std::min<std::size_t>(r.localAddress.size(), 31));
    putBE16(&p[login::LocalPort], r.localPort);
    putBE32(&p[login::Role], static_cast<std::uint32_t>(r.role));
    putBE32(&p[login::Extra], static_cast<std::uint32_t>(r.extra));
    return p;
}

bool ParseLogin(const std::uint8_t* p, std::size_t size, LoginRequest& out) {
    // Only the exact 284-byte size is accepted; each text is then read up to its first NUL or 32
    // bytes.
    if (size != login::Size) return false;
    out.name = FixedText(p + login::Name, 32);
    std::memcpy(out.digest.data(), p + login::Digest, 16);
    out.localAddress = FixedText(p + login::LocalAddress, 32);
    out.localPort = getBE16(p + login::LocalPort);
    out.role = static_cast<std::int32_t>(getBE32(p + login::Role));
    out.extra = static_cast<std::int32_t>(getBE32(p + login::Extra));
    return true;
}

// Parts are fed back to back with no separator, so {"ab", "c"} and {"a", "bc"} give the same key.
Key16 Md5Of(std::initializer_list<std::string_view> parts) {
    md5_ctx ctx;
    md5_init(&ctx);
    for (std::string_view s : parts)
        if (!s.empty()) md5_update(&ctx, s.size(), reinterpret_cast<const std::uint8_t*>(s.data()));  // no null data
    Key16 k;
    md5_digest(&ctx, k.size(), k.data());
    return k;
}

Bytes NamePayload(std::string_view first, std::string_view second, std::size_t size) {
    Bytes p(size, 0);
    if (!first.empty()) std::memcpy(p.data(), first.data(), std::min<std::size_t>(first.size(), 31));
    // The second text is written at offset 32 only when the payload has room for both 32-byte
    // slots.
    if (size >= 64 && !second.empty()) std::memcpy(&p[32], second.data(), std::min<std::size_t>(second.size(), 31));
    return p;
}

}  // namespace qlterminal
