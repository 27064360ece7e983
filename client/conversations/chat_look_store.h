#pragma once
// The chat settings of one user in the settings store: the font of his messages ("\<user>\Font"),
// the chat window's size, splitter, send key and background ("\<user>\ChatingFormStore") and the
// interface colour ("\<user>\Init" "CustomColor"). Missing or unreadable values give the defaults.

#include <cstdint>
#include <optional>
#include <string>

#include "client/conversations/chat_window_rules.h"
#include "client/conversations/message_html.h"
#include "platform/settings_store.h"

namespace orvane {

struct ChatFormLayout {
    int width = kChatDesignWidth;
    int height = kChatDesignHeight;
    std::optional<int> splitTop;  // SpplitTop: where the splitter between view and input sits
    bool sendOnEnter = false;     // SendType "Enter"; anything else means Ctrl+Enter
};

class ChatLookStore {
public:
    ChatLookStore(platform::SettingsStore& store, std::string userNumber)
        : store_(store), user_(std::move(userNumber)) {}

    // The font, with the defaults ("宋体", black, 9 points, no styles) written where missing.
    FontLook font();
    bool setFont(const FontLook& look);

    ChatFormLayout layout() const;
    // Written on every resize of a chat window (Left and Top are kept but not read back).
    bool setBounds(int left, int top, int width, int height, std::optional<int> splitTop);
    bool setSendOnEnter(bool enter);

    std::string background() const;
    bool setBackground(const std::string& path);

    // The interface colour, blue-green-red; none when the default applies.
    std::optional<std::uint32_t> colour() const;
    // A colour, or none for the default (stored empty).
    bool setColour(std::optional<std::uint32_t> bgr);

private:
    std::string key(std::string_view sub) const { return "\\" + user_ + std::string(sub); }

    platform::SettingsStore& store_;
    std::string user_;
};

}  // namespace orvane
