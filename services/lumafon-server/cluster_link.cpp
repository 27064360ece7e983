#include "services/lumafon-server/cluster_link.h"

#include <cstring>

namespace lumafon::server {

namespace {

constexpr std::uint8_t kVersion = 1;

// Little-endian integers and length-prefixed strings.
class Out {
public:
    Out& u8(std::uint8_t v) { return bytes.push_back(v), *this; }
    Out& i32(std::int32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Out& text(const std::string& s) {
        i32(static_cast<std::int32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Out& blob(const std::vector<std::uint8_t>& b) {
        i32(static_cast<std::int32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// A failed read yields zeros and marks the message to be dropped.
class In {
public:
    In(const void* data, std::size_t size) : p_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint8_t u8() { return take(1) ? p_[pos_ - 1] : 0; }
    std::int32_t i32() {
        if (!take(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{p_[pos_ - 4 + i]} << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    std::string text() {
        auto n = i32();
        if (n < 0 || !take(static_cast<std::size_t>(n))) return ok_ = false, std::string();
        return std::string(reinterpret_cast<const char*>(p_ + pos_ - n), static_cast<std::size_t>(n));
    }
    std::vector<std::uint8_t> blob() {
        auto s = text();
        return {s.begin(), s.end()};
    }
    bool ok() const { return ok_ && pos_ == size_; }

private:
    bool take(std::size_t n) {
        if (!ok_ || n > size_ - pos_) return ok_ = false;
        pos_ += n;
        return true;
    }
    const std::uint8_t* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::vector<std::uint8_t> ClusterPresence::encode() const {
    Out o;
    o.u8(kVersion).text(node).i32(userId).u8(online).u8(login).text(presence).u8(static_cast<std::uint8_t>(audio));
    o.u8(static_cast<std::uint8_t>(video)).u8(member);
    return std::move(o.bytes);
}

std::optional<ClusterPresence> ClusterPresence::decode(const void* data, std::size_t size) {
    In in(data, size);
    if (in.u8() != kVersion) return std::nullopt;
    ClusterPresence p;
    p.node = in.text();
    p.userId = in.i32();
    p.online = in.u8() != 0;
    p.login = in.u8() != 0;
    p.presence = in.text();
    p.audio = in.u8() == '1' ? '1' : '0';
    p.video = in.u8() == '1' ? '1' : '0';
    p.member = in.u8() != 0;
    if (!in.ok()) return std::nullopt;
    return p;
}

std::vector<std::uint8_t> ClusterRecord::encode() const {
    Out o;
    o.u8(kVersion).u8(static_cast<std::uint8_t>(kind)).i32(senderId).blob(payload);
    return std::move(o.bytes);
}

std::optional<ClusterRecord> ClusterRecord::decode(const void* data, std::size_t size) {
    In in(data, size);
    if (in.u8() != kVersion) return std::nullopt;
    ClusterRecord r;
    const auto kind = in.u8();
    r.senderId = in.i32();
    r.payload = in.blob();
    if (!in.ok() || kind < 1 || kind > 4) return std::nullopt;
    r.kind = static_cast<Kind>(kind);
    if (r.payload.empty() != (r.kind == Kind::Stored)) return std::nullopt;
    return r;
}

}  // namespace lumafon::server
