/*
 * Builds and parses the cabinet's binary wire forms. A command block is an 8-byte head holding the
 * command and the body length, both big-endian, followed by a body of fixed-width NUL-padded text
 * fields and big-endian counts. The builders start from a zeroed buffer and copy in only the text
 * bytes, so the zero padding supplies each terminator. Parsers first pass through ParseBlock,
 * which needs the length word to match the byte count exactly. They then check the body size for
 * the command and read fields through Block::text and Block::be32. The listing text, the roots
 * message and the host/storage notices use their own framing, and the path helpers compare
 * backslash-separated cabinet paths one component at a time.
 */
#include "terminal/cabinet/cabinet_blocks.h"

#include <algorithm>
#include <cstring>

namespace qlterminal::cabinet {

namespace {

// Writes v most significant byte first, so 0x0000006E becomes the bytes 00 00 00 6E whatever the
// host byte order is.
void putBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Inverse of putBE32; every caller first makes sure four bytes are readable at p.
std::uint32_t getBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A NUL-terminated text in a fixed field (cut to leave room for the terminator).
void putText(Bytes& b, std::size_t offset, std::size_t width, std::string_view text) {
    // No terminator is written, because the buffer always comes zero-filled from block() or a
    // sized Bytes constructor. The bytes after the copied text are therefore already zero. With
    // width 32, a 40-character name keeps its first 31 characters.
    const std::size_t n = std::min(text.size(), width - 1);
    std::memcpy(&b[offset], text.data(), n);
}

std::string fixedText(const std::uint8_t* p, std::size_t width) {
    // strnlen stops at the first NUL or at width, so a field filled with 32 non-NUL bytes yields
    // 32 characters rather than running past the field.
    return std::string(reinterpret_cast<const char*>(p), ::strnlen(reinterpret_cast<const char*>(p), width));
}

// Allocates head and body all zero and fills only the head. A TwoPath request, for example, gives
// 8 + 544 = 552 bytes with the length word 544.
Bytes block(std::uint32_t command, std::size_t bodySize) {
    Bytes b(kBlockHead + bodySize, 0);
    putBE32(&b[0], command);
    putBE32(&b[4], static_cast<std::uint32_t>(bodySize));
    return b;
}

// Copies a text into a fixed char field of a host struct.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
    // Clearing the whole array first leaves the result NUL-terminated with no bytes left from an
    // earlier value; at most N - 1 characters are kept.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

// Groups the request commands by body layout. The reply commands CAB_ACCESS_REPLY,
// CAB_LISTING_REPLY and CAB_CHANGE_REPLY, and any unknown value, give 0, which ParseRequest treats
// as not a request.
std::size_t RequestBodySize(std::uint32_t command) {
    switch (command) {
    case CAB_NEW_DIR:
    case CAB_RENAME_DIR:
    case CAB_DELETE_FILE:
    case CAB_DOWNLOAD:
    case CAB_RENAME_FILE:
    case CAB_MOVE_DIR:
    case CAB_COPY:
    case CAB_CUT: return body::TwoPath;
    case CAB_DELETE_DIR:
    case CAB_LIST_ACCESS: return body::OnePath;
    case CAB_ACCESS_USER: return body::Access;
    case CAB_LIST: return body::List;
    default: return 0;
    }
}

std::string Block::text(std::size_t offset, std::size_t width) const {
    // An offset at or past the end yields an empty string instead of an out-of-range read.
    if (offset >= body.size()) return {};
    // Clamps width to what remains of the body, so a field cut short at the end of the body reads
    // only the bytes present.
    return fixedText(&body[offset], std::min(width, body.size() - offset));
}

std::uint32_t Block::be32(std::size_t offset) const {
    // The test offset + 4 <= size keeps all four bytes inside the body; a count field beyond a
    // short body reads as 0.
    return offset + 4 <= body.size() ? getBE32(&body[offset]) : 0;
}

std::optional<Block> ParseBlock(const std::uint8_t* data, std::size_t size) {
    // Rejects a null pointer and any data shorter than the 8-byte head.
    if (!data || size < kBlockHead) return std::nullopt;
    const std::uint32_t length = getBE32(data + 4);
    // Widening to size_t before adding the head keeps a length word near 2^32 from wrapping to a
    // small sum. The match must be exact in both directions: a 552-byte buffer passes only with
    // length 544.
    if (std::size_t{length} + kBlockHead != size) return std::nullopt;
    Block b;
    b.command = getBE32(data);
    b.body.assign(data + kBlockHead, data + size);
    return b;
}

// Body layout: owner at 0 (32 bytes), path at 32 (256 bytes) and second path at 288 (256 bytes),
// ending at 544 = body::TwoPath.
Bytes TwoPathRequest(std::uint32_t command, std::string_view owner, std::string_view path, std::string_view second) {
    Bytes b = block(command, body::TwoPath);
    putText(b, kBlockHead, kNameField, owner);
    putText(b, kBlockHead + 32, kPathField, path);
    putText(b, kBlockHead + 288, kPathField, second);
    return b;
}

// Same first two fields as TwoPathRequest, ending at 288 = body::OnePath.
Bytes OnePathRequest(std::uint32_t command, std::string_view owner, std::string_view path) {
    Bytes b = block(command, body::OnePath);
    putText(b, kBlockHead, kNameField, owner);
    putText(b, kBlockHead + 32, kPathField, path);
    return b;
}

// After owner and dir, the terminal name takes bytes 288..319 and the flag byte at 320, giving the
// 321-byte body::Access.
Bytes AccessUserRequest(std::string_view owner, std::string_view dir, std::string_view terminal, bool add) {
    Bytes b = block(CAB_ACCESS_USER, body::Access);
    putText(b, kBlockHead, kNameField, owner);
    putText(b, kBlockHead + 32, kPathField, dir);
    putText(b, kBlockHead + 288, kNameField, terminal);
    b[kBlockHead + 320] = add ? 1 : 0;
    return b;
}

// The list body carries an extra leading name, so owner moves to 32 and the directory to 64,
// ending at 64 + 256 = 320.
Bytes ListRequest(std::string_view self, std::string_view owner, std::string_view dir) {
    Bytes b = block(CAB_LIST, body::List);
    putText(b, kBlockHead, kNameField, self);
    putText(b, kBlockHead + 32, kNameField, owner);
    putText(b, kBlockHead + 64, kPathField, dir);
    return b;
}

std::optional<Request> ParseRequest(const std::uint8_t* data, std::size_t size) {
    auto b = ParseBlock(data, size);
    if (!b) return std::nullopt;
    const std::size_t expected = RequestBodySize(b->command);
    // The body size must match the command exactly, so every fixed offset read below lies inside
    // the body.
    if (expected == 0 || b->body.size() != expected) return std::nullopt;
    Request r;
    r.command = b->command;
    // The list layout differs from the others, so it returns early with its own offsets.
    if (b->command == CAB_LIST) {
        r.requester = b->text(0, 32);
        r.owner = b->text(32, 32);
        r.path = b->text(64, 256);
        return r;
    }
    r.owner = b->text(0, 32);
    r.path = b->text(32, 256);
    // Only the 544-byte layouts carry a second path. In a OnePath body, offset 288 is the end; for
    // CAB_ACCESS_USER, the same offset holds the terminal name instead.
    if (expected == body::TwoPath) r.second = b->text(288, 256);
    if (b->command == CAB_ACCESS_USER) {
        r.terminal = b->text(288, 32);
        // Only a byte of exactly 1 means add; any other value means remove.
        r.add = b->body[320] == 1;
    }
    return r;
}

Bytes AccessReply(std::string_view requester, std::string_view owner, std::string_view dir,
                  const std::vector<std::string>& terminals) {
    // Body: requester at 0, owner at 32, dir at 64, a count at 320, then one 32-byte name per
    // terminal from 324. Two terminals give 324 + 64 = 388 body bytes.
    Bytes b = block(CAB_ACCESS_REPLY, body::AccessNames + terminals.size() * kNameField);
    putText(b, kBlockHead, kNameField, requester);
    putText(b, kBlockHead + 32, kNameField, owner);
    putText(b, kBlockHead + body::AccessPath, kPathField, dir);
    putBE32(&b[kBlockHead + body::AccessCount], static_cast<std::uint32_t>(terminals.size()));
    for (std::size_t i = 0; i < terminals.size(); ++i)
        putText(b, kBlockHead + body::AccessNames + i * kNameField, kNameField, terminals[i]);
    return b;
}

Bytes ListingReply(std::string_view requester, std::string_view owner, std::string_view dir, std::string_view text) {
    // Body: requester at 0, owner at 32, dir at 96, text length at 352, then the raw text from 356
    // with no terminator. The head's length word covers 356 plus the text; the inner length word
    // covers the text alone.
    Bytes b = block(CAB_LISTING_REPLY, body::ListingText + text.size());
    putText(b, kBlockHead, kNameField, requester);
    putText(b, kBlockHead + body::ListingOwner, kNameField, owner);
    putText(b, kBlockHead + body::ListingPath, kPathField, dir);
    putBE32(&b[kBlockHead + body::ListingLength], static_cast<std::uint32_t>(text.size()));
    std::memcpy(&b[kBlockHead + body::ListingText], text.data(), text.size());
    return b;
}

Bytes ChangeReply(const CabinetChangeReply& reply) {
    Bytes b = block(CAB_CHANGE_REPLY, body::Change);
    // strnlen keeps each read within its host array even when the array is not NUL-terminated.
    putText(b, kBlockHead, kNameField, std::string_view(reply.owner, ::strnlen(reply.owner, 32)));
    putText(b, kBlockHead + 32, kPathField, std::string_view(reply.path, ::strnlen(reply.path, 256)));
    putText(b, kBlockHead + 288, kPathField, std::string_view(reply.secondPath, ::strnlen(reply.secondPath, 256)));
    // Command and result follow the three text fields at 544 and 548 and are written big-endian.
    putBE32(&b[kBlockHead + 544], static_cast<std::uint32_t>(reply.command));
    putBE32(&b[kBlockHead + 548], static_cast<std::uint32_t>(reply.result));
    return b;
}

std::optional<AccessList> ParseAccessReply(const Block& b) {
    // The size check guarantees that the count at offset 320 lies inside the body before it is
    // read.
    if (b.command != CAB_ACCESS_REPLY || b.body.size() < body::AccessNames) return std::nullopt;
    const std::uint32_t count = b.be32(body::AccessCount);
    // The division test keeps count * kNameField from overflowing before the exact-size test. A
    // 388-byte body, for example, admits only count 2.
    if (count > (b.body.size() - body::AccessNames) / kNameField ||
        std::size_t{count} * kNameField + body::AccessNames != b.body.size())
        return std::nullopt;
    AccessList a;
    a.dir = b.text(body::AccessPath, kPathField);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = b.text(body::AccessNames + i * kNameField, kNameField);
        // Empty name slots are dropped, so terminals can end up holding fewer names than count.
        if (!name.empty()) a.terminals.push_back(std::move(name));
    }
    return a;
}

std::optional<Listing> ParseListingReply(const Block& b) {
    if (b.command != CAB_LISTING_REPLY || b.body.size() < body::ListingText) return std::nullopt;
    const std::uint32_t length = b.be32(body::ListingLength);
    // The length must fill the body exactly: a body of 356 + 10 bytes whose length word says 9 is
    // rejected.
    if (length > b.body.size() - body::ListingText || std::size_t{length} + body::ListingText != b.body.size())
        return std::nullopt;
    Listing l;
    l.owner = b.text(body::ListingOwner, kNameField);
    l.dir = b.text(body::ListingPath, kPathField);
    // Assigning with an explicit length keeps any embedded NULs and needs no terminator.
    l.text.assign(reinterpret_cast<const char*>(&b.body[body::ListingText]), length);
    return l;
}

std::optional<CabinetChangeReply> ParseChangeReply(const Block& b) {
    // The body must be exactly sizeof(CabinetChangeReply) bytes, the size ChangeReply writes.
    if (b.command != CAB_CHANGE_REPLY || b.body.size() != body::Change) return std::nullopt;
    CabinetChangeReply r{};
    setField(r.owner, b.text(0, 32));
    setField(r.path, b.text(32, 256));
    setField(r.secondPath, b.text(288, 256));
    // Turns the big-endian words back into host order; the cast restores negative results that
    // were written from int32 values.
    r.command = static_cast<std::int32_t>(b.be32(544));
    r.result = static_cast<std::int32_t>(b.be32(548));
    return r;
}

// Splits the text on CRLF; a final line without CRLF is still read. Each line is then split on
// tabs into path, kind, textA and textB.
std::vector<ListingLine> ParseListingText(std::string_view text) {
    std::vector<ListingLine> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Moves start past the CRLF. When end was text.size(), start lands beyond the end and the
        // loop stops.
        start = end + 2;
        if (line.empty() || line.size() > kMaxListingLine) continue;
        std::string_view fields[4];
        std::size_t at = 0;
        bool ok = true;
        // Reads up to four tab-separated fields. The tab after the fourth field, which
        // ListingTextLine always writes, and anything after it are ignored.
        for (int i = 0; i < 4; ++i) {
            const std::size_t tab = line.find('\t', at);
            if (tab == std::string_view::npos) {
                if (i < 3) ok = false;  // text B may end the line; the rest is optional
                fields[i] = line.substr(at);
                break;
            }
            fields[i] = line.substr(at, tab - at);
            at = tab + 1;
        }
        // Keeps a line only if the path starts with a backslash and fits kMaxPathLength, the kind
        // is non-empty, and each text has at most 19 characters.
        if (!ok || fields[0].empty() || fields[0].front() != '\\' || fields[0].size() > kMaxPathLength ||
            fields[1].empty() || fields[2].size() >= 20 || fields[3].size() >= 20)
            continue;
        // A NUL inside the path would cut it short once copied into a fixed char field, so such
        // lines are dropped.
        if (fields[0].find('\0') != std::string_view::npos) continue;
        ListingLine l;
        l.path = std::string(fields[0]);
        // Only "d" marks a directory; "f" or any other non-empty kind becomes a file.
        l.directory = fields[1] == "d";
        l.textA = std::string(fields[2]);
        l.textB = std::string(fields[3]);
        out.push_back(std::move(l));
    }
    return out;
}

