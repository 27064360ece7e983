/*
 * Links orvane-cli's text commands and printed events to audio conversations. The
 * ConversationEvents methods turn conversation callbacks into named events keyed by conversation
 * id and peer account. AddAudioCommands registers lambdas that turn a user number into a contact,
 * and then into that contact's conversation, through client.audio(). The lambdas hold client and
 * out by reference, so both must outlive the command table.
 */
#include "client/app/audio_commands.h"

#include <sstream>

#include "client/app/conversation_commands.h"

namespace orvane::cli {
namespace {

// The return after the switch covers values outside the three named reasons.
const char* reasonWord(AudioConversations::EndReason r) {
    switch (r) {
        case AudioConversations::EndReason::Declined: return "declined";
        case AudioConversations::EndReason::Cancelled: return "cancelled";
        case AudioConversations::EndReason::Stopped: return "stopped";
    }
    return "stopped";
}

}  // namespace

void ConversationEvents::audioOffered(const TAudioHandShake& c) {
    // The direction is "invited" when c.invited() holds and "inviting" otherwise.
    out_.emit("audio-offer", {{"id", c.conversationId},
                              {"direction", c.invited() ? "invited" : "inviting"},
                              {"peer", accountOf(c.peerId)}});
}

void ConversationEvents::audioStarted(const TAudioHandShake& c) {
    out_.emit("audio-state", {{"id", c.conversationId}, {"peer", accountOf(c.peerId)}, {"state", "active"}});
}

void ConversationEvents::audioDeviceFailed(const TAudioHandShake& c, bool input) {
    out_.emit("audio-device-error", {{"id", c.conversationId}, {"device", input ? "input" : "output"}});
}

void ConversationEvents::audioEnded(const TAudioHandShake& c, AudioConversations::EndReason reason, bool byPeer) {
    // by-peer is written as "1" or "0".
    out_.emit("audio-end", {{"id", c.conversationId},
                            {"peer", accountOf(c.peerId)},
                            {"reason", reasonWord(reason)},
                            {"by-peer", byPeer ? "1" : "0"}});
}

void AddAudioCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    // The conversation with the contact of a user number.
    auto conversationOf = [&client, &out](const std::string& number) -> std::shared_ptr<TAudioHandShake> {
        auto contact = client.contactByNumber(number);
        auto c = contact ? client.audio().findByPeer(contact->id) : nullptr;
        if (!c) out.emit("error", {{"text", "no audio conversation with " + number}});
        return c;
    };
    // Looks up the contact directly, because no conversation exists yet to find with
    // conversationOf.
    table.add("audio", "audio USER_NUMBER", [&client, &out](const std::string& number) {
        auto c = client.contactByNumber(number);
        if (!c) {
            out.emit("error", {{"text", "no such contact: " + number}});
            return;
        }
        if (!client.startAudio(c->id)) out.emit("error", {{"text", "audio conversation not started with " + number}});
    });
    table.add("audio-accept", "audio-accept USER_NUMBER", [&client, &out, conversationOf](const std::string& number) {
        // The error is printed only when a conversation was found and accept fails; when none was
        // found, conversationOf has already reported it.
        if (auto c = conversationOf(number); c && !client.audio().accept(c->conversationId))
            out.emit("error", {{"text", "invitation not accepted: " + c->conversationId}});
    });
    table.add("audio-refuse", "audio-refuse USER_NUMBER", [&client, &out, conversationOf](const std::string& number) {
        if (auto c = conversationOf(number); c && !client.audio().decline(c->conversationId))
            out.emit("error", {{"text", "no invitation to refuse: " + c->conversationId}});
    });
    // Stops an active conversation, cancels an own invitation, refuses a received one.
    table.add("audio-stop", "audio-stop USER_NUMBER", [&client, conversationOf](const std::string& number) {
        // The result of stop is not checked, so this command prints nothing of its own.
        if (auto c = conversationOf(number)) client.audio().stop(c->conversationId);
    });
    table.add("audio-mute", "audio-mute USER_NUMBER speaker|mic on|off",
              [&client, &out, conversationOf](const std::string& arg) {
                  // Missing words leave their strings empty, which fails the check below and
                  // prints the usage; for example "1234 mic on" yields number 1234, what "mic",
                  // state "on".
                  std::istringstream words(arg);
                  std::string number, what, state;
                  words >> number >> what >> state;
                  // The syntax is checked before the lookup, so a malformed line gives the usage
                  // and not a no-conversation error.
                  if ((what != "speaker" && what != "mic") || (state != "on" && state != "off")) {
                      out.emit("error", {{"text", "audio-mute USER_NUMBER speaker|mic on|off"}});
                      return;
                  }
                  auto c = conversationOf(number);
                  if (!c) return;
                  // "on" passes true as the off flag: "speaker on" calls setSpeakerOff(id, true).
                  if (what == "speaker") client.audio().setSpeakerOff(c->conversationId, state == "on");
                  else client.audio().setMicOff(c->conversationId, state == "on");
              });
    table.add("audio-status", "audio-status", [&client, &out](const std::string&) {
        auto& a = client.audio();
        // One event per conversation. The path is "direct" only when a link exists and is not a
        // relay; no link counts as "relay". sent and played are totals of the audio object, the
        // same on every line.
        for (const auto& c : a.list())
            out.emit("audio-status", {{"id", c->conversationId},
                                      {"state", c->active ? "active" : c->invited() ? "invited" : "inviting"},
                                      {"path", c->link && !c->link->relay() ? "direct" : "relay"},
                                      {"sent", std::to_string(a.blocksSent())},
                                      {"played", std::to_string(a.blocksPlayed())}});
        // Emitted even when there are no conversations, so a reader always sees where the listing
        // ends.
        out.emit("audio-status-end", {{"sent", std::to_string(a.blocksSent())}, {"played", std::to_string(a.blocksPlayed())}});
    });
}

}  // namespace orvane::cli
