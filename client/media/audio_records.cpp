/*
 * Serializes the audio conversation records to and from the wire, field by field in their declared
 * order, and builds the conversation ids and the invitation box HTML. The static asserts tie each
 * record's declared size to the sum of its parts. Because a refusal's answer is padded with zero
 * bytes, an answer always takes the full 49 bytes.
 */
#include "client/media/audio_records.h"

namespace orvane {

// 116 = 4 + 4 + participants + two endpoints; a change to any part's size stops the build here.
static_assert(AudioInvite::kSize == 4 + 4 + ChatParticipants::kSize + 2 * Endpoint::kSize);
static_assert(AudioAnswer::kSize == 4 + 4 + 1 + 2 * Endpoint::kSize);

void AudioInvite::encode(wire::Writer& w) const {
    w.i32(invitedId).i32(inviterId);
    participants.encode(w);
    inviterLocal.encode(w);
    inviterPublic.encode(w);
}

AudioInvite AudioInvite::decode(wire::Reader& r) {
    AudioInvite v;
    v.invitedId = r.i32();
    v.inviterId = r.i32();
    v.participants = ChatParticipants::decode(r);
    v.inviterLocal = Endpoint::decode(r);
    v.inviterPublic = Endpoint::decode(r);
    return v;
}

void AudioAnswer::encode(wire::Writer& w) const {
    w.i32(inviterId).i32(answererId).u8(accepted ? 1 : 0);
    if (accepted) {
        answererLocal.encode(w);
        answererPublic.encode(w);
    } else {
        // The zeros stand in for the two endpoints so a refusal keeps the 49-byte size; from the
        // assert below, each endpoint is (49 - 9) / 2 = 20 bytes.
        w.zeros(2 * Endpoint::kSize);
    }
}

AudioAnswer AudioAnswer::decode(wire::Reader& r) {
    AudioAnswer v;
    v.inviterId = r.i32();
    v.answererId = r.i32();
    v.accepted = r.u8() == 1;
    // A refusal leaves the endpoints unset; their bytes are not held to be texts.
    v.answererLocal.ip = r.textClamped(15);
    v.answererLocal.port = r.u32();
    v.answererPublic.ip = r.textClamped(15);
    v.answererPublic.port = r.u32();
    return v;
}

void AudioNotice::encode(wire::Writer& w) const { w.i32(otherId).i32(senderId); }

AudioNotice AudioNotice::decode(wire::Reader& r) {
    AudioNotice v;
    v.otherId = r.i32();
    v.senderId = r.i32();
    return v;
}

void AudioData::encode(wire::Writer& w) const {
    // Head: receiver, sender, a zero word, then the count n; with n = 40 that is 16 + 40 = 56
    // bytes.
    w.i32(receiverId).i32(senderId).u32(0).u32(static_cast<std::uint32_t>(frames.size())).bytes(frames);
}

AudioData AudioData::decode(wire::Reader& r) {
    AudioData v;
    v.receiverId = r.i32();
    v.senderId = r.i32();
    // The third head word is read and dropped.
    r.u32();
    v.codedBytes = r.u32();
    // Only a count the data really holds is taken; any other leaves the frames empty.
    if (r.ok() && v.codedBytes <= r.remaining()) {
        auto bytes = r.bytes(v.codedBytes);
        v.frames.assign(bytes.begin(), bytes.end());
    }
    return v;
}

void MediaTimeout::encode(wire::Writer& w) const {
    w.i32(peerId).i32(senderId).u8(audio ? 1 : 0).u8(videoSpeech ? 1 : 0).u8(videoPictures ? 1 : 0);
}

MediaTimeout MediaTimeout::decode(wire::Reader& r) {
    MediaTimeout v;
    v.peerId = r.i32();
    v.senderId = r.i32();
    v.audio = r.u8() == 1;
    v.videoSpeech = r.u8() == 1;
    v.videoPictures = r.u8() == 1;
    return v;
}

std::string MakeAudioConversationId(std::int32_t peerId, std::uint32_t tick) {
    // Peer 1234 at tick 56789 gives "A1234_56789".
    return "A" + std::to_string(peerId) + "_" + std::to_string(tick);
}

std::string AudioOfferBoxHtml(const AudioBoxText& b) {
    constexpr std::string_view kColour = "#545454";
    std::string html;
    html += "<table width=\"100%\" style=\"font-size:9pt;border:1px solid #808080;background-color:#FFFFCE;padding:2px;Scolor:\n";
    html += std::string(kColour) + "\n";
    html += ";margin-top:2px;margin-bottom:5px;filter: alpha(opacity=80);\"><tr><td>\n";
    html += "<img id=\"Image_" + b.id + "\" src=\"" + b.programFolder + "/Images/Audio.gif\" align=\"texttop\"> \n";
    html += "<span id=\"Action" + b.id + "\" style=\"color:" + std::string(kColour) + "\">\n";
    // The invited side gets accept and decline links, and the inviter gets a cancel link; each
    // link carries the conversation id after its action name.
    if (b.invited) {
        html += b.peerNameHtml + " 邀请您开始音频对话，您可以选择 <a href=\"about:AHAccept_" + b.id +
                "\" title=\"接受音频对话邀请\">接受</a> 或 <a href=\"about:AHdecline_" + b.id +
                "\" title=\"拒绝音频对话邀请\">拒绝</a> 该邀请。\n";
    } else {
        html += "您已邀请 " + b.peerNameHtml + " 开始音频对话，请等待回应或 <a href=\"about:AHCancel_" + b.id +
                "\" title=\"取消音频对话邀请\">取消</a> 该邀请。\n";
    }
    html += "</span>\n</td></tr></table>";
    return html;
}

}  // namespace orvane
