/*
 * Encodes and decodes the fixed-size video records field by field, and cuts compressed frames into
 * numbered fragments and joins them again. Each encode writes its fields in the order its decode
 * reads them, and the asserts below tie every kSize to those widths. SplitVideoFrame and
 * VideoReassembly::add share the 1024-byte fragment size and the kVideoMaxFrameBytes ceiling, so
 * every fragment set the splitter makes passes the reassembly's shape check.
 */
#include "client/media/video_records.h"

#include <algorithm>
#include <cstring>

namespace orvane {

// Changing a field's width without changing kSize stops the build; e.g. the picture format is five
// header fields (4+4+4+2+2), six 4-byte fields and 4 extra bytes, 44 in all.
static_assert(VideoFormat::kSize == 4 + 4 + 4 + 2 + 2 + 4 * 6 + 4);
static_assert(CompressorDescription::kSize == 16 * 4);
static_assert(VideoInvite::kSize == 4 + 4 + ChatParticipants::kSize + VideoEndpoints::kSize);
static_assert(VideoAnswer::kSize == 4 + 4 + 1 + VideoEndpoints::kSize);
// Both codec records are padded to 260 bytes: 4+44+212 for the format and 4+64+192 for the
// description.
static_assert(VideoFormatMessage::kSize == 4 + VideoFormat::kSize + 212);
static_assert(VideoCodecMessage::kSize == 4 + CompressorDescription::kSize + 192);
static_assert(VideoData::kHeadSize == 4 + 4 + 4 + 4 + 1 + 4 + 4 + 4);

// Inverse of FourCC: byte i becomes character i, so FourCCText(FourCC("div4")) gives "div4" again;
// zero bytes stay as NUL characters in the four-character string.
std::string FourCCText(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (8 * i)) & 0xff);
    return s;
}

void VideoFormat::encode(wire::Writer& w) const {
    w.u32(headerSize).i32(width).i32(height).u16(planes).u16(bitCount).u32(compression).u32(imageSize);
    w.i32(xPelsPerMeter).i32(yPelsPerMeter).u32(coloursUsed).u32(coloursImportant).bytes(extra.data(), extra.size());
}

VideoFormat VideoFormat::decode(wire::Reader& r) {
    VideoFormat v;
    v.headerSize = r.u32();
    v.width = r.i32();
    v.height = r.i32();
    v.planes = r.u16();
    v.bitCount = r.u16();
    v.compression = r.u32();
    v.imageSize = r.u32();
    v.xPelsPerMeter = r.i32();
    v.yPelsPerMeter = r.i32();
    v.coloursUsed = r.u32();
    v.coloursImportant = r.u32();
    r.bytes(v.extra.data(), v.extra.size());
    return v;
}

// Only the size fields are set and the rest keep their defaults; e.g. 320 by 240 gives an
// imageSize of 320*240*3 = 230400.
VideoFormat VideoFormat::Rgb24(int width, int height) {
    VideoFormat v;
    v.width = width;
    v.height = height;
    v.imageSize = static_cast<std::uint32_t>(width * height * 3);
    return v;
}

void CompressorDescription::encode(wire::Writer& w) const {
    w.i32(size).u32(flags).u32(handle).u32(type).u32(handler).u32(inputFormat).u32(outputFormat);
    w.u32(buffer1).u32(buffer2).i32(frameNumber).i32(keyEvery).i32(dataRate).i32(quality).i32(keyCount);
    w.u32(state).i32(stateSize);
}

CompressorDescription CompressorDescription::decode(wire::Reader& r) {
    CompressorDescription v;
    v.size = r.i32();
    v.flags = r.u32();
    v.handle = r.u32();
    v.type = r.u32();
    v.handler = r.u32();
    v.inputFormat = r.u32();
    v.outputFormat = r.u32();
    v.buffer1 = r.u32();
    v.buffer2 = r.u32();
    v.frameNumber = r.i32();
    v.keyEvery = r.i32();
    v.dataRate = r.i32();
    v.quality = r.i32();
    v.keyCount = r.i32();
    v.state = r.u32();
    v.stateSize = r.i32();
    return v;
}

