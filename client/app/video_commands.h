#pragma once
// orvane-cli's commands for video conversations: video, video-accept, video-refuse, video-stop,
// video-status, video-snapshot. Their events (video-offer, video-state, video-frame, video-rate,
// video-capture-error, video-end) are printed by ConversationEvents.

#include "client/app/command_table.h"
#include "client/app/event_output.h"
#include "client/session/conversation_client.h"

namespace orvane::cli {

void AddVideoCommands(CommandTable& table, ConversationClient& client, EventOutput& out);

// A picture as a binary PPM (P6) file; false when it cannot be written.
bool WritePpm(const std::string& path, const DecodedPicture& picture);

}  // namespace orvane::cli
