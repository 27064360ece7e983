/*
 * Appends messages to per-peer history files in place. Each message becomes an escaped XML
 * element, converted from UTF-8 to GBK, and is written where the file's closing Log line stands,
 * followed by that line again. The File wrapper gives positioned reads and writes, so only the end
 * of the file is touched. Before writing, append checks the tail and the header, cuts a torn
 * element back to the last complete one, or rewrites the header when nothing usable is left.
 */
#include "client/conversations/history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/gbk.h"

namespace orvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kClosing = "</Log>\r\n";
constexpr std::string_view kElementEnd = "</Message>";
constexpr std::size_t kMaxFontNameChars = 32;

// Steps by the length each UTF-8 lead byte announces and clamps to the string's end; a
// 40-character font name keeps only its first 32 characters.
std::string firstChars(std::string_view utf8, std::size_t count) {
    std::size_t i = 0, chars = 0;
    while (i < utf8.size() && chars < count) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        i += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        ++chars;
    }
    return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

std::string styleOf(const FontLook& look) {
    std::string style = "font-family:" + firstChars(look.name, kMaxFontNameChars);
    style += ";color:#" + ColourToRgbHex(look.colour);
    style += ";font-size:" + std::to_string(look.size) + "pt";
    if (look.bold) style += ";font-weight:bold";
    if (look.italic) style += ";font-style:italic";
    // The decoration property is always written: empty when neither flag is set, and holding both
    // words when both are.
    style += ";text-decoration:";
    if (look.underline) style += " underline ";
    if (look.strikeOut) style += " line-through ";
    return style;
}

class File {
public:
    // Opening creates a missing file as an empty one, so a new peer's file has size zero and takes
    // the header path in append.
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return fd_ >= 0; }

    off_t size() const {
        struct stat st{};
        return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    }
    bool readAt(off_t at, std::size_t n, std::string& out) const {
        out.resize(n);
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, out.data() + done, n - done, at + static_cast<off_t>(done));
            // A read at end of file returns zero, which fails the whole read instead of reporting
            // a partly filled buffer as good.
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }
    bool writeAt(off_t at, std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
            if (w <= 0) return false;
            done += static_cast<std::size_t>(w);
        }
        return true;
    }
    bool truncate(off_t size) { return ::ftruncate(fd_, size) == 0; }

private:
    int fd_;
};

// Offset just past the last complete message element, or -1 when there is none. Reads backwards
// in pieces, so only the damaged tail is read.
off_t endOfLastElement(const File& file, off_t size) {
    constexpr off_t kPiece = 64 * 1024;
    // Each read reaches this many bytes past the piece's end, so a closing tag that straddles two
    // pieces is still found whole; with size 100000 the first read covers 34464 to 100000 and the
    // second covers 0 to 34473.
    const off_t overlap = static_cast<off_t>(kElementEnd.size()) - 1;
    std::string piece;
    for (off_t end = size; end > 0;) {
        off_t begin = end > kPiece ? end - kPiece : 0;
        off_t readEnd = std::min(size, end + overlap);
        if (!file.readAt(begin, static_cast<std::size_t>(readEnd - begin), piece)) return -1;
        std::size_t at = piece.rfind(kElementEnd);
        // Later pieces held no closing tag, so the last match in this piece is the last complete
        // element in the file.
        if (at != std::string::npos) return begin + static_cast<off_t>(at + kElementEnd.size());
        end = begin;
    }
    return -1;
}

// Offset just past the opening Log line, or -1 when the header is not complete.
off_t endOfHeader(const File& file, off_t size) {
    std::string head;
    // Only the first 4096 bytes are searched, so the Log line must end within them; an empty file
    // reads nothing and gives -1.
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(size, 4096));
    if (!file.readAt(0, n, head)) return -1;
    std::size_t log = head.find("<Log ");
    if (log == std::string::npos) return -1;
    std::size_t eol = head.find(kLineEnd, log);
    if (eol == std::string::npos) return -1;
    return static_cast<off_t>(eol + kLineEnd.size());
}

}  // namespace

std::string EscapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::int32_t HistoryPeer(std::int32_t ownId, std::int32_t senderId, std::int32_t receiverId) {
    // With own id 5, a message from 5 to 9 goes to 9's file, one from 7 to 5 goes to 7's file, and
    // one with receiver -1 goes to the system file whatever its sender.
    return (receiverId < 0 || receiverId != ownId) ? receiverId : senderId;
}

std::string HistoryDate(double oleDate) {
    auto t = platform::fromOleDate(oleDate);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d-%d-%d", t.year, t.month, t.day);
    return buffer;
}