// The order (audio local, audio public, video local, video public) must match decode below.
void VideoEndpoints::encode(wire::Writer& w) const {
    audioLocal.encode(w);
    audioPublic.encode(w);
    videoLocal.encode(w);
    videoPublic.encode(w);
}

VideoEndpoints VideoEndpoints::decode(wire::Reader& r) {
    VideoEndpoints v;
    v.audioLocal = Endpoint::decode(r);
    v.audioPublic = Endpoint::decode(r);
    v.videoLocal = Endpoint::decode(r);
    v.videoPublic = Endpoint::decode(r);
    return v;
}

void VideoInvite::encode(wire::Writer& w) const {
    w.i32(invitedId).i32(inviterId);
    participants.encode(w);
    inviter.encode(w);
}

VideoInvite VideoInvite::decode(wire::Reader& r) {
    VideoInvite v;
    v.invitedId = r.i32();
    v.inviterId = r.i32();
    v.participants = ChatParticipants::decode(r);
    v.inviter = VideoEndpoints::decode(r);
    return v;
}

void VideoAnswer::encode(wire::Writer& w) const {
    // A refusal still fills the endpoint bytes with zeros, so every answer is 4+4+1+80 = 89 bytes.
    w.i32(inviterId).i32(answererId).u8(accepted ? 1 : 0);
    if (accepted)
        answerer.encode(w);
    else
        w.zeros(VideoEndpoints::kSize);
}

VideoAnswer VideoAnswer::decode(wire::Reader& r) {
    VideoAnswer v;
    v.inviterId = r.i32();
    v.answererId = r.i32();
    // Only the byte 1 counts as acceptance; any other value, 2 included, reads as a refusal.
    v.accepted = r.u8() == 1;
    // A refusal leaves the endpoints unset; their bytes are not held to be texts.
    for (Endpoint* e :
         {&v.answerer.audioLocal, &v.answerer.audioPublic, &v.answerer.videoLocal, &v.answerer.videoPublic}) {
        e->ip = r.textClamped(15);
        e->port = r.u32();
    }
    return v;
}

void VideoNotice::encode(wire::Writer& w) const {
    w.i32(otherId).i32(senderId);
}

VideoNotice VideoNotice::decode(wire::Reader& r) {
    VideoNotice v;
    v.otherId = r.i32();
    v.senderId = r.i32();
    return v;
}

// After the peer id and the 44-byte format come 212 zero bytes, which decode skips.
void VideoFormatMessage::encode(wire::Writer& w) const {
    w.i32(peerId);
    format.encode(w);
    w.zeros(kSize - 4 - VideoFormat::kSize);
}

VideoFormatMessage VideoFormatMessage::decode(wire::Reader& r) {
    VideoFormatMessage v;
    v.peerId = r.i32();
    v.format = VideoFormat::decode(r);
    r.skip(kSize - 4 - VideoFormat::kSize);
    return v;
}

void VideoCodecMessage::encode(wire::Writer& w) const {
    w.i32(peerId);
    description.encode(w);
    w.zeros(kSize - 4 - CompressorDescription::kSize);
}

VideoCodecMessage VideoCodecMessage::decode(wire::Reader& r) {
    VideoCodecMessage v;
    v.peerId = r.i32();
    v.description = CompressorDescription::decode(r);
    r.skip(kSize - 4 - CompressorDescription::kSize);
    return v;
}

// The length is written from data.size(), not from the length field, so the head always agrees
// with the bytes that follow.
void VideoData::encode(wire::Writer& w) const {
    w.i32(receiverId).i32(senderId).u32(fragmentCount).u32(fragmentNumber).u8(key ? 1 : 0).u32(frameNumber);
    w.u32(frameSize).u32(static_cast<std::uint32_t>(data.size())).bytes(data);
}

VideoData VideoData::decode(wire::Reader& r) {
    VideoData v;
    v.receiverId = r.i32();
    v.senderId = r.i32();
    v.fragmentCount = r.u32();
    v.fragmentNumber = r.u32();
    v.key = r.u8() != 0;
    v.frameNumber = r.u32();
    v.frameSize = r.u32();
    v.length = r.u32();
    // Only a length the record really holds is taken; any other leaves the data empty.
    if (r.ok() && v.length <= r.remaining()) {
        auto bytes = r.bytes(v.length);
        v.data.assign(bytes.begin(), bytes.end());
    }
    // When the bytes were not taken, data stays empty while length keeps the announced value;
    // VideoReassembly::add then rejects the fragment through its n == f.length test.
    return v;
}

