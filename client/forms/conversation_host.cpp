/*
 * Joins the chat models to the running client through one shared ChatEnvironment built from this
 * host, the settings and the history store. Server commands for chat text, receipts, typing and
 * member lists are decoded and handed to the ChatMessages model, which calls back here to find
 * contacts, send payloads over the server link and queue tray alerts. Each ChatWindow gets at most
 * one TChatingForm, made on first need and kept in a map keyed by the window's address until the
 * form closes or the session logs out. A resend timer runs only while the message model has work,
 * and the chat font is stored per account in the settings store.
 */
#include "conversation_host.h"

#include <QGuiApplication>
#include <QScreen>

#include "chat_form.h"
#include "client/contacts/presence_texts.h"
#include "client/core/command_catalogue.h"
#include "platform/wire.h"

namespace forms {
namespace {

// QTimer takes its interval as an int, so the shared resend interval is narrowed once here.
constexpr int kResendMs = static_cast<int>(orvane::kResendIntervalMs);
// Appended to the account number to build the per-account font section used by storedFont and
// storeFont.
constexpr const char* kFontKey = "\\Font";

// Packs red into the low byte, green into the next and blue into the third, so QColor(1, 2, 3)
// gives 0x030201.
std::uint32_t toBgr(QColor c) {
    return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
           static_cast<std::uint32_t>(c.blue()) << 16;
}

}  // namespace

ConversationHost::ConversationHost(orvane::TOrvaneMain& main, orvane::Session& session, const QString& programDir)
    : main_(main),
      session_(session),
      programDir_(programDir),
      env_{main.ui(), main.clock(), *this, *this, *this, settings_, &history_, nullptr, main.messageKey()},
      history_(programDir.toStdString(), *this),
      windows_(env_),
      messages_(env_, windows_) {
    settings_.programFolder = programDir.toStdString();
    resendTimer_.setInterval(kResendMs);
    // The timer stops itself as soon as a resend pass returns false, so it never ticks with
    // nothing to do.
    QObject::connect(&resendTimer_, &QTimer::timeout, [this] {
        if (!messages_.resendPass()) resendTimer_.stop();
    });
    // The model asks for the timer whenever it queues something; a running timer is left alone so
    // its current interval is not restarted.
    messages_.setTimerStarter([this] {
        if (!resendTimer_.isActive()) resendTimer_.start();
    });
    orvane::ChatEvents events;
    // A message for a conversation nobody opened yet makes its window, hidden until the person
    // opens the alert.
    events.messageShown = [this](const orvane::ChatWindow& window, const orvane::ChatMessageRecord&, const std::string&, bool) {
        // formOf only creates the form and does not show it, so the window exists but stays hidden
        // until opened from the alert.
        formOf(const_cast<orvane::ChatWindow&>(window));
    };
    messages_.setEvents(std::move(events));
    // Opening a chat from the contact list and logging out both reach this host through the
    // session's hooks.
    session_.contactHooks.openChat = [this](std::int32_t id) { openChat(id); };
    session_.logoutHooks.push_back([this] { closeAll(); });
    registerHandlers();
}

// Empties the four command handlers first, so the server link can no longer call lambdas that
// capture this destroyed host.
ConversationHost::~ConversationHost() {
    for (std::uint8_t code : {orvane::CMD_CHAT, orvane::CMD_CHAT_RECEIPT, orvane::CMD_TYPING,
                              orvane::CMD_CONVERSATION_MEMBERS})
        main_.handlers.set(code, {});
    forms_.clear();
}

void ConversationHost::registerHandlers() {
    // Each handler decodes its payload with a wire::Reader over the received bytes and passes the
    // decoded record straight to the message model.
    main_.handlers.set(orvane::CMD_CHAT, [this](std::span<const std::uint8_t> data) {
        wire::Reader r(data);
        messages_.receiveChat(orvane::ChatMessageRecord::decode(r), true);
    });
    main_.handlers.set(orvane::CMD_CHAT_RECEIPT, [this](std::span<const std::uint8_t> data) {
        wire::Reader r(data);
        messages_.receiveReceipt(orvane::ChatReceipt::decode(r));
    });
    main_.handlers.set(orvane::CMD_TYPING, [this](std::span<const std::uint8_t> data) {
        wire::Reader r(data);
        messages_.receiveTyping(orvane::TypingNotice::decode(r));
    });
    main_.handlers.set(orvane::CMD_CONVERSATION_MEMBERS, [this](std::span<const std::uint8_t> data) {
        wire::Reader r(data);
        messages_.receiveMembers(orvane::ConversationMembers::decode(r), true);
    });
}

// Returns the existing form for the window; otherwise builds one with the stored font, the current
// colour and background, wires its callbacks to the model and places it on screen.
TChatingForm* ConversationHost::formOf(orvane::ChatWindow& window) {
    auto found = forms_.find(&window);
    if (found != forms_.end()) return found->second.get();
    auto form = std::make_unique<TChatingForm>(window, programDir_);
    TChatingForm* raw = form.get();
    raw->setFontLook(storedFont());
    raw->applyColour(colour_);
    raw->applyBackground(QString::fromStdString(settings_.backgroundImage));
    raw->send = [this](orvane::ChatWindow& w, const std::string& text, const orvane::FontLook& look) {
        return messages_.send(w, text, look, text.size());
    };
    raw->inputChanged = [this](orvane::ChatWindow& w, bool hasText) { messages_.inputChanged(w, hasText); };
    raw->fontChosen = [this](orvane::ChatWindow&, const orvane::FontLook& look) { storeFont(look); };
    // An invalid colour falls back to the same light grey that colour_ starts with.
    raw->colourChosen = [this](QColor colour) { setInterfaceColour(colour.isValid() ? colour : QColor(0xD2, 0xD2, 0xD2)); };
    raw->backgroundChosen = [this](orvane::ChatWindow&, const QString& path) {
        settings_.backgroundImage = path.toStdString();
        // A background chosen in one window is applied to every open chat form, not just the one
        // it came from.
        for (auto& [w, f] : forms_) f->applyBackground(path);
    };
    // The form's alert entry is removed and the map entry dropped before windows_.close, because w
    // may no longer be valid once the model has closed it.
    raw->closed = [this](orvane::ChatWindow& w) {
        main_.alerts.removeChat(static_cast<orvane::ChatWindowKey>(w.serial()));
        auto it = forms_.find(&w);
        if (it != forms_.end()) {
            // The form is running its own close callback, so it is released from its unique_ptr
            // and deleted later by the event loop instead of at once.
            it->second.release()->deleteLater();
            forms_.erase(it);
        }
        windows_.close(w);
    };
    // Placement: 20 pixels right of and below the last open chat window, back to the corner when
    // that leaves the work area; the first one is centred.
    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1280, 800);
    // Walks the model's windows in their list order and keeps the last one that already has a
    // form; the new window has no map entry yet, so it never counts as its own predecessor.
    TChatingForm* last = nullptr;
    for (const auto& w : windows_.windows()) {
        auto it = forms_.find(w.get());
        if (it != forms_.end()) last = it->second.get();
    }
    // A previous form at (300, 200) puts the new one at (320, 220); with none, the form is centred
    // in the work area.
    QPoint at = last ? last->pos() + QPoint(20, 20) : area.center() - QPoint(raw->width() / 2, raw->height() / 2);
    // Only the cascaded position is checked: if the form would not lie wholly inside the work
    // area, it jumps to the area's top-left corner.
    if (last && !area.contains(QRect(at, raw->size()))) at = area.topLeft();
    raw->move(at);
    forms_[&window] = std::move(form);
    return raw;
}

