#pragma once
// The text and look of a chat message record: enciphered GBK on the wire, UTF-8 in the models.

#include <string>
#include <string_view>

#include "client/conversations/history_store.h"
#include "client/conversations/message_html.h"
#include "protocol/chat_message_record.h"

namespace orvane {

// At most this many bytes of the GBK text are sent; enciphered they take at most 1016 bytes.
inline constexpr std::size_t kMaxMessageTextBytes = 1014;
inline constexpr std::size_t kMaxFontNameBytes = 20;

// Puts the first 1014 bytes of the text (never half a character) into the record, enciphered.
void SetChatText(ChatMessageRecord& record, std::string_view utf8, std::string_view messageKey);
// The record's text in clear.
std::string ChatText(const ChatMessageRecord& record, std::string_view messageKey);

FontLook LookOf(const ChatMessageRecord& record);
void SetLook(ChatMessageRecord& record, const FontLook& look);

HistoryMessage HistoryMessageOf(const ChatMessageRecord& record, std::string_view messageKey);

}  // namespace orvane
