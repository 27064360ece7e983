/*
 * Keeps one TChatingForm for each conversation model, keyed by the model's address, and wires each
 * form's callbacks to the ConversationClient or to its own helpers. The model side reports
 * opening, showing and closing, participant, typing, profile and link changes, and audio and video
 * events; each is matched to its form through formOf, and an event for a window without a form is
 * dropped. It also owns at most one enlarged video window and one screen-capture form. Delayed
 * work finds its chat again by the window's serial, so a chat closed in the meantime is skipped.
 * Interface colour and background are pushed to every open form.
 */
#include "chat_forms.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "chat_form.h"
#include "chat_input.h"
#include "chat_view.h"
#include "copy_screen_form.h"
#include "portal_screenshot.h"
#include "video_form.h"
#include "client/conversations/chat_window_rules.h"
#include "client/core/orvane_main.h"
#include "client/media/av_settings.h"
#include "desktop.h"

namespace forms {

// Warning shown when neither the direct screen read nor the desktop portal yields a picture.
inline constexpr std::string_view kCaptureUnavailable =
    "无法截取屏幕：桌面不允许程序直接读取屏幕，也没有可用的截图门户(xdg-desktop-portal)。";
namespace {

// Peer id under which the system window's history is opened.
constexpr std::int32_t kSystemId = -1;
constexpr const char* kSystemMessages = "系统消息";
constexpr const char* kHintCaption = "提示";

// Colours are stored as 0x00BBGGRR: 0x00332211 gives red 0x11, green 0x22, blue 0x33; toBgr packs
// them back and drops alpha.
QColor fromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
std::uint32_t toBgr(QColor c) {
    return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
           static_cast<std::uint32_t>(c.blue()) << 16;
}

// Falls back to a 1280x800 area at the origin when there is no primary screen.
orvane::Rect workArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect a = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    return {a.left(), a.top(), a.width(), a.height()};
}

}  // namespace

ChatForms::ChatForms(const QString& programDir) : programDir_(programDir) {}

// The enlarged window's `closed` is cleared so closing it does not call back into this object. The
// capture form is disconnected so its destroyed handler does not run. Forms are detached before
// deletion so they no longer read their models.
ChatForms::~ChatForms() {
    if (videoForm_) {
        videoForm_->closed = nullptr;
        delete videoForm_;
    }
    if (capture_) {
        capture_->disconnect();
        delete capture_;
    }
    for (auto& [w, f] : forms_) {
        f->detach();
        delete f;
    }
}

// Null for a model that has no form, e.g. one opened while client_ was unset or one already
// closing.
TChatingForm* ChatForms::formOf(const orvane::ChatWindow& window) const {
    auto it = forms_.find(&window);
    return it == forms_.end() ? nullptr : it->second;
}

