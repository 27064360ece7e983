#pragma once
// Packed records on the wire: little-endian integers (client frames) or big-endian (terminal
// library), text[N] fields (length byte + N bytes), fixed text fields (NUL-terminated in N bytes).
// Every read is bounds-checked: a read past the end, or a length byte above N, marks the reader
// failed; the caller drops the record. A failed reader returns zeros and empty texts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

enum class Order { Little, Big };

class Reader {
public:
    Reader(const void* data, std::size_t size, Order order = Order::Little)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size), order_(order) {}
    explicit Reader(std::span<const std::uint8_t> bytes, Order order = Order::Little)
        : Reader(bytes.data(), bytes.size(), order) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return pos_; }
    std::size_t size() const { return size_; }
    std::size_t remaining() const { return ok_ ? size_ - pos_ : 0; }

    void seek(std::size_t offset) {
        if (offset > size_) ok_ = false;
        else pos_ = offset;
    }
    void skip(std::size_t n) {
        if (!take(n)) return;
    }

    std::uint8_t u8() { return static_cast<std::uint8_t>(integer(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(integer(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(integer(4)); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() { return integer(8); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

    // Copies n bytes out; on failure the destination is zero-filled.
    void bytes(void* out, std::size_t n) {
        if (n == 0) return;  // an empty destination may be null
        const std::uint8_t* p = take(n);
        if (p) std::memcpy(out, p, n);
        else std::memset(out, 0, n);
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        const std::uint8_t* p = take(n);
        return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
    }

    // text[N]: one length byte then N bytes; a length above N is malformed.
    std::string text(std::size_t n) {
        const std::uint8_t* p = take(n + 1);
        if (!p) return {};
        if (p[0] > n) {
            ok_ = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
    }

    // A text[N] field read leniently: a length above N is cut to N (for fields the sender may
    // leave unset, where dropping the record would lose good data).
    std::string textClamped(std::size_t n) {
        const std::uint8_t* p = take(n + 1);
        if (!p) return {};
        std::size_t len = std::min<std::size_t>(p[0], n);
        return std::string(reinterpret_cast<const char*>(p + 1), len);
    }

    // Fixed text: N bytes holding text up to the first NUL (all N bytes when there is none).
    std::string fixedText(std::size_t n) {
        const std::uint8_t* p = take(n);
        if (!p) return {};
        auto end = std::find(p, p + n, 0);
        return std::string(reinterpret_cast<const char*>(p), end - p);
    }

private:
    const std::uint8_t* take(std::size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    std::uint64_t integer(std::size_t width) {
        const std::uint8_t* p = take(width);
        if (!p) return 0;
        std::uint64_t v = 0;
        if (order_ == Order::Little)
            for (std::size_t i = width; i-- > 0;) v = (v << 8) | p[i];
        else
            for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
        return v;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    Order order_;
    bool ok_ = true;
};

// Writes into a growing buffer, or into a fixed-size record when constructed with a size (the
// record starts zero-filled; writes past its end are refused and mark the writer failed).
class Writer {
public:
    explicit Writer(Order order = Order::Little) : order_(order), fixed_(false) {}
    Writer(std::size_t recordSize, Order order) : buf_(recordSize, 0), order_(order), fixed_(true) {}
    static Writer record(std::size_t recordSize, Order order = Order::Little) { return Writer(recordSize, order); }

    bool ok() const { return ok_; }
    std::size_t offset() const { return pos_; }
    void seek(std::size_t offset) {
        if (fixed_ && offset > buf_.size()) ok_ = false;
        else {
            if (offset > buf_.size()) buf_.resize(offset, 0);
            pos_ = offset;
        }
    }

    Writer& u8(std::uint8_t v) { return integer(v, 1); }
    Writer& u16(std::uint16_t v) { return integer(v, 2); }
    Writer& u32(std::uint32_t v) { return integer(v, 4); }
    Writer& i32(std::int32_t v) { return integer(static_cast<std::uint32_t>(v), 4); }
    Writer& u64(std::uint64_t v) { return integer(v, 8); }
    Writer& i64(std::int64_t v) { return integer(static_cast<std::uint64_t>(v), 8); }

    Writer& bytes(const void* data, std::size_t n) {
        // An empty block (an empty vector's data() may be null) writes nothing; memcpy must not see it.
        if (n == 0) return *this;
        if (std::uint8_t* p = place(n)) std::memcpy(p, data, n);
        return *this;
    }
    Writer& bytes(std::span<const std::uint8_t> data) { return bytes(data.data(), data.size()); }
    Writer& zeros(std::size_t n) {
        if (std::uint8_t* p = place(n)) std::memset(p, 0, n);
        return *this;
    }

    // text[N]: the length byte and N bytes; a longer text is cut to N bytes.
    Writer& text(std::string_view s, std::size_t n) {
        std::uint8_t* p = place(n + 1);
        if (!p) return *this;
        std::size_t len = std::min({s.size(), n, std::size_t{255}});
        p[0] = static_cast<std::uint8_t>(len);
        std::memcpy(p + 1, s.data(), len);
        std::memset(p + 1 + len, 0, n - len);
        return *this;
    }

    // Fixed text: up to N-1 bytes and a NUL, zero-filled.
    Writer& fixedText(std::string_view s, std::size_t n) {
        std::uint8_t* p = place(n);
        if (!p || n == 0) return *this;
        std::size_t len = std::min(s.size(), n - 1);
        std::memcpy(p, s.data(), len);
        std::memset(p + len, 0, n - len);
        return *this;
    }

    const std::vector<std::uint8_t>& data() const { return buf_; }
    std::vector<std::uint8_t> take() { return std::move(buf_); }

private:
    std::uint8_t* place(std::size_t n) {
        if (!ok_) return nullptr;
        if (pos_ + n > buf_.size()) {
            if (fixed_) {
                ok_ = false;
                return nullptr;
            }
            buf_.resize(pos_ + n, 0);
        }
        std::uint8_t* p = buf_.data() + pos_;
        pos_ += n;
        return p;
    }

    Writer& integer(std::uint64_t v, std::size_t width) {
        std::uint8_t* p = place(width);
        if (!p) return *this;
        for (std::size_t i = 0; i < width; ++i) {
            std::size_t shift = 8 * (order_ == Order::Little ? i : width - 1 - i);
            p[i] = static_cast<std::uint8_t>(v >> shift);
        }
        return *this;
    }

    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    Order order_;
    bool fixed_;
    bool ok_ = true;
};

}  // namespace wire
