#pragma once
// Connects the conversation models to the running client: the contact list as their directory,
// the server link as the path to peers (the server relays every chat command), the tray's alert
// queue, the message history, the command handlers of the server link, and one TChatingForm per
// conversation.

#include <QColor>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>

#include "client/conversations/chat_messages.h"
#include "client/conversations/chat_ports.h"
#include "client/conversations/contact_directory.h"
#include "client/conversations/history_store.h"
#include "client/core/orvane_main.h"
#include "client/core/session.h"

namespace forms {

class TChatingForm;

class ConversationHost : public orvane::ContactDirectory, public orvane::PeerSender, public orvane::ChatAlerts {
public:
    ConversationHost(orvane::TOrvaneMain& main, orvane::Session& session, const QString& programDir);
    ~ConversationHost() override;

    // The conversation with one contact: found or made, shown and focused.
    void openChat(std::int32_t userId);
    // A chat window of the alert queue.
    void showChat(orvane::ChatWindowKey key);
    void setInterfaceColour(QColor colour);
    TChatingForm* formOf(orvane::ChatWindow& window);
    orvane::ChatWindowList& windows() { return windows_; }
    orvane::ChatMessages& messages() { return messages_; }

    // ContactDirectory
    std::int32_t ownId() const override;
    std::string ownAccount() const override;
    std::string ownName() const override;
    std::optional<orvane::ContactInfo> find(std::int32_t id) const override;

    // PeerSender: everything goes on the server link.
    bool serverConnected() const override;
    void ensureLink(std::int32_t) override {}
    bool sendToPeer(std::int32_t contactId, std::span<const std::uint8_t> payload, bool forceServer) override;
    void setRelay(std::int32_t) override {}

    // ChatAlerts
    void queueWindow(orvane::ChatWindow& window) override;
    void queueSystemMessage() override;

private:
    void registerHandlers();
    void closeAll();
    orvane::FontLook storedFont() const;
    void storeFont(const orvane::FontLook& look);

    orvane::TOrvaneMain& main_;
    orvane::Session& session_;
    QString programDir_;
    orvane::ChatSettings settings_;
    orvane::ChatEnvironment env_;
    orvane::HistoryStore history_;
    orvane::ChatWindowList windows_;
    orvane::ChatMessages messages_;
    std::map<orvane::ChatWindow*, std::unique_ptr<TChatingForm>> forms_;
    QTimer resendTimer_;  // MsgTimer
    QColor colour_{0xD2, 0xD2, 0xD2};
};

}  // namespace forms
