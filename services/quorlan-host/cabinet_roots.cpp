/*
 * Keeps each storage terminal's share table and answers which roots a terminal may open there. It
 * also writes and reads the COMMAND_DATA payload, a 44-byte big-endian header followed by a names
 * field and the data.
 */
#include "cabinet_roots.h"

#include <algorithm>
#include <cstring>

namespace quorlan {

namespace cab = qlterminal::cabinet;

namespace {

void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Sorting and dropping repeats makes two tables with the same pairs in another order compare
// equal, so a resent table reports no change. operator[] adds an empty table for a new storage
// terminal, and an empty first table returns false.
bool CabinetRoots::setShares(const std::string& storage, std::vector<cab::SharePair> pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    auto& current = shares_[storage];
    if (current == pairs) return false;
    current = std::move(pairs);
    return true;
}

void CabinetRoots::forget(const std::string& storage) { shares_.erase(storage); }

std::vector<std::string> CabinetRoots::rootsFor(const std::string& storage, const std::string& terminal,
                                                bool ownRoot) const {
    std::vector<std::string> roots;
    // The terminal's own root always comes first; owners follow, sorted, from index 1.
    if (ownRoot) roots.push_back(terminal);
    auto it = shares_.find(storage);
    if (it == shares_.end()) return roots;
    // Skips owners equal to the terminal itself and owners already listed.
    for (const auto& p : it->second)
        if (p.grantee == terminal && p.owner != terminal &&
            std::find(roots.begin(), roots.end(), p.owner) == roots.end())
            roots.push_back(p.owner);
    std::sort(roots.begin() + (ownRoot ? 1 : 0), roots.end());
    return roots;
}

cab::Bytes HostDataPayload(std::int32_t dataType, const std::string& sender, const cab::Bytes& data) {
    // Layout: type at 0, sender at 4 (32 bytes), names length at 36, data length at 40, data from
    // 44. Ten bytes of data make a 54-byte payload.
    cab::Bytes m(44 + data.size(), 0);
    putBE32(&m[0], static_cast<std::uint32_t>(dataType));
    // Copies at most 31 bytes, so the zero fill always leaves the name terminated.
    std::memcpy(&m[4], sender.data(), std::min<std::size_t>(sender.size(), 31));
    putBE32(&m[36], 0);
    putBE32(&m[40], static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(&m[44], data.data(), data.size());
    return m;
}

bool ParseHostData(const std::uint8_t* p, std::size_t size, ReceivedData& out) {
    if (size < 44) return false;
    const std::uint32_t n = getBE32(p + 36), d = getBE32(p + 40);
    // The names field (at most 1024 bytes) sits between header and data and is skipped. The total
    // must match exactly: n 0 and d 10 need size 54.
    if (n > 1024 || std::size_t{n} + d + 44 != size) return false;
    out.dataType = static_cast<std::int32_t>(getBE32(p));
    out.sender.assign(reinterpret_cast<const char*>(p + 4), ::strnlen(reinterpret_cast<const char*>(p + 4), 32));
    // Points into the caller's buffer and is valid only as long as that buffer is.
    out.data = p + 44 + n;
    out.size = d;
    return true;
}

}  // namespace quorlan
