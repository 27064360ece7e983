#pragma once
// The small interfaces through which the conversation models reach the rest of the client: the
// peer links that carry their traffic, the tray alert queue, the tasks (transfers, audio, video)
// that belong to a window, and the settings they read.

#include <cstdint>
#include <span>
#include <string>

namespace orvane {

class ChatWindow;

// The links to peers. Sending goes directly over UDP when the link has a confirmed path, else on
// the server link; `forceServer` sends on the server link in any case.
class PeerSender {
public:
    virtual ~PeerSender() = default;
    virtual bool serverConnected() const = 0;
    // Makes sure the contact has a peer link (created with the announce flag set).
    virtual void ensureLink(std::int32_t contactId) = 0;
    virtual bool sendToPeer(std::int32_t contactId, std::span<const std::uint8_t> payload, bool forceServer) = 0;
    // From now on every send on that link goes through the server.
    virtual void setRelay(std::int32_t contactId) = 0;
};

// The tray's alert queue.
class ChatAlerts {
public:
    virtual ~ChatAlerts() = default;
    virtual void queueWindow(ChatWindow& window) = 0;
    virtual void queueSystemMessage() = 0;
};

// File transfers, audio and video conversations shown in a window.
class ChatTasks {
public:
    virtual ~ChatTasks() = default;
    virtual int countTasks(const ChatWindow& window) const = 0;
    // Ends each task as the own user would: interrupt, decline or cancel.
    virtual void endTasks(ChatWindow& window) = 0;
};

// Settings the conversation models read; the owner keeps them current.
struct ChatSettings {
    std::string programFolder;
    bool soundsOff = false;              // DontPlaySound
    std::string messageSound;            // MsgSound; empty: Sound/Type.wav of the program folder
    std::uint32_t interfaceColour = 0xD2D2D2;  // CustomColor, blue-green-red
    std::string backgroundImage;         // BackGroundImage

    std::string soundFile() const {
        return messageSound.empty() ? programFolder + "/Sound/Type.wav" : messageSound;
    }
};

}  // namespace orvane