// Does nothing without client_. The callbacks hold the client by reference, so the client must
// outlive every form.
void ChatForms::chatWindowOpened(orvane::ChatWindow& window) {
    if (!client_) return;
    orvane::ChatLookStore look = client_->lookStore();
    const orvane::ChatFormLayout layout = look.layout();
    auto* form = new TChatingForm(window, programDir_, layout);
    form->setFontLook(look.font());
    form->applyColour(colour_);
    form->applyBackground(QString::fromStdString(client_->chatSettings().backgroundImage));

    orvane::ConversationClient& client = *client_;
    form->send = [&client](orvane::ChatWindow& w, const std::string& text, std::size_t richBytes) {
        return client.sendInput(w, text, richBytes);
    };
    form->inputChanged = [&client](orvane::ChatWindow& w, bool hasText) { client.inputChanged(w, hasText); };
    form->navigate = [&client](orvane::ChatWindow& w, const std::string& address) { return client.navigate(w, address); };
    form->requestClose = [&client](orvane::ChatWindow& w) { return client.closeWindow(w); };
    form->openHistory = [this](orvane::ChatWindow& w) { openHistory(w); };
    form->profileClicked = [this](orvane::ChatWindow& w) {
        if (w.profile && showDetails) showDetails(*w.profile);
    };
    // A chosen font becomes the sending look and is applied to every open form, not only the one
    // where it was chosen.
    form->fontChosen = [this, &client](const orvane::FontLook& chosen) {
        client.setSendingLook(chosen);
        for (auto& [w, f] : forms_) f->setFontLook(chosen);
    };
    // An invalid colour is stored as no colour (nullopt), which means the default.
    form->colourChosen = [this, &client](QColor colour) {
        client.setInterfaceColour(colour.isValid() ? std::optional<std::uint32_t>(toBgr(colour)) : std::nullopt);
        if (colourChanged) colourChanged(colour_);
    };
    form->backgroundChosen = [&client](const QString& path) { return client.setBackground(path.toStdString()); };
    form->boundsChanged = [&client](QRect bounds, int splitTop) {
        client.lookStore().setBounds(bounds.left(), bounds.top(), bounds.width(), bounds.height(), splitTop);
    };
    form->sendTypeChosen = [&client](bool enter) { client.lookStore().setSendOnEnter(enter); };
    form->fileClicked = [this](orvane::ChatWindow& w, const orvane::ContactInfo* t) { offerFile(w, t, {}); };
    form->fileDropped = [this](orvane::ChatWindow& w, const orvane::ContactInfo* t, const QString& path) {
        offerFile(w, t, path.toStdString());
    };
    form->captureChosen = [this](orvane::ChatWindow& w, bool hideFirst) { startCapture(w, hideFirst); };
    form->copyKeysOff = [&client] { return client.captureOpen(); };
    // The audio layer makes its own checks and says why it refuses.
    form->audioClicked = [&client](orvane::ChatWindow& w, const orvane::ContactInfo* t) {
        // No target sends nullopt, leaving the choice to the audio layer.
        client.audio().invite(w, t ? std::optional<std::int32_t>(t->id) : std::nullopt);
    };
    form->enlargeVideo = [this](orvane::ChatWindow& w) { openVideoForm(w); };
    form->videoClicked = [&client](orvane::ChatWindow& w, const orvane::ContactInfo* t) {
        client.video().invite(w, t ? std::optional<std::int32_t>(t->id) : std::nullopt);
    };

    // Placement: 20 pixels right of and below the last open chat window (the work area's corner
    // when that leaves it); the first one is centred.
    std::optional<orvane::Rect> last;
    // The new form is not in forms_ yet (it is added at the end), so it never counts as the last
    // window; later windows in the list overwrite earlier ones.
    for (const auto& w : client_->windows().windows())
        if (TChatingForm* f = formOf(*w)) last = orvane::Rect{f->x(), f->y(), f->width(), f->height()};
    const orvane::Rect at = orvane::PlaceChatWindow(form->width(), form->height(), workArea(), last);
    form->move(at.left, at.top);
    forms_[&window] = form;
}

void ChatForms::chatWindowShown(orvane::ChatWindow& window) {
    TChatingForm* form = formOf(window);
    if (!form) return;
    // makeSidePanel builds a panel per form, docked only on the first show.
    if (makeSidePanel && !form->sidePanel()) form->dockSidePanel(makeSidePanel(form));
    form->showNormal();
    form->raise();
    form->activateWindow();
    form->input()->setFocus();
}

void ChatForms::chatWindowClosing(orvane::ChatWindow& window) {
    // Logging out ends conversations without a word; their enlarged window goes with the chat.
    if (videoForm_ && videoFormWindow_ == window.serial()) closeVideoForm();
    auto it = forms_.find(&window);
    if (it == forms_.end()) return;
    TChatingForm* form = it->second;
    // Erased before detaching so later events for this window find no form.
    forms_.erase(it);
    // The model goes right after this; the form may be inside its own close event, so it goes
    // once control is back in the event loop and touches the model no more.
    form->detach();
    form->hide();
    form->deleteLater();
}

void ChatForms::participantsChanged(const orvane::ChatWindow& window) {
    if (TChatingForm* form = formOf(window)) form->refresh();
}

void ChatForms::typingChanged(const orvane::ChatWindow& window, bool) {
    if (TChatingForm* form = formOf(window)) form->refresh();
}

void ChatForms::profileArrived(const orvane::UserDetails& details, bool own) {
    if (own || !client_) return;
    // The user's own profile is ignored; only a two-person window with that user shows it.
    if (orvane::ChatWindow* w = client_->windows().findTwoPerson(details.record.userId))
        if (TChatingForm* form = formOf(*w)) form->showProfile();
}

void ChatForms::linkRouted(orvane::ChatWindow& window, const orvane::LinkRoute& route) {
    // PopMenu opens the view's context menu at the cursor; any other route goes to taskLink when
    // it is set.
    if (route.action == orvane::LinkAction::PopMenu) {
        if (TChatingForm* form = formOf(window)) form->view()->showContextMenuAtCursor();
        return;
    }
    if (taskLink) taskLink(window, route);
}

