/*
 * Looks up presence texts in kPresenceTable without regard to letter case. From the matching row
 * it derives the offline state, the tray picture and the text that a menu caption sends.
 */
#include "client/contacts/presence_texts.h"

#include "platform/ini_file.h"

namespace orvane {

bool SamePresence(std::string_view a, std::string_view b) { return platform::equalsIgnoreCase(a, b); }

const PresenceInfo* FindPresence(std::string_view text) {
    for (const auto& row : kPresenceTable)
        if (SamePresence(row.text, text)) return &row;
    return nullptr;
}

bool IsOfflinePresence(std::string_view presence) {
    return SamePresence(presence, kPresenceAppearOffline) || SamePresence(presence, kPresenceDisconnected);
}

int TrayPictureOf(std::string_view presence) {
    const PresenceInfo* row = FindPresence(presence);
    return row ? row->trayPicture : 2;
}

std::string PresenceOfMenuItem(std::string_view caption) {
    auto first = caption.find_first_not_of(" \t");
    auto last = caption.find_last_not_of(" \t");
    // A blank caption gives an empty text. 忙碌(&B) gives 忙碌, while 其它(&I)... keeps its whole text
    // because it ends in a dot, not ')'.
    if (first == std::string_view::npos) return {};
    std::string_view trimmed = caption.substr(first, last - first + 1);
    // The suffix is "(&X)": four single-byte characters.
    if (trimmed.size() >= 4 && trimmed[trimmed.size() - 4] == '(' && trimmed.back() == ')')
        trimmed.remove_suffix(4);
    return std::string(trimmed);
}

}  // namespace orvane
