/*
 * Decides whether a screen capture may start and models the capture window over a frozen screen
 * image. The window moves through phase 0 (no selection), phase 1 (dragging out a rectangle) and
 * phase 2 (selection made, which can be moved or sent). Mouse and key handlers change the phase,
 * the rectangle and the two hint texts, and ignore input once the window is closed. Sending orders
 * the corners, crops with CropImage and writes the result with SaveCapture to a CapturePath named
 * by the clock tick. Only after a successful save does it close and call sendPicture.
 */
#include "client/conversations/screen_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "client/contacts/presence_texts.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveErrorCaption = "错误";
// CaptureRefusal refuses only above this count, so two running file transfers still allow a
// capture and a third refuses it.
constexpr int kMaxOrdinaryTransfers = 2;

}  // namespace

std::optional<std::string_view> CaptureRefusal(int otherCount, const std::optional<ContactInfo>& peer,
                                               FileTransfers::Running running) {
    // The checks run in this order and the first match gives the message; e.g. a disconnected peer
    // with a picture running reports the peer offline.
    if (otherCount > 1) return kCaptureManyPeople;
    if (!peer || SamePresence(peer->stateText, kPresenceDisconnected)) return kCapturePeerOffline;
    if (running.pictures > 0) return kCapturePictureRunning;
    if (running.files > kMaxOrdinaryTransfers) return kCaptureTooManyFiles;
    return std::nullopt;
}

std::string RgbText(int red, int green, int blue) {
    return "当前像素RGB值（" + std::to_string(red) + "、" + std::to_string(green) + "、" + std::to_string(blue) + "）";
}

std::string CapturePath(const std::string& programFolder, std::int32_t ownId, std::uint32_t tick) {
    return (fs::path(programFolder) / "Screens" / std::to_string(ownId) / ("SC" + std::to_string(tick) + ".JPG")).string();
}

RgbImage CropImage(const RgbImage& screen, int left, int top, int right, int bottom) {
    // Each bound is clamped after the one it depends on, so right is never below left, bottom is
    // never below top, and the size is never negative; e.g. left -10 and right 50 on a 40-wide
    // screen give columns 0 to 40.
    left = std::clamp(left, 0, screen.width);
    right = std::clamp(right, left, screen.width);
    top = std::clamp(top, 0, screen.height);
    bottom = std::clamp(bottom, top, screen.height);
    RgbImage out;
    out.width = right - left;
    out.height = bottom - top;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        const auto* from = screen.rgb.data() + (static_cast<std::size_t>(top + y) * screen.width + left) * 3;
        std::copy_n(from, static_cast<std::size_t>(out.width) * 3,
                    out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3);
    }
    return out;
}