// Only a conversation tied to a window with a form gets controls. The callbacks copy the
// conversation id, so each addresses this conversation, and hold the audio layer by reference.
void ChatForms::audioStarted(const orvane::TAudioHandShake& c) {
    TChatingForm* form = c.window ? formOf(*c.window) : nullptr;
    if (!form || !client_) return;
    orvane::AudioConversations& audio = client_->audio();
    const std::string id = c.conversationId;
    form->audioStop = [&audio, id] { audio.stop(id); };
    form->speakerOff = [&audio, id](bool off) { audio.setSpeakerOff(id, off); };
    form->micOff = [&audio, id](bool off) { audio.setMicOff(id, off); };
    // The sliders start at the chosen devices' volumes and set them when moved.
    if (mixer_) {
        platform::SettingsStore& store = client_->main().store();
        platform::audio::Mixer& mixer = *mixer_;
        // A DeviceVolumes is built afresh for each move, so every change reads the mixer and store
        // as they are then.
        orvane::DeviceVolumes volumes(mixer, store);
        form->setVolumeSliders(volumes.microphoneSlider(), volumes.speakerSlider());
        form->micVolumeMoved = [&mixer, &store](int v) { orvane::DeviceVolumes(mixer, store).setMicrophoneSlider(v); };
        form->speakerVolumeMoved = [&mixer, &store](int v) { orvane::DeviceVolumes(mixer, store).setSpeakerSlider(v); };
    }
    form->showAudioControls(true);
}

// Clearing the callbacks keeps the hidden controls from reaching the ended conversation.
void ChatForms::audioEnded(const orvane::TAudioHandShake& c, orvane::AudioConversations::EndReason, bool) {
    TChatingForm* form = c.window ? formOf(*c.window) : nullptr;
    if (!form) return;
    form->showAudioControls(false);
    form->audioStop = nullptr;
    form->speakerOff = form->micOff = nullptr;
    form->micVolumeMoved = form->speakerVolumeMoved = nullptr;
}

void ChatForms::videoStarted(const orvane::TVideoHandShake& c) {
    TChatingForm* form = c.window ? formOf(*c.window) : nullptr;
    if (!form || !client_) return;
    form->showVideoPanels(true, client_->clientSettings().videoPresent);
}

void ChatForms::videoPicture(const orvane::TVideoHandShake& c, const orvane::DecodedPicture& picture) {
    TChatingForm* form = c.window ? formOf(*c.window) : nullptr;
    // Frames whose buffer is smaller than 3 × width × height bytes are dropped: 320×240 needs
    // 230400. copy() makes the image own its pixels once the decoded buffer is gone.
    if (!form || picture.rgb.size() < static_cast<std::size_t>(3 * picture.width * picture.height)) return;
    const QImage image =
        QImage(picture.rgb.data(), picture.width, picture.height, 3 * picture.width, QImage::Format_RGB888).copy();
    // While the enlarged window shows this conversation, its frames go there instead of the form's
    // panel.
    if (videoForm_ && videoForm_->conversationId() == c.conversationId)
        videoForm_->showPicture(image);
    else
        form->showRemotePicture(image);
}

void ChatForms::videoPreview(const orvane::TVideoHandShake& c, std::span<const std::uint8_t> rgb) {
    TChatingForm* form = c.window ? formOf(*c.window) : nullptr;
    // The preview has the size chosen for sending.
    const auto size = platform::video::PictureSizeOfBytes(rgb.size());
    if (!form || !size) return;
    form->showLocalPicture(QImage(rgb.data(), size->width, size->height, 3 * size->width, QImage::Format_RGB888).copy());
}

void ChatForms::videoRateText(const orvane::TVideoHandShake& c, const std::string& text) {
    if (videoForm_ && videoForm_->conversationId() == c.conversationId)
        videoForm_->setRateText(QString::fromStdString(text));
    else if (TChatingForm* form = c.window ? formOf(*c.window) : nullptr)
        form->setVideoRateText(QString::fromStdString(text));
}