std::string ListingTextLine(const ListingLine& line) {
    // Produces the form ParseListingText reads back, including the trailing tab that its
    // four-field split absorbs.
    return line.path + "\t" + (line.directory ? "d" : "f") + "\t" + line.textA + "\t" + line.textB + "\t\r\n";
}

Bytes RootsMessage(const std::vector<std::string>& roots) {
    // The first 64 bytes stay zero; the count goes at 64 and the names from 68, so three roots
    // make 68 + 96 bytes.
    Bytes b(68 + roots.size() * kNameField, 0);
    putBE32(&b[64], static_cast<std::uint32_t>(roots.size()));
    for (std::size_t i = 0; i < roots.size(); ++i) putText(b, 68 + i * kNameField, kNameField, roots[i]);
    return b;
}

std::optional<std::vector<std::string>> ParseRootsMessage(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 68) return std::nullopt;
    const std::uint32_t count = getBE32(data + 64);
    // Same division-then-exact-size check as the other counted forms.
    if (count > (size - 68) / kNameField || std::size_t{count} * kNameField + 68 != size) return std::nullopt;
    std::vector<std::string> roots;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = fixedText(data + 68 + i * kNameField, kNameField);
        // Names containing a backslash are skipped, because each root becomes the single path
        // component "\" + name.
        if (!name.empty() && name.find('\\') == std::string::npos) roots.push_back(std::move(name));
    }
    return roots;
}