// The count is the ceiling of size/1024; e.g. a 2500-byte frame gives three fragments of 1024,
// 1024 and 452 bytes, numbered 1 to 3, each carrying frameSize 2500. The largest frame, 8179
// bytes, gives eight.
std::vector<VideoData> SplitVideoFrame(std::int32_t receiverId, std::int32_t senderId, bool key,
                                       std::uint32_t frameNumber, std::span<const std::uint8_t> frame) {
    std::vector<VideoData> fragments;
    if (frame.empty() || frame.size() > kVideoMaxFrameBytes) return fragments;
    const auto count = static_cast<std::uint32_t>((frame.size() + kVideoFragmentBytes - 1) / kVideoFragmentBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        VideoData f;
        f.receiverId = receiverId;
        f.senderId = senderId;
        f.fragmentCount = count;
        f.fragmentNumber = i + 1;
        f.key = key;
        f.frameNumber = frameNumber;
        f.frameSize = static_cast<std::uint32_t>(frame.size());
        auto part = frame.subspan(
            std::size_t{i} * kVideoFragmentBytes,
            std::min<std::size_t>(kVideoFragmentBytes, frame.size() - std::size_t{i} * kVideoFragmentBytes));
        f.data.assign(part.begin(), part.end());
        f.length = static_cast<std::uint32_t>(f.data.size());
        fragments.push_back(std::move(f));
    }
    return fragments;
}

// Only the state is reset; the buffer keeps old bytes, which the next frame overwrites from offset
// 0.
void VideoReassembly::clear() {
    collecting_ = false;
    collected_ = 0;
}

std::optional<ReassembledFrame> VideoReassembly::add(const VideoData& f) {
    const std::size_t n = f.data.size();
    // A fragment numbered 1 always starts over and discards any half-collected frame. For 2500
    // bytes the count must be 3.
    if (f.fragmentNumber == 1) {
        // A new frame; it is collected only when its announced shape can hold together.
        clear();
        const bool sane = f.frameSize >= 1 && f.frameSize <= kVideoMaxFrameBytes && f.fragmentCount >= 1 &&
                          f.fragmentCount == (f.frameSize + kVideoFragmentBytes - 1) / kVideoFragmentBytes;
        // An unsound first fragment leaves collecting_ false, so every later fragment of that
        // frame fails the fit test too.
        if (!sane) return std::nullopt;
        collecting_ = true;
        key_ = f.key;
        frameNumber_ = f.frameNumber;
        expected_ = f.frameSize;
        fragmentCount_ = f.fragmentCount;
        nextFragment_ = 1;
    }
    // Every fragment but the last must carry exactly 1024 bytes, and the last must bring the total
    // to exactly frameSize; e.g. 1024+1024+452 = 2500.
    const bool fits = collecting_ && f.frameNumber == frameNumber_ && f.fragmentNumber == nextFragment_ &&
                      f.fragmentCount == fragmentCount_ && f.frameSize == expected_ && n == f.length &&
                      collected_ + n <= expected_ &&
                      (f.fragmentNumber == fragmentCount_ ? collected_ + n == expected_ : n == kVideoFragmentBytes);
    if (!fits) {
        clear();
        return std::nullopt;
    }
    // This copy stays in the buffer because collected_+n never exceeds expected_, which is at most
    // 8179, below the buffer's 8180 bytes.
    std::memcpy(buffer_.data() + collected_, f.data.data(), n);
    collected_ += n;
    ++nextFragment_;
    // Nothing is handed on until the last fragment arrives.
    if (f.fragmentNumber != fragmentCount_) return std::nullopt;
    ReassembledFrame frame{
        frameNumber_, key_, {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(collected_)}};
    clear();
    return frame;
}

// E.g. peer 1001 and tick 5000 give "V1001_5000".
std::string MakeVideoConversationId(std::int32_t peerId, std::uint32_t tick) {
    return "V" + std::to_string(peerId) + "_" + std::to_string(tick);
}

}  // namespace orvane