void ChatForms::videoEnded(const orvane::TVideoHandShake& c, orvane::VideoConversations::EndReason, bool) {
    // Closing the enlarged window first lets its `closed` unhide the remote panel; the panels are
    // then hidden anyway.
    if (videoForm_ && videoForm_->conversationId() == c.conversationId) closeVideoForm();
    if (TChatingForm* form = c.window ? formOf(*c.window) : nullptr) form->showVideoPanels(false, false);
}

TVideoForm* ChatForms::videoForm() const { return videoForm_; }

void ChatForms::openVideoForm(orvane::ChatWindow& window) {
    // Uses the first listed participant as the peer and requires an active conversation bound to
    // this very window.
    if (!client_ || window.listed().empty()) return;
    auto c = client_->video().findByPeer(window.listed().front().id);
    if (!c || !c->active || c->window != &window) return;
    // Closing the previous window lets its own `closed` give its chat's panel back.
    if (videoForm_) closeVideoForm();  // one at a time
    TChatingForm* form = formOf(window);
    auto* enlarged = new TVideoForm(c->conversationId);
    videoForm_ = enlarged;
    const int serial = window.serial();
    videoFormWindow_ = serial;
    // Looks the chat up by serial when closing, since it may have gone meanwhile.
    enlarged->closed = [this, serial] {
        orvane::ChatWindow* w = client_ ? client_->windows().bySerial(serial) : nullptr;
        if (TChatingForm* f = w ? formOf(*w) : nullptr) f->setRemotePanelHidden(false);
    };
    // The last decoded picture fills the window at once rather than leaving it blank until the
    // next frame.
    if (!c->lastPicture.rgb.empty())
        enlarged->showPicture(QImage(c->lastPicture.rgb.data(), c->lastPicture.width, c->lastPicture.height,
                                     3 * c->lastPicture.width, QImage::Format_RGB888)
                                  .copy());
    if (form) form->setRemotePanelHidden(true);
    enlarged->show();
    enlarged->raise();
}

void ChatForms::closeVideoForm() {
    if (videoForm_) videoForm_->close();  // deletes itself; its `closed` gives the panel back
}

// Stored so forms opened later start with this colour.
void ChatForms::setInterfaceColour(QColor colour) {
    colour_ = colour;
    for (auto& [w, f] : forms_) f->applyColour(colour);
}

// Reloads colour and background from the client's settings into every form.
void ChatForms::lookChanged() {
    if (!client_) return;
    const orvane::ChatSettings& s = client_->chatSettings();
    colour_ = fromBgr(s.interfaceColour);
    for (auto& [w, f] : forms_) {
        f->applyColour(colour_);
        f->applyBackground(QString::fromStdString(s.backgroundImage));
    }
}

// Checks in order: a target, a sound device for audio, then startTask; each refusal is a modal
// notice over the form (no parent when there is none).
void ChatForms::taskButton(orvane::ChatWindow& window, Task task, const orvane::ContactInfo* target) {
    if (!client_) return;
    TChatingForm* form = formOf(window);
    auto say = [form](const char* text) {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(kHintCaption), QString::fromUtf8(text),
                        QMessageBox::Ok, form);
        box.exec();
    };
    if (!target) {
        say(task == Task::File ? kNoTarget : task == Task::Audio ? kNoAudioTarget : kNoVideoTarget);
        return;
    }
    if (task == Task::Audio && !client_->clientSettings().audioPresent) {
        say(kNoSoundDevice);
        return;
    }
    if (startTask && startTask(window, task, *target)) return;
    say(task == Task::File ? kFileUnavailable : task == Task::Audio ? kAudioUnavailable : kVideoUnavailable);
}

// An empty path opens the client's file chooser; a dropped file is offered as given.
void ChatForms::offerFile(orvane::ChatWindow& window, const orvane::ContactInfo* target, std::string path) {
    if (!client_) return;
    if (!target) {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(kHintCaption), QString::fromUtf8(kNoTarget),
                        QMessageBox::Ok, formOf(window));
        box.exec();
        return;
    }
    if (path.empty())
        client_->chooseAndOfferFile(window, target->id);
    else
        client_->offerFile(window, path, target->id);
}

TCopyScreenForm* ChatForms::captureForm() const { return capture_; }

// Ignored while a capture is open. The delay lets a hidden window leave the screen first; the
// timer belongs to the form, so deleting the form cancels it, and only the serial is passed on.
void ChatForms::startCapture(orvane::ChatWindow& window, bool hideFirst) {
    TChatingForm* form = formOf(window);
    if (!form || capture_) return;
    if (hideFirst) form->hide();
    const int serial = window.serial();
    QTimer::singleShot(orvane::kCaptureDelayMs, form, [this, serial] { openCapture(serial); });
}