Bytes SharesNotice(const std::vector<SharePair>& pairs) {
    // Pairs beyond kMaxSharePairs are dropped. The count written is the number kept, so
    // ParseNotice's size check still matches.
    const std::size_t n = std::min(pairs.size(), kMaxSharePairs);
    Bytes b(8 + n * 2 * kNameField, 0);
    putBE32(&b[0], NOTICE_SHARES);
    putBE32(&b[4], static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        // Each pair takes a 64-byte slot: owner at 0 and grantee at 32 within it.
        putText(b, 8 + i * 64, kNameField, pairs[i].owner);
        putText(b, 8 + i * 64 + 32, kNameField, pairs[i].grantee);
    }
    return b;
}

Bytes LoggedInNotice(const std::vector<std::string>& names) {
    Bytes b(8 + names.size() * kNameField, 0);
    putBE32(&b[0], NOTICE_LOGGED_IN);
    putBE32(&b[4], static_cast<std::uint32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) putText(b, 8 + i * kNameField, kNameField, names[i]);
    return b;
}

std::optional<Notice> ParseNotice(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 8) return std::nullopt;
    Notice n;
    n.kind = getBE32(data);
    const std::uint32_t count = getBE32(data + 4);
    // The slot width follows the kind: 64 for share pairs, 32 for names. An unknown kind gives 0
    // and is rejected before the division can run.
    const std::size_t each = n.kind == NOTICE_SHARES ? 64 : n.kind == NOTICE_LOGGED_IN ? 32 : 0;
    if (each == 0 || count > (size - 8) / each || std::size_t{count} * each + 8 != size) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data + 8 + i * each;
        if (n.kind == NOTICE_SHARES) n.pairs.push_back({fixedText(p, 32), fixedText(p + 32, 32)});
        else n.names.push_back(fixedText(p, 32));
    }
    return n;
}

