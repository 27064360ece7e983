/*
 * Prints video conversation events for ConversationEvents and registers the video commands.
 * Commands name a conversation by the peer's user number: the number is looked up as a contact,
 * and that contact's id finds the conversation in client.video(). Events carry the conversation id
 * and usually the peer's account from accountOf. client and out are captured by reference, so they
 * must outlive the command table.
 */
#include "client/app/video_commands.h"

#include <fstream>

#include "client/app/conversation_commands.h"

namespace orvane::cli {
namespace {

const char* reasonWord(VideoConversations::EndReason r) {
    switch (r) {
        case VideoConversations::EndReason::Declined:
            return "declined";
        case VideoConversations::EndReason::Cancelled:
            return "cancelled";
        case VideoConversations::EndReason::Stopped:
            return "stopped";
    }
    // Reached only for a value outside the three named reasons.
    return "stopped";
}

const char* pathWord(const std::shared_ptr<TMySocket>& link) {
    // A missing link counts as relay; "direct" needs a link that exists and is not relayed.
    return link && !link->relay() ? "direct" : "relay";
}

}  // namespace

void ConversationEvents::videoOffered(const TVideoHandShake& c) {
    out_.emit(
        "video-offer",
        {{"id", c.conversationId}, {"direction", c.invited() ? "invited" : "inviting"}, {"peer", accountOf(c.peerId)}});
}

void ConversationEvents::videoStarted(const TVideoHandShake& c) {
    out_.emit("video-state", {{"id", c.conversationId}, {"peer", accountOf(c.peerId)}, {"state", "active"}});
}

void ConversationEvents::videoPicture(const TVideoHandShake& c, const DecodedPicture& p) {
    // count is the conversation's running total of shown pictures, number the frame number carried
    // by this picture.
    out_.emit("video-frame", {{"id", c.conversationId},
                              {"peer", accountOf(c.peerId)},
                              {"width", std::to_string(p.width)},
                              {"height", std::to_string(p.height)},
                              {"count", std::to_string(c.picturesShown)},
                              {"number", std::to_string(p.frameNumber)}});
}

void ConversationEvents::videoRateText(const TVideoHandShake& c, const std::string& text) {
    out_.emit("video-rate", {{"id", c.conversationId}, {"peer", accountOf(c.peerId)}, {"text", text}});
}

void ConversationEvents::videoCaptureFailed(const TVideoHandShake& c, const std::string& error) {
    out_.emit("video-capture-error", {{"id", c.conversationId}, {"text", error}});
}

void ConversationEvents::videoEnded(const TVideoHandShake& c, VideoConversations::EndReason reason, bool byPeer) {
    out_.emit("video-end", {{"id", c.conversationId},
                            {"peer", accountOf(c.peerId)},
                            {"reason", reasonWord(reason)},
                            {"by-peer", byPeer ? "1" : "0"}});
}

bool WritePpm(const std::string& path, const DecodedPicture& picture) {
    // Three bytes a pixel, for example 640 by 480 gives 921600 bytes.
    const std::size_t bytes = std::size_t{3} * picture.width * picture.height;
    // On rejection the file is never opened, so an existing file at path keeps its contents; extra
    // bytes in rgb beyond the computed size are not written.
    if (picture.width <= 0 || picture.height <= 0 || picture.rgb.size() < bytes) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Binary PPM header: magic, width and height, then a maximum sample value of 255.
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(bytes));
    // The stream state reflects both a failed open and a failed write.
    return static_cast<bool>(out);
}

void AddVideoCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    // The conversation with the contact of a user number.
    auto conversationOf = [&client, &out](const std::string& number) -> std::shared_ptr<TVideoHandShake> {
        auto contact = client.contactByNumber(number);
        auto c = contact ? client.video().findByPeer(contact->id) : nullptr;
        if (!c) out.emit("error", {{"text", "no video conversation with " + number}});
        return c;
    };
    table.add("video", "video USER_NUMBER", [&client, &out](const std::string& number) {
        // The contact is checked separately to give a distinct message before starting.
        auto c = client.contactByNumber(number);
        if (!c) {
            out.emit("error", {{"text", "no such contact: " + number}});
            return;
        }
        if (!client.startVideo(c->id)) out.emit("error", {{"text", "video conversation not started with " + number}});
    });
    table.add("video-accept", "video-accept USER_NUMBER", [&client, &out, conversationOf](const std::string& number) {
        // When the lookup fails, conversationOf has already reported it, so only a refused accept
        // adds an error.
        if (auto c = conversationOf(number); c && !client.video().accept(c->conversationId))
            out.emit("error", {{"text", "invitation not accepted: " + c->conversationId}});
    });
    table.add("video-refuse", "video-refuse USER_NUMBER", [&client, &out, conversationOf](const std::string& number) {
        if (auto c = conversationOf(number); c && !client.video().decline(c->conversationId))
            out.emit("error", {{"text", "no invitation to refuse: " + c->conversationId}});
    });
    // Stops an active conversation, cancels an own invitation, refuses a received one.
    table.add("video-stop", "video-stop USER_NUMBER", [&client, conversationOf](const std::string& number) {
        // The result of stop is not checked; only a failed lookup is reported.
        if (auto c = conversationOf(number)) client.video().stop(c->conversationId);
    });
    table.add("video-status", "video-status", [&client, &out](const std::string&) {
        auto& v = client.video();
        auto& a = client.audio();
        // One line per conversation: active wins over invited, which wins over inviting.
        for (const auto& c : v.list())
            out.emit("video-status", {{"id", c->conversationId},
                                      {"state", c->active      ? "active"
                                                : c->invited() ? "invited"
                                                               : "inviting"},
                                      {"audio-path", pathWord(c->audioLink)},
                                      {"video-path", pathWord(c->videoLink)},
                                      {"pictures", std::to_string(c->picturesShown)}});
        // Sent even when there are no conversations, so a reader always sees where the list ends;
        // it also reports the audio counters.
        out.emit("video-status-end", {{"sent", std::to_string(v.framesSent())},
                                      {"decoded", std::to_string(v.picturesDecoded())},
                                      {"speech-sent", std::to_string(a.blocksSent())},
                                      {"speech-played", std::to_string(a.blocksPlayed())}});
    });
    // Writes the peer's latest picture as a PPM file.
    table.add("video-snapshot", "video-snapshot USER_NUMBER FILE", [&out, conversationOf](const std::string& arg) {
        // Splits at the first space, so "12345 /tmp/a b.ppm" gives number "12345" and path "/tmp/a
        // b.ppm"; "12345" or "12345 " is rejected.
        const auto space = arg.find(' ');
        if (space == std::string::npos || space + 1 >= arg.size()) {
            out.emit("error", {{"text", "video-snapshot USER_NUMBER FILE"}});
            return;
        }
        const std::string path = arg.substr(space + 1);
        auto c = conversationOf(arg.substr(0, space));
        if (!c) return;
        // Fails when the latest picture has no size or too few bytes, as checked in WritePpm.
        if (!WritePpm(path, c->lastPicture)) {
            out.emit("error", {{"text", "no picture written to " + path}});
            return;
        }
        out.emit("video-snapshot", {{"id", c->conversationId},
                                    {"file", path},
                                    {"count", std::to_string(c->picturesShown)},
                                    {"number", std::to_string(c->lastPicture.frameNumber)}});
    });
}

}  // namespace orvane::cli
