#pragma once
// orvane-cli's commands and events for conversations, friends and profiles.

#include "client/app/command_table.h"
#include "client/app/event_output.h"
#include "client/session/conversation_client.h"

namespace orvane::cli {

// "IP:PORT" of a forwarded port to announce on a peer link; none when the port is not 1..65535.
std::optional<Endpoint> ParseForwardedEndpoint(const std::string& text);

// Prints what happens in conversations as event lines.
class ConversationEvents : public ConversationObserver {
public:
    explicit ConversationEvents(EventOutput& out) : out_(out) {}
    void attach(const ConversationClient& client) { client_ = &client; }

    void chatShown(const ChatWindow&, const ChatMessageRecord& r, const std::string& sender,
                   const std::string& text, bool viaServer) override;
    void chatSent(const ChatMessageRecord& r, const std::string& text) override;
    void receiptArrived(const ChatMessageRecord& r) override;
    void sendFailed(const ChatMessageRecord& r, const std::string& receiverName) override;
    void typingChanged(const ChatWindow& w, bool typing) override;
    void systemMessage(const ChatMessageRecord& r) override;
    void searchRow(const FriendSearch::Row& row) override;
    void profileArrived(const UserDetails& d, bool own) override;
    void friendNoticeShown(const FriendOperDialog& d) override;
    void participantsChanged(const ChatWindow& w) override;
    void fileOffered(const FileTransfer& t) override;
    void fileProgress(const FileTransfer& t, std::uint64_t done, int percent) override;
    void fileEnded(const FileTransfer& t, FileTransfers::Outcome outcome, bool byPeer) override;
    // Printed by the audio commands' unit.
    void audioOffered(const TAudioHandShake& c) override;
    void audioStarted(const TAudioHandShake& c) override;
    void audioDeviceFailed(const TAudioHandShake& c, bool input) override;
    void audioEnded(const TAudioHandShake& c, AudioConversations::EndReason reason, bool byPeer) override;
    // Printed by the video commands' unit.
    void videoOffered(const TVideoHandShake& c) override;
    void videoStarted(const TVideoHandShake& c) override;
    void videoPicture(const TVideoHandShake& c, const DecodedPicture& p) override;
    void videoRateText(const TVideoHandShake& c, const std::string& text) override;
    void videoCaptureFailed(const TVideoHandShake& c, const std::string& error) override;
    void videoEnded(const TVideoHandShake& c, VideoConversations::EndReason reason, bool byPeer) override;

private:
    std::string accountOf(std::int32_t id) const;
    EventOutput& out_;
    const ConversationClient* client_ = nullptr;
};

// chat, typing, history, search, add-friend, answer-friend, remark, move-friend, remove-friend,
// group, profile, profile-update, send-file, send-picture, accept-file, decline-file, cancel-file, stop-file.
void AddConversationCommands(CommandTable& table, ConversationClient& client, EventOutput& out);

}  // namespace orvane::cli