std::string HistoryTime(double oleDate) {
    auto t = platform::fromOleDate(oleDate);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", t.hour, t.minute, t.second);
    return buffer;
}

std::string HistoryElement(const HistoryMessage& m, const std::string& fromName, const std::string& toName) {
    std::string d = HistoryDate(m.sendTime), t = HistoryTime(m.sendTime);
    std::string e = "<Message Date=\"" + d + "\" Time=\"" + t;
    e += "\" DateTime=\"" + d + "T" + t + "3Z\" SessionID=\"" + std::to_string(m.senderId) + "\">";
    e += "<From><User FriendlyName=\"" + EscapeXml(fromName) + "\"/></From>";
    e += "<To><User FriendlyName=\"" + EscapeXml(toName) + "\"/></To>";
    e += "<Text Style=\"" + EscapeXml(styleOf(m.look)) + "\">" + EscapeXml(m.text) + "</Text></Message>";
    return e;
}

std::string HistoryFileHeader(std::int32_t ownId, std::int32_t peerId) {
    std::string h = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n";
    h += "<?xml-stylesheet type='text/xsl' href='../History.xsl'?>\r\n";
    h += "<Log FirstSessionID=\"" + std::to_string(ownId) + "\" LastSessionID=\"" + std::to_string(peerId) + "\">\r\n";
    h += "</Log>\r\n";
    return h;
}

HistoryStore::HistoryStore(const std::filesystem::path& programFolder, const ContactDirectory& contacts)
    : root_(programFolder / kHistoryFolderName), contacts_(contacts) {}

std::filesystem::path HistoryStore::ownFolder() const { return root_ / std::to_string(contacts_.ownId()); }

std::filesystem::path HistoryStore::fileOf(std::int32_t peerId) const {
    return ownFolder() / (std::to_string(peerId) + ".xml");
}

bool HistoryStore::ensureOwnFolder() const {
    std::error_code ec;
    std::filesystem::create_directories(ownFolder(), ec);
    return std::filesystem::is_directory(ownFolder(), ec);
}

bool HistoryStore::append(const HistoryMessage& message) {
    if (!ensureOwnFolder()) return false;
    const std::int32_t own = contacts_.ownId();
    const std::int32_t peer = HistoryPeer(own, message.senderId, message.receiverId);
    std::string ownName = contacts_.ownName();
    std::string peerName;
    if (auto contact = contacts_.find(peer)) peerName = contact->name;
    // A message is outgoing only when the peer is its receiver and that receiver is not the own
    // user; the From and To names are chosen from this.
    const bool outgoing = peer == message.receiverId && message.receiverId != own;
    std::string element = HistoryElement(message, outgoing ? ownName : peerName, outgoing ? peerName : ownName);
    std::string tail = platform::gbk::fromUtf8(element) + std::string(kClosing);

    File file(fileOf(peer));
    if (!file.ok()) return false;
    off_t size = file.size();
    if (size < 0) return false;

    off_t at = -1;
    std::string last;
    // The file already ends with the closing line and has a complete header, so the new element
    // overwrites the closing line's eight bytes.
    if (size >= static_cast<off_t>(kClosing.size()) && file.readAt(size - kClosing.size(), kClosing.size(), last) &&
        last == kClosing && endOfHeader(file, size) >= 0) {
        at = size - static_cast<off_t>(kClosing.size());
    } else if (size > 0) {
        // A torn append (or a damaged file): keep everything up to the last whole element.
        at = endOfLastElement(file, size);
        // When no whole element is left, the file is cut back to just after the Log line, which
        // keeps the header.
        if (at < 0) at = endOfHeader(file, size);
    }
    if (at < 0) {
        // New, empty or headless file: start it over with the four lines.
        std::string header = platform::gbk::fromUtf8(HistoryFileHeader(own, peer));
        if (!file.truncate(0) || !file.writeAt(0, header)) return false;
        // The header ends with the closing line, so the element is written over it, as on the fast
        // path.
        at = static_cast<off_t>(header.size() - kClosing.size());
    }
    if (!file.writeAt(at, tail)) return false;
    // Only an append that cut a torn tail back leaves old bytes behind the new end; cutting a file
    // to the size it already has still costs the file system a truncation.
    const off_t end = at + static_cast<off_t>(tail.size());
    // A 500-byte torn file cut back to 420 and given a 60-byte tail ends at 480, so the last 20
    // old bytes are cut off.
    return end >= size || file.truncate(end);
}

}  // namespace orvane