std::optional<std::string> SaveCapture(const std::string& path, const RgbImage& image) {
    std::vector<std::uint8_t> jpeg;
    if (image.width > 0 && image.height > 0) {
        jpeg = EncodeJpeg(image, kCaptureJpegQuality);
        if (jpeg.empty()) return std::string("JPEG error: the picture could not be encoded");
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return ec.message();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t at = 0;
    // write may store fewer bytes than asked, so the loop continues from the count already
    // written.
    while (at < jpeg.size()) {
        const ssize_t n = ::write(fd, jpeg.data() + at, jpeg.size() - at);
        if (n <= 0) {
            // The message is taken before close, which may change errno. A zero-byte write is
            // reported as no space, and the partial file is removed.
            const std::string error = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            fs::remove(path, ec);
            return error;
        }
        at += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

CaptureWindow::CaptureWindow(Env env, RgbImage screen) : env_(std::move(env)), screen_(std::move(screen)) {}

void CaptureWindow::setTexts(std::string_view action, std::string_view cancel) {
    action_ = action;
    cancel_ = cancel;
}

bool CaptureWindow::inside(int x, int y) const {
    // Corners may be in either order because dragging up or left puts right before left, so the
    // test uses min and max.
    return x >= std::min(rect_.left, rect_.right) && x <= std::max(rect_.left, rect_.right) &&
           y >= std::min(rect_.top, rect_.bottom) && y <= std::max(rect_.top, rect_.bottom);
}

void CaptureWindow::leftPress(int x, int y) {
    if (closed_) return;
    if (phase_ == 0) {
        drawn_ = false;
        rect_ = {x, y, x, y};
        phase_ = 1;
        setTexts(kSelectingAction, kSelectionCancel);
    } else if (phase_ == 2 && inside(x, y)) {
        moving_ = true;
        lastX_ = x;
        lastY_ = y;
    }
}

void CaptureWindow::mouseMove(int x, int y, bool leftHeld) {
    if (closed_) return;
    if (phase_ == 1 && leftHeld) {
        rect_.right = x;
        rect_.bottom = y;
        drawn_ = true;
    } else if (phase_ == 2 && moving_) {
        const int dx = x - lastX_, dy = y - lastY_;
        lastX_ = x;
        lastY_ = y;
        // The selection stays on the screen: a move that would push it over an edge keeps that axis.
        const int left = std::min(rect_.left, rect_.right) + dx, right = std::max(rect_.left, rect_.right) + dx;
        // Each axis moves only if the whole rectangle stays on the screen; e.g. on a 100-wide
        // screen, a selection spanning 10 to 90 moved by 20 keeps its x but still follows dy.
        if (left > 0 && right <= screen_.width) rect_.left += dx, rect_.right += dx;
        const int top = std::min(rect_.top, rect_.bottom) + dy, bottom = std::max(rect_.top, rect_.bottom) + dy;
        if (top > 0 && bottom <= screen_.height) rect_.top += dy, rect_.bottom += dy;
        drawn_ = true;
    }
}

void CaptureWindow::leftRelease(int, int) {
    if (closed_) return;
    if (phase_ == 1) {
        phase_ = 2;
        setTexts(kSelectedAction, kSelectionCancel);
    }
    moving_ = false;
}

void CaptureWindow::doubleClick() {
    if (phase_ == 2) send();
}

bool CaptureWindow::key(Key key) {
    if (closed_) return false;
    switch (key) {
        case Key::Escape: cancel(); return true;
        case Key::Space:
        case Key::Enter:
            if (phase_ == 2) send();
            return true;
        case Key::Other: return false;
    }
    return false;
}

void CaptureWindow::cancel() {
    if (closed_) return;
    // Cancelling with no selection closes the window; with one, it only drops the selection and
    // returns to phase 0.
    if (phase_ == 0) {
        closed_ = true;
        return;
    }
    drawn_ = false;
    moving_ = false;
    phase_ = 0;
    setTexts(kCancelledAction, kCancelledCancel);
}

void CaptureWindow::send() {
    if (closed_ || phase_ != 2) return;
    // Corners are ordered so CropImage gets left not above right; otherwise clamping would give an
    // empty crop.
    if (rect_.left > rect_.right) std::swap(rect_.left, rect_.right);
    if (rect_.top > rect_.bottom) std::swap(rect_.top, rect_.bottom);
    drawn_ = false;
    moving_ = false;
    savedPath_ = CapturePath(env_.programFolder, env_.ownId, env_.clock.tickMs());
    if (auto error = SaveCapture(savedPath_, CropImage(screen_, rect_.left, rect_.top, rect_.right, rect_.bottom))) {
        env_.ui.messageBox(std::string(kSaveErrorCaption), savedPath_ + "\n" + *error, platform::Buttons::Ok,
                           platform::Icon::Error);
        drawn_ = true;  // the selection is still there to try again or cancel
        return;
    }
    phase_ = 0;
    closed_ = true;
    if (env_.sendPicture) env_.sendPicture(savedPath_);
}

CaptureWindow::Cursor CaptureWindow::cursorAt(int x, int y) const {
    if (phase_ != 2) return Cursor::Cross;
    return inside(x, y) ? Cursor::Move : Cursor::Arrow;
}

std::string CaptureWindow::rgbAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= screen_.width || y >= screen_.height) return RgbText(0, 0, 0);
    const auto* p = screen_.rgb.data() + (static_cast<std::size_t>(y) * screen_.width + x) * 3;
    return RgbText(p[0], p[1], p[2]);
}

int CaptureWindow::panelLeftOnHover(int panelLeft, int panelWidth) const {
    // The panel jumps to the other side: at the left margin it goes to the screen width less its
    // width and margin (e.g. 1920 - 200 - 8 = 1712), and from anywhere else back to the margin.
    return panelLeft != kPanelMargin ? kPanelMargin : screen_.width - panelWidth - kPanelMargin;
}

}  // namespace orvane
