#pragma once
// What audio and video conversations share: the fields of one conversation on one side, and what a
// conversation writes into its chat window (the offer box's marks and icon, the lines of the peer's
// answers). The two lists differ only in their words and pictures.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/conversations/chat_window.h"

namespace orvane {

struct MediaHandShake {
    int direction = 0;  // 0 inviting, 1 invited
    std::int32_t peerId = 0;
    std::string peerName;
    ChatWindow* window = nullptr;
    std::string conversationId;
    bool active = false;
    bool busy = false;  // made while another conversation existed: ended at once

    bool invited() const { return direction == 1; }
    std::string imageId() const { return "Image_" + conversationId; }
    std::string actionId() const { return "Action" + conversationId; }
};

// The marks put behind the offer box's text when the conversation ends.
inline constexpr std::string_view kEndedMark = "<font color=\"#990000\">（已结束）</font>";
inline constexpr std::string_view kDeclinedMark = "<font color=\"#990000\">（已拒绝）</font>";
inline constexpr std::string_view kWasDeclinedMark = "<font color=\"#990000\">（已被拒绝）</font>";
inline constexpr std::string_view kCancelledMark = "<font color=\"#990000\">（已取消）</font>";

// The words and pictures of one kind of conversation.
struct MediaWords {
    std::string_view icon;         // "Audio.gif"
    std::string_view closedIcon;   // "AudioClose.gif"
    std::string_view acceptedLine;  // after the peer's name
    std::string_view refusedLine;
    std::string_view stoppedLine;
};

inline constexpr MediaWords kAudioWords{"Audio.gif", "AudioClose.gif", " 接受了您的音频对话邀请。</div>",
                                        " 拒绝了您的音频对话邀请。</div>", " 结束了音频对话。</div>"};
inline constexpr MediaWords kVideoWords{"Video.gif", "VideoClose.gif", " 接受了您的视频对话邀请。</div>",
                                        " 拒绝了您的视频对话邀请。</div>", " 结束了视频对话。</div>"};

// Writes a conversation's state into its chat window; does nothing once the window is gone.
class ConversationLines {
public:
    ConversationLines(std::string programFolder, const MediaWords& words)
        : programFolder_(std::move(programFolder)), words_(words) {}

    // A user's name as the window shows it (faces and all).
    std::string nameHtml(const std::string& name) const;
    // The opening of a coloured line that starts with a picture of the program's Images folder.
    std::string iconLine(std::string_view colour, std::string_view image) const;

    void append(MediaHandShake& c, const std::string& html) const;
    // The offer box's text loses its links and gets the mark behind it.
    void markEnded(MediaHandShake& c, std::string_view mark) const;
    // The offer box's picture shows the conversation as closed.
    void closeImage(MediaHandShake& c) const;
    // "<name> accepted / refused / ended": a line with the open or closed picture.
    void peerAccepted(MediaHandShake& c) const;
    void peerRefused(MediaHandShake& c) const;
    void peerStopped(MediaHandShake& c) const;
    // A line with the closed picture and a text of the caller's.
    void errorLine(MediaHandShake& c, std::string_view text) const;

private:
    std::string programFolder_;
    const MediaWords& words_;
};

// An HTML fragment without its links: each <a ...>text</a> becomes its text.
std::string WithoutLinks(std::string_view html);

}  // namespace orvane
