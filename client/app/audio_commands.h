#pragma once
// orvane-cli's commands for audio conversations: audio, audio-accept, audio-refuse, audio-stop,
// audio-mute, audio-status. Their events (audio-offer, audio-state, audio-end, audio-device-error)
// are printed by ConversationEvents.

#include "client/app/command_table.h"
#include "client/app/event_output.h"
#include "client/session/conversation_client.h"

namespace orvane::cli {

void AddAudioCommands(CommandTable& table, ConversationClient& client, EventOutput& out);

}  // namespace orvane::cli
