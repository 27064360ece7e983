#pragma once
// Message history: one XML file in GB2312 per own user and peer under the program folder's History
// folder ("History/<own id>/<peer id>.xml", system messages in "-1.xml"), shown in a browser
// through the stylesheet "History/History.xsl".
//
// A new file has four CR LF lines: the XML declaration, the stylesheet instruction, the opening
// Log tag and the closing "</Log>". Every message element goes in front of "</Log>", so after the
// first message the fourth line holds all elements and the closing tag. Appending writes only the
// new element and the closing tag where "</Log>" stood, so its cost does not grow with the file.
// A crash in the middle of an append leaves the earlier messages intact; the next append cuts the
// half-written element off before writing its own.

#include <cstdint>
#include <filesystem>
#include <string>

#include "client/conversations/contact_directory.h"
#include "client/conversations/message_html.h"

namespace orvane {

inline constexpr std::string_view kHistoryFolderName = "History";
inline constexpr std::string_view kHistoryStylesheetName = "History.xsl";
inline constexpr std::int32_t kSystemMessagesPeer = -1;

// One message as history stores it.
struct HistoryMessage {
    std::int32_t senderId = 0;
    std::int32_t receiverId = 0;
    double sendTime = 0;  // OLE Automation date, local time
    FontLook look;
    std::string text;     // in clear, UTF-8
};

// The peer whose file holds a message: the receiver of an outgoing message (receiver negative or
// not the own user), else the sender.
std::int32_t HistoryPeer(std::int32_t ownId, std::int32_t senderId, std::int32_t receiverId);

// Date and time as the history writes them: "2026-3-7" and "9:05:01".
std::string HistoryDate(double oleDate);
std::string HistoryTime(double oleDate);

// Ampersands, angle brackets and double quotes as entities, the ampersand first, so entities
// already in the text get their ampersand escaped again (attribute values and element text).
std::string EscapeXml(std::string_view text);

// The element text (UTF-8) of one message.
std::string HistoryElement(const HistoryMessage& m, const std::string& fromName, const std::string& toName);
// The four lines of a new file (UTF-8).
std::string HistoryFileHeader(std::int32_t ownId, std::int32_t peerId);

class HistoryStore {
public:
    // `programFolder` holds the History folder; names come from `contacts`.
    HistoryStore(const std::filesystem::path& programFolder, const ContactDirectory& contacts);

    std::filesystem::path root() const { return root_; }
    std::filesystem::path ownFolder() const;
    std::filesystem::path fileOf(std::int32_t peerId) const;

    // Adds one message to its peer's file. Failures are not reported to the person (the message
    // is simply not recorded); the result says whether it was written.
    bool append(const HistoryMessage& message);

    bool ensureOwnFolder() const;

private:
    std::filesystem::path root_;
    const ContactDirectory& contacts_;
};

}  // namespace orvane