// The QPointer lets showAgain skip a form deleted while the capture was running.
void ChatForms::openCapture(int serial) {
    orvane::ChatWindow* window = client_ ? client_->windows().bySerial(serial) : nullptr;
    TChatingForm* form = window ? formOf(*window) : nullptr;
    if (!form) return;
    auto showAgain = [form = QPointer<TChatingForm>(form)] {
        if (!form) return;
        form->showNormal();
        form->raise();
        form->activateWindow();
    };
    // While a capture is open or a portal request is pending, only the form is brought back.
    if (capture_ || portalAsked_) return showAgain();
    if (auto refusal = client_->captureRefusal(*window)) {
        client_->main().ui().messageBox(std::string(orvane::kCaptureHintCaption), std::string(*refusal),
                                        platform::Buttons::Ok, platform::Icon::Information);
        return showAgain();
    }
    // The screen is read directly where the desktop allows it (X11); on Wayland, or when that gives
    // nothing, through the desktop portal, which answers later.
    QScreen* screen = QGuiApplication::primaryScreen();
    // An empty grab falls through to the portal as well.
    const bool direct = QGuiApplication::platformName() != "wayland";
    const QImage grabbed = screen && direct ? screen->grabWindow(0).toImage() : QImage();
    if (!grabbed.isNull()) return showCapture(serial, grabbed);
    // Blocks a second portal request until the answer arrives.
    portalAsked_ = true;
    // The answer clears the flag, then shows the capture or a warning and brings the form back.
    PortalScreenshot::take([this, serial, showAgain](const QImage& picture) {
        portalAsked_ = false;
        if (!picture.isNull()) return showCapture(serial, picture);
        if (client_)
            client_->main().ui().messageBox(std::string(orvane::kCaptureHintCaption), std::string(kCaptureUnavailable),
                                            platform::Buttons::Ok, platform::Icon::Warning);
        showAgain();
    });
}

// Checked again because the portal answers later, when the chat or a capture may have changed.
void ChatForms::showCapture(int serial, const QImage& frozen) {
    orvane::ChatWindow* window = client_ ? client_->windows().bySerial(serial) : nullptr;
    TChatingForm* form = window ? formOf(*window) : nullptr;
    if (!form || capture_) return;
    auto showAgain = [form = QPointer<TChatingForm>(form)] {
        if (!form) return;
        form->showNormal();
        form->raise();
        form->activateWindow();
    };
    QScreen* screen = QGuiApplication::primaryScreen();
    capture_ = new TCopyScreenForm(frozen, client_->captureEnv(*window));
    // Turns the views' copy keys off through copyKeysOff until the capture form is destroyed.
    client_->setCaptureOpen(true);
    orvane::ConversationClient* client = client_;
    // When the capture form is destroyed, the copy keys come back and the form is shown again.
    QObject::connect(capture_, &QObject::destroyed, [client, showAgain] {
        client->setCaptureOpen(false);
        showAgain();
    });
    // Placed at the primary screen's top-left so the full-screen capture covers that screen.
    if (screen) capture_->move(screen->geometry().topLeft());
    capture_->showFullScreen();
    capture_->raise();
    capture_->activateWindow();
    capture_->setFocus();
}

// The system window opens the system history; a two-person window with one listed peer opens that
// peer's; any other window does nothing.
void ChatForms::openHistory(orvane::ChatWindow& window) {
    if (!client_) return;
    // Only a two-person window or the system window has one history: the peer's.
    const auto& p = window.participants();
    std::int32_t peer = 0;
    std::string name;
    if (window.systemWindow()) {
        peer = kSystemId;
        name = kSystemMessages;
    } else if (p.count == 2 && window.listed().size() == 1) {
        peer = window.listed().front().id;
        name = window.listed().front().name;
    } else {
        return;
    }
    orvane::HistoryWindow& history = client_->historyWindow();
    // If the history cannot be opened, nothing is shown; otherwise showHistory shows it, or the
    // desktop opens its address.
    if (!history.open(peer, name)) return;
    if (showHistory)
        showHistory(history);
    else
        openWithDesktop(QString::fromStdString(history.address()));
}

}  // namespace forms