// Finds or makes the two-person conversation with this contact and clears its pending tray alert,
// because the person is opening it now.
void ConversationHost::openChat(std::int32_t userId) {
    orvane::ChatWindow* window =
        windows_.FindOrCreateChatWindow(orvane::ChatParticipants::pair(ownId(), userId), true);
    if (!window) return;
    main_.alerts.removeChat(static_cast<orvane::ChatWindowKey>(window->serial()));
    window->alerted = true;
    TChatingForm* form = formOf(*window);
    // showNormal also restores a minimised form before it is raised and focused.
    form->showNormal();
    form->raise();
    form->activateWindow();
}

// Used by the tray's alert queue; a key whose window no longer exists is ignored.
void ConversationHost::showChat(orvane::ChatWindowKey key) {
    orvane::ChatWindow* window = windows_.bySerial(static_cast<int>(key));
    if (!window) return;
    TChatingForm* form = formOf(*window);
    form->showNormal();
    form->raise();
    form->activateWindow();
}

void ConversationHost::setInterfaceColour(QColor colour) {
    colour_ = colour;
    // The colour is kept both as a QColor for the forms and in BGR form in the chat settings.
    settings_.interfaceColour = toBgr(colour);
    for (auto& [w, f] : forms_) f->applyColour(colour);
}

