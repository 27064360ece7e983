/*
 * Encodes and decodes the fixed-layout records of a file transfer, builds the key and id that name
 * a transfer, and holds the block arithmetic both sides share. Each record's encode writes its
 * fields in a fixed order, with texts padded to set widths, and its decode reads them back in the
 * same order, trimming blanks from transfer ids so SameTransferId can compare them. A data record
 * carries a block padded to FILE_BLOCK_SIZE plus its MD5. Decoding rejects a malformed record by
 * failing the reader, and DecodeFileData hashes a batch of blocks in one Md5Many call. The other
 * helpers turn offered names and sizes into stored names, size texts and the HTML of offer and
 * picture boxes.
 */
#include "client/conversations/file_records.h"

#include <algorithm>
#include <cctype>

#include "client/conversations/chat_document.h"
#include "client/conversations/message_html.h"
#include "platform/text.h"
#include "protocol/cipher.h"
#include "protocol/md5_many.h"
#include "protocol/frame.h"

namespace orvane {
namespace {

// Widths in bytes of the fixed text fields: key, transfer id and file name. Encode and decode must
// use the same width, or a record's size and every later field move.
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kIdLength = 80;
constexpr std::size_t kNameLength = 100;

void endpoint(wire::Writer& w, const Endpoint& e) { e.encode(w); }

}  // namespace

// Name and decimal size are joined with no separator, so name "a1" with size 23 and name "a12"
// with size 3 both hash "a123" and get the same key.
std::string MakeFileKey(std::string_view fileName, std::int64_t size) {
    std::string text(fileName);
    text += std::to_string(size);
    return ToHex(Md5Raw(text));
}

// Example: sender 7, receiver 9, key K and tick 1234 give "7_9_K_1234". The tick keeps two offers
// of the same file to the same user apart.
std::string MakeTransferId(std::int32_t senderId, std::int32_t receiverId, std::string_view fileKey,
                           std::uint32_t tick) {
    return std::to_string(senderId) + "_" + std::to_string(receiverId) + "_" + std::string(fileKey) + "_" +
           std::to_string(tick);
}

// Both texts are trimmed, then compared byte by byte after C-locale lower-casing. So " 7_9_ABC"
// matches "7_9_abc", and texts of different trimmed length never match.
bool SameTransferId(std::string_view aText, std::string_view bText) {
    const std::string a = platform::TrimBlanks(aText), b = platform::TrimBlanks(bText);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The field order here is the wire layout and must mirror decode: two ids, three padded texts, the
// size, the picture flag as one byte, then the participants and the two endpoints.
void FileOffer::encode(wire::Writer& w) const {
    w.i32(receiverId).i32(senderId).text(fileKey, kKeyLength).text(transferId, kIdLength).text(fileName, kNameLength);
    w.i64(size).u8(picture ? 1 : 0);
    participants.encode(w);
    endpoint(w, senderLocal);
    endpoint(w, senderPublic);
}

FileOffer FileOffer::decode(wire::Reader& r) {
    FileOffer o;
    o.receiverId = r.i32();
    o.senderId = r.i32();
    o.fileKey = r.text(kKeyLength);
    // Only the id is trimmed. Key and name are kept as read, and onOffer checks the key against
    // the name and size.
    o.transferId = platform::TrimBlanks(r.text(kIdLength));
    o.fileName = r.text(kNameLength);
    o.size = r.i64();
    // Any byte other than 1 reads as false.
    o.picture = r.u8() == 1;
    o.participants = ChatParticipants::decode(r);
    o.senderLocal = Endpoint::decode(r);
    o.senderPublic = Endpoint::decode(r);
    return o;
}

void FileAnswer::encode(wire::Writer& w) const {
    w.i32(senderId).u8(accepted ? 1 : 0).text(transferId, kIdLength);
    endpoint(w, receiverLocal);
    endpoint(w, receiverPublic);
}

FileAnswer FileAnswer::decode(wire::Reader& r) {
    FileAnswer a;
    a.senderId = r.i32();
    a.accepted = r.u8() == 1;
    a.transferId = platform::TrimBlanks(r.text(kIdLength));
    // A refusal leaves the endpoints unset; their bytes are not read as texts.
    a.receiverLocal.ip = r.textClamped(15);
    a.receiverLocal.port = r.u32();
    a.receiverPublic.ip = r.textClamped(15);
    a.receiverPublic.port = r.u32();
    return a;
}

void FileData::encode(wire::Writer& w) const {
    // A block longer than FILE_BLOCK_SIZE is cut. The rest of the fixed area is zero-filled, so
    // every data record has the same size whatever the block length.
    const std::size_t length = std::min<std::size_t>(block.size(), FILE_BLOCK_SIZE);
    w.i32(receiverId).text(transferId, kIdLength).i64(offset).u32(static_cast<std::uint32_t>(length));
    w.bytes(block.data(), length).zeros(FILE_BLOCK_SIZE - length);
    // A digest the sender computed is used only when the whole block was written. After a cut, the
    // digest is recomputed over the bytes actually sent, so the receiver's check still matches.
    const Digest sum = digest && length == block.size()
                           ? *digest
                           : Md5(std::string_view(reinterpret_cast<const char*>(block.data()), length));
    // The counter comes back in the acknowledgement. The end mark closes the record, and
    // decodeUnverified rejects a record without it.
    w.bytes(sum.data(), sum.size()).u64(counter).u32(RECORD_END_MARK);
}

FileData FileData::decodeUnverified(wire::Reader& r) {
    FileData d;
    d.receiverId = r.i32();
    d.transferId = platform::TrimBlanks(r.text(kIdLength));
    d.offset = r.i64();
    const std::uint32_t length = r.u32();
    // The whole fixed area is read whatever `length` says, so the reader reaches the digest field.
    // Only the first `length` bytes are kept further down.
    auto data = r.bytes(FILE_BLOCK_SIZE);
    Digest carried{};
    r.bytes(carried.data(), carried.size());
    d.counter = r.u64();
    const std::uint32_t mark = r.u32();
    // A short input has already failed the reader, and the caller drops the record on !ok.
    if (!r.ok()) return d;
    if (length > FILE_BLOCK_SIZE || d.offset < 0 || mark != RECORD_END_MARK) {
        // Not a block this side can place: the reader fails and the record is dropped.
        r.seek(r.size() + 1);
        return d;
    }
    d.block.assign(data.begin(), data.begin() + length);
    // `digest` is set only for an accepted record. decode and DecodeFileData dereference it only
    // after checking that the reader is still ok.
    d.digest = carried;
    return d;
}

FileData FileData::decode(wire::Reader& r) {
    FileData d = decodeUnverified(r);
    // After a rejection the reader has failed and `digest` is empty, so returning here keeps the
    // comparison below from touching it.
    if (!r.ok()) return d;
    const Digest actual = Md5(std::string_view(reinterpret_cast<const char*>(d.block.data()), d.block.size()));
    // digestOk keeps its default of true unless this comparison fails.
    d.digestOk = DigestEqual(actual.data(), d.digest->data());
    return d;
}

// Four passes: decode each record without hashing, gather the blocks of those that decoded, hash
// them all in one Md5Many call, then hand each record its result. A record that failed to decode
// stays empty in place, so indexes match the input.
std::vector<std::optional<FileData>> DecodeFileData(std::span<const std::span<const std::uint8_t>> datas) {
    std::vector<std::optional<FileData>> records;
    records.reserve(datas.size());
    for (const auto& data : datas) {
        wire::Reader r(data);
        FileData d = FileData::decodeUnverified(r);
        if (r.ok()) records.emplace_back(std::move(d));
        else records.emplace_back();
    }
    std::vector<std::span<const std::uint8_t>> blocks;
    blocks.reserve(records.size());
    for (const auto& d : records)
        if (d) blocks.emplace_back(d->block);
    std::vector<Digest> sums(blocks.size());
    Md5Many(blocks, sums.data());
    // `next` walks the sums in the order the blocks were gathered, skipping empty records exactly
    // as that loop did. So each decoded record gets its own block's sum.
    std::size_t next = 0;
    for (auto& d : records)
        if (d) d->digestOk = DigestEqual(sums[next++].data(), d->digest->data());
    return records;
}

void FileAck::encode(wire::Writer& w) const {
    w.i32(senderId).text(transferId, kIdLength).i64(endOffset).u64(counter).u32(RECORD_END_MARK);
}

FileAck FileAck::decode(wire::Reader& r) {
    FileAck a;
    a.senderId = r.i32();
    a.transferId = platform::TrimBlanks(r.text(kIdLength));
    a.endOffset = r.i64();
    a.counter = r.u64();
    r.u32();
    return a;
}

void FileBlockMapRecord::encode(wire::Writer& w) const {
    // At most 400 states go in one record, and the full 400-byte area is always written with
    // unused bytes zeroed. A caller with more blocks sends several records with a growing `first`,
    // as accept does.
    const std::size_t n = std::min(states.size(), kMaxStates);
    w.i32(senderId).i32(receiverId).text(transferId, kIdLength).i64(first).u32(static_cast<std::uint32_t>(n));
    w.bytes(states.data(), n).zeros(kMaxStates - n);
}

FileBlockMapRecord FileBlockMapRecord::decode(wire::Reader& r) {
    FileBlockMapRecord m;
    m.senderId = r.i32();
    m.receiverId = r.i32();
    m.transferId = platform::TrimBlanks(r.text(kIdLength));
    m.first = r.i64();
    const std::uint32_t n = r.u32();
    auto states = r.bytes(kMaxStates);
    if (!r.ok()) return m;
    // A count of 0 or above 400, or a negative first block, fails the reader so the record is
    // dropped. Otherwise exactly `n` state bytes are kept.
    if (n < 1 || n > kMaxStates || m.first < 0) {
        r.seek(r.size() + 1);
        return m;
    }
    m.states.assign(states.begin(), states.begin() + n);
    return m;
}

void FileCancel::encode(wire::Writer& w) const { w.i32(receiverId).text(transferId, kIdLength); }

FileCancel FileCancel::decode(wire::Reader& r) {
    FileCancel c;
    c.receiverId = r.i32();
    c.transferId = platform::TrimBlanks(r.text(kIdLength));
    return c;
}

void FileNotice::encode(wire::Writer& w) const { w.i32(toId).i32(fromId).text(transferId, kIdLength); }

FileNotice FileNotice::decode(wire::Reader& r) {
    FileNotice n;
    n.toId = r.i32();
    n.fromId = r.i32();
    n.transferId = platform::TrimBlanks(r.text(kIdLength));
    return n;
}

// Rounds up. With 1280-byte blocks, 1280 bytes is 1 block and 1281 bytes is 2. An empty or
// negative size has none.
std::size_t BlockCount(std::int64_t size) {
    if (size <= 0) return 0;
    return static_cast<std::size_t>((size + FILE_BLOCK_SIZE - 1) / FILE_BLOCK_SIZE);
}

// Example with size 3000 (blocks 0 to 2, the last 440 bytes long): end 2560 gives 2560/1280 - 1 =
// 1, and end 3000 reaches the size and gives block 2. End 1000 lies inside block 0 and gives none,
// as do 0 and anything past 3000. An end such as 2000 still names block 0, so callers check offset
// and length themselves.
std::optional<std::size_t> BlockOfEnd(std::int64_t size, std::int64_t endOffset) {
    if (endOffset <= 0 || endOffset > size) return std::nullopt;
    if (endOffset == size) return BlockCount(size) - 1;
    const auto index = static_cast<std::size_t>(endOffset / FILE_BLOCK_SIZE);
    if (index == 0) return std::nullopt;  // an end inside the first block closes no block
    return index - 1;
}

// Block 2 of a 3000-byte file starts at 2560 and gets 440 bytes. Any index at or past BlockCount
// gives 0.
std::uint32_t BlockLength(std::int64_t size, std::size_t index) {
    const std::int64_t offset = static_cast<std::int64_t>(index) * FILE_BLOCK_SIZE;
    if (index >= BlockCount(size)) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(size - offset, FILE_BLOCK_SIZE));
}

// Only the part after the last '/' or '\' is kept, so "a/b\c.txt" becomes "c.txt". A name ending
// in a separator leaves an empty part and is refused.
std::optional<std::string> SafeReceiveName(std::string_view offered) {
    const auto cut = offered.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? offered : offered.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    // Bytes from 0x80 up pass the loop above, so multi-byte names are kept. Only 0x00 to 0x1F and
    // 0x7F refuse a name.
    return std::string(name);
}

// Exactly 1024 still shows bytes. 1025 shows "1 K", and the K count is rounded down, so 2047 also
// shows "1 K".
std::string FileSizeText(std::int64_t size) {
    if (size <= 1024) return std::to_string(size) + " 字节";
    return std::to_string(size / 1024) + " K";
}

// The element ids Image_, Percent_, Completed_, Undone_ and Action (no underscore), each followed
// by the transfer id, are what FileTransfers later looks up to update this box. The about:TF link
// targets carry the same id back to whatever handles the click.
std::string OfferBoxHtml(const OfferBox& b) {
    const std::string& id = b.transferId;
    const std::string colour = "#545454";
    std::vector<std::string> lines;
    lines.push_back(
        "<table width=\"100%\" style=\"font-size:9pt;border:1px solid #808080;background-color:#FFFFCE;padding:2px;Scolor:");
    lines.push_back(colour);
    lines.push_back(";margin-top:2px;margin-bottom:5px;filter: alpha(opacity=80);\"><tr><td>");
    lines.push_back("<img id=\"");
    lines.push_back("Image_" + id);
    lines.push_back("\" src=\"");
    lines.push_back(b.programFolder + "/Images/File.gif");
    lines.push_back("\" align=\"absbottom\"> ");
    // Peer and file names go through MessageToHtml rather than being inserted as they are. The
    // same call later builds the completion and failure lines.
    const std::string name = MessageToHtml(b.peerName, b.programFolder);
    if (b.receiving)
        lines.push_back(name + " 要给您发送文件：");
    else
        lines.push_back(" 您要给 " + name + " 发送文件：");
    lines.push_back(MessageToHtml(b.fileName, b.programFolder) + "（" + FileSizeText(b.size) + "）<br>");
    lines.push_back("<span id=\"");
    lines.push_back("Percent_" + id);
    lines.push_back(b.receiving ? "\" style=\"position:relative;top:18px;left:5px;\">等待您的回应...</span><br>"
                                : "\" style=\"position:relative;top:18px;left:5px;\">等待对方回应...</span><br>");
    lines.push_back(
        "<table  width=\"288\" border=\"0\" cellpadding=\"0\" cellspacing=\"1\" bgcolor=\"#808080\" "
        "style=\"margin-bottom:5px\">");
    lines.push_back("   <tr bgcolor=\"#FFFFCE\">");
    lines.push_back("     <td>");
    lines.push_back(
        "       <table width=\"288\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#FFFFCE\" "
        "height=\"18\">");
    lines.push_back("       <tr bgcolor=\"#FFFFCE\">");
    lines.push_back("<td id=\"");
    lines.push_back("Completed_" + id);
    lines.push_back("\" width=\"0%\" bgcolor=\"#5FFF3F\"></td>");
    lines.push_back("<td id=\"");
    lines.push_back("Undone_" + id);
    lines.push_back("\" width=\"100%\" ></td>");
    for (const char* piece : {"      </tr>", "      </table>", "    </td>", "  </tr>", "</table>"})
        lines.push_back(piece);
    lines.push_back("<span id=\"");
    lines.push_back("Action" + id);
    lines.push_back("\">");
    if (b.receiving) {
        lines.push_back("<a href=\"about:TFAccept_" + id + "\" title=\"接受此文件\">接受</a>　");
        lines.push_back("<a href=\"about:TFdecline_" + id + "\" title=\"拒绝接受此文件\">拒绝</a> ");
    } else {
        lines.push_back("<a href=\"about:TFCancel_" + id + "\" title=\"取消发送此文件\">取消</a> ");
    }
    lines.push_back("</span>");
    lines.push_back("</td></tr></table>");
    // The pieces are joined as they are: a break inside an attribute would change the element ids.
    std::string html;
    for (const auto& line : lines) html += line;
    return html;
}

std::string PictureBoxHtml(const std::string& transferId, const std::string& senderName, const std::string& time,
                           const std::string& source, const std::string& programFolder) {
    // The sender name is converted with MessageToHtml and the source passed through
    // QuotedAttribute. The Image_ id is what complete() uses to swap the progress picture for the
    // stored one.
    return "<DIV style=\"padding-bottom:2px;color:#545454\">" + MessageToHtml(senderName, programFolder) + " " + time +
           " ：<br> <img id=\"Image_" + transferId + "\" src=" + QuotedAttribute(source) + " hspace=\"2\" vspace=\"2\">  </DIV>";
}

// The offered text must already be a bare, safe name: anything SafeReceiveName would change or
// refuse gives false. The suffix test lower-cases a copy, so "A.JPEG" passes and "a.png" does not.
bool PictureName(std::string_view offered) {
    auto name = SafeReceiveName(offered);
    if (!name || *name != offered) return false;
    std::string lower(*name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

}  // namespace orvane
