#pragma once
// The wire records of audio conversations (the data after the command code) and the HTML the chat
// view shows for them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wire.h"
#include "protocol/chat_message_record.h"
#include "protocol/record_codec.h"

namespace orvane {

// Speech per CMD_AUDIO_DATA: four G.729A frames of 10 bytes (20 ms).
inline constexpr std::size_t kAudioFrameBytes = 10;
inline constexpr std::size_t kAudioFramesPerBlock = 4;
inline constexpr std::uint32_t kAudioCodedBytes = kAudioFrameBytes * kAudioFramesPerBlock;  // n = 40

// CMD_AUDIO_INVITE data, 116 bytes.
struct AudioInvite {
    static constexpr std::size_t kSize = 116;
    std::int32_t invitedId = 0;
    std::int32_t inviterId = 0;
    ChatParticipants participants;  // of the inviter's window
    Endpoint inviterLocal;
    Endpoint inviterPublic;
    void encode(wire::Writer& w) const;
    static AudioInvite decode(wire::Reader& r);
};

// CMD_AUDIO_ANSWER data, 49 bytes; a refusal carries the ids and the flag only.
struct AudioAnswer {
    static constexpr std::size_t kSize = 49;
    std::int32_t inviterId = 0;
    std::int32_t answererId = 0;
    bool accepted = false;
    Endpoint answererLocal;
    Endpoint answererPublic;
    void encode(wire::Writer& w) const;
    static AudioAnswer decode(wire::Reader& r);
};

// CMD_AUDIO_CANCEL and CMD_AUDIO_STOP data, 8 bytes.
struct AudioNotice {
    static constexpr std::size_t kSize = 8;
    std::int32_t otherId = 0;   // the user told
    std::int32_t senderId = 0;  // the user telling
    void encode(wire::Writer& w) const;
    static AudioNotice decode(wire::Reader& r);
};

// CMD_AUDIO_DATA data: 16 bytes of head and n coded bytes (56 bytes as sent).
struct AudioData {
    static constexpr std::size_t kHeadSize = 16;
    std::int32_t receiverId = 0;
    std::int32_t senderId = 0;
    std::uint32_t codedBytes = 0;  // n as received
    std::vector<std::uint8_t> frames;  // the n bytes, when the data holds them all
    void encode(wire::Writer& w) const;
    static AudioData decode(wire::Reader& r);
};

// CMD_MEDIA_TIMEOUT data, 11 bytes: the peer, the own id, then which media timed out: an audio
// conversation's speech, or a video conversation's speech or pictures (one flag byte each).
struct MediaTimeout {
    static constexpr std::size_t kSize = 11;
    std::int32_t peerId = 0;
    std::int32_t senderId = 0;
    bool audio = false;
    bool videoSpeech = false;
    bool videoPictures = false;
    void encode(wire::Writer& w) const;
    static MediaTimeout decode(wire::Reader& r);
};

// "A" + peer id + "_" + the own millisecond tick.
std::string MakeAudioConversationId(std::int32_t peerId, std::uint32_t tick);

// The invitation box. Names are given as HTML already (MessageToHtml).
struct AudioBoxText {
    bool invited = false;  // the invited side's box
    std::string id;
    std::string programFolder;
    std::string peerNameHtml;
};
std::string AudioOfferBoxHtml(const AudioBoxText& box);

}  // namespace orvane