// Forms are hidden before they are destroyed.
void ConversationHost::closeAll() {
    for (auto& [w, f] : forms_) f->hide();
    forms_.clear();
    while (!windows_.windows().empty()) windows_.close(*windows_.windows().front());
}

orvane::FontLook ConversationHost::storedFont() const {
    orvane::FontLook look;
    // With account number 10001 the section is "\10001\Font", so each account keeps its own font.
    const std::string key = "\\" + main_.settings.userNumber + kFontKey;
    auto& store = main_.store();
    const std::string name = store.value(key, "Name");
    // An empty stored name falls back to a fixed default font name.
    look.name = name.empty() ? "宋体" : name;
    // A missing or non-numeric colour parses as 0, and a missing or non-positive size becomes 9.
    look.colour = static_cast<std::uint32_t>(std::strtoul(store.value(key, "Color").c_str(), nullptr, 10));
    const int size = std::atoi(store.value(key, "Size").c_str());
    look.size = size > 0 ? size : 9;
    // Each style flag is set only when the stored text is exactly "1".
    look.bold = store.value(key, "fsBold") == "1";
    look.italic = store.value(key, "fsItalic") == "1";
    look.underline = store.value(key, "fsUnderline") == "1";
    look.strikeOut = store.value(key, "fsStrikeOut") == "1";
    return look;
}

// Writes the same keys storedFont reads, then applies the look to every open form.
void ConversationHost::storeFont(const orvane::FontLook& look) {
    const std::string key = "\\" + main_.settings.userNumber + kFontKey;
    auto& store = main_.store();
    store.set(key, "Name", look.name);
    store.set(key, "Color", std::to_string(look.colour));
    store.set(key, "Size", std::to_string(look.size));
    store.set(key, "fsBold", look.bold ? "1" : "0");
    store.set(key, "fsItalic", look.italic ? "1" : "0");
    store.set(key, "fsUnderline", look.underline ? "1" : "0");
    store.set(key, "fsStrikeOut", look.strikeOut ? "1" : "0");
    for (auto& [w, f] : forms_) f->setFontLook(look);
}

// -1 when the own record is not loaded yet, as before login completes.
std::int32_t ConversationHost::ownId() const {
    const orvane::UserRecord* own = session_.lists().OwnRecord();
    return own ? own->userId : -1;
}

std::string ConversationHost::ownAccount() const {
    const orvane::UserRecord* own = session_.lists().OwnRecord();
    return own ? own->userNumber : std::string();
}

std::string ConversationHost::ownName() const {
    const orvane::UserRecord* own = session_.lists().OwnRecord();
    return own ? own->nickname : std::string();
}

// Negative ids and unknown users give no result.
std::optional<orvane::ContactInfo> ConversationHost::find(std::int32_t id) const {
    if (id < 0) return std::nullopt;
    const orvane::UserRecord* user = session_.lists().user(id);
    if (!user) return std::nullopt;
    orvane::ContactInfo info;
    info.id = user->userId;
    info.account = user->userNumber;
    info.name = user->nickname;
    info.stateText = user->presence;
    const orvane::PresenceInfo* presence = orvane::FindPresence(user->presence);
    // Presence text that matches no known presence gets tree picture 3.
    info.stateIcon = presence ? presence->treePicture : 3;
    info.groupName = user->groupName;
    info.organisation = user->isMember();
    return info;
}

bool ConversationHost::serverConnected() const { return main_.link.connected(); }

// The contact id and the force-server flag are ignored, because every payload goes over the single
// server link.
bool ConversationHost::sendToPeer(std::int32_t, std::span<const std::uint8_t> payload, bool) {
    return main_.link.send(payload);
}

void ConversationHost::queueWindow(orvane::ChatWindow& window) {
    // The window's serial is the alert key, the same key that openChat and the closed callback
    // remove.
    main_.alerts.chatWhileHidden(static_cast<orvane::ChatWindowKey>(window.serial()));
}

void ConversationHost::queueSystemMessage() {
    main_.alerts.systemMessage(main_.settings.dontPlaySound, settings_.soundFile());
}

}  // namespace forms
