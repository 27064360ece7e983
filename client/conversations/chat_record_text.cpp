/*
 * Converts between the models' UTF-8 text and font look and a record's wire fields. Text is turned
 * into GBK, cut, then enciphered with the message key; reading runs the same steps in reverse.
 */
#include "client/conversations/chat_record_text.h"

#include "platform/gbk.h"
#include "protocol/cipher.h"

namespace orvane {

void SetChatText(ChatMessageRecord& record, std::string_view utf8, std::string_view messageKey) {
    std::string gbk = platform::gbk::fromUtf8(utf8);
    // The cut is made on the GBK bytes before enciphering, so the limit counts wire bytes, not
    // UTF-8 bytes.
    gbk.resize(platform::gbk::fittingPrefix(gbk, kMaxMessageTextBytes));
    std::string cipher = EncipherText(messageKey, gbk);
    record.setText({reinterpret_cast<const std::uint8_t*>(cipher.data()), cipher.size()});
}

// Copies the record's bytes into a string, deciphers them with the same key SetChatText used, and
// converts the GBK result back to UTF-8.
std::string ChatText(const ChatMessageRecord& record, std::string_view messageKey) {
    auto bytes = record.textBytes();
    std::string cipher(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return platform::gbk::toUtf8(DecipherText(messageKey, cipher));
}

// Style flags are stored as numbers; any nonzero value reads as set.
FontLook LookOf(const ChatMessageRecord& record) {
    FontLook look;
    look.name = platform::gbk::toUtf8(record.fontName);
    look.colour = record.fontColor;
    look.size = record.fontSize;
    look.bold = record.bold != 0;
    look.italic = record.italic != 0;
    look.underline = record.underline != 0;
    look.strikeOut = record.strikeOut != 0;
    return look;
}

void SetLook(ChatMessageRecord& record, const FontLook& look) {
    std::string name = platform::gbk::fromUtf8(look.name);
    // The font name is cut on its GBK bytes to kMaxFontNameBytes, the same way the message text is
    // cut.
    name.resize(platform::gbk::fittingPrefix(name, kMaxFontNameBytes));
    record.fontName = name;
    record.fontColor = look.colour;
    record.fontSize = look.size;
    record.bold = look.bold;
    record.italic = look.italic;
    record.underline = look.underline;
    record.strikeOut = look.strikeOut;
}

HistoryMessage HistoryMessageOf(const ChatMessageRecord& record, std::string_view messageKey) {
    HistoryMessage m;
    m.senderId = record.senderId;
    m.receiverId = record.receiverId;
    m.sendTime = record.sendTime;
    m.look = LookOf(record);
    // The text is deciphered here, so the history entry holds clear text.
    m.text = ChatText(record, messageKey);
    return m;
}

}  // namespace orvane