std::string OwnerOf(std::string_view path) {
    // Strings shorter than 2 characters, or not starting with a backslash, have no owner.
    if (path.size() < 2 || path[0] != '\\') return {};
    const std::size_t end = path.find('\\', 1);
    // Takes the text between the leading backslash and the next one, or to the end: "\own\a" gives
    // "own", and "\own" also gives "own".
    const std::string_view owner = path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    return std::string(owner.substr(0, 31));
}

std::string ParentOf(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    // A path whose only backslash is the first one, such as the root "\own", or a path with no
    // backslash at all, has no parent and gives "".
    if (slash == std::string_view::npos || slash == 0) return {};
    return std::string(path.substr(0, slash));
}

std::string LastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    // With no backslash, the whole text is returned; a trailing backslash gives "".
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsAtOrBelow(std::string_view path, std::string_view dir) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
    // A prefix match must end on a component boundary: "\own\a\b" is below "\own\a", but "\own\ab"
    // is not.
    return path.size() == dir.size() || path[dir.size()] == '\\';
}

bool IsDirectChild(std::string_view path, std::string_view dir) {
    // Needs at least one character after the separator, and no further backslash. So "\own\a\b" is
    // a direct child of "\own\a", while "\own\a\b\c" is not.
    return path.size() > dir.size() + 1 && IsAtOrBelow(path, dir) &&
           path.find('\\', dir.size() + 1) == std::string_view::npos;
}

}  // namespace qlterminal::cabinet
