#pragma once
// The screen capture of a two-person chat window: the checks before capturing, and TCopyScreenForm's
// model over the frozen screen (phases, selection rectangle, moving it, keys, cancelling, and
// sending: the selection cropped, saved as a JPEG under Screens/<own id>/ and handed on as a
// picture transfer). The Qt window only draws what this model says and passes the mouse and keys in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/contacts/profile_photo.h"
#include "client/conversations/contact_directory.h"
#include "client/conversations/file_transfers.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kCaptureHintCaption = "提示";
inline constexpr std::string_view kCaptureManyPeople = "多人模式下不能进行截屏操作";
inline constexpr std::string_view kCapturePeerOffline = "对方不在线，不能进行截屏操作";
inline constexpr std::string_view kCapturePictureRunning = "请先等待前一张图片传输完毕！";
inline constexpr std::string_view kCaptureTooManyFiles = "在其它文件或图片发送完毕之前，您不能进行截屏操作！";
inline constexpr std::string_view kCaptureButtonHint = "截取屏幕并发送给收件人";
inline constexpr std::string_view kCaptureDirectItem = "直接截取当前屏幕";
inline constexpr std::string_view kCaptureHideFirstItem = "先最小化当前聊天窗口，再截取屏幕";
inline constexpr int kCaptureDelayMs = 250;
inline constexpr int kCaptureJpegQuality = 90;

// Why a capture may not start for a window with `otherCount` other participants, the peer `peer`
// and the transfers from the own user to him that are running now; none when it may.
std::optional<std::string_view> CaptureRefusal(int otherCount, const std::optional<ContactInfo>& peer,
                                               FileTransfers::Running running);

// "当前像素RGB值（r、g、b）".
std::string RgbText(int red, int green, int blue);

// Screens/<own id>/SC<tick>.JPG below the folder the client writes in (portable: the program folder).
std::string CapturePath(const std::string& programFolder, std::int32_t ownId, std::uint32_t tick);

// The part of `screen` inside [left, right) x [top, bottom), clipped to the screen.
RgbImage CropImage(const RgbImage& screen, int left, int top, int right, int bottom);

// Writes `image` as a JPEG of quality 90 (an empty image: an empty file), creating the folders;
// the error text, or none when written.
std::optional<std::string> SaveCapture(const std::string& path, const RgbImage& image);

struct CaptureRect {
    int left = -1, top = -1, right = -1, bottom = -1;
    bool operator==(const CaptureRect&) const = default;
};

class CaptureWindow {
public:
    enum class Cursor { Cross, Move, Arrow };
    enum class Key { Escape, Space, Enter, Other };

    static constexpr std::string_view kOpenAction = "按住鼠标左键不放选择截取范围";
    static constexpr std::string_view kOpenCancel = "双击截取范围退出";
    static constexpr std::string_view kSelectingAction = "松开鼠标左键以确定最终截取范围";
    static constexpr std::string_view kSelectedAction = "按空格/回车/双击左键发送当前选区的图像";
    static constexpr std::string_view kSelectionCancel = "按鼠标右键取消当前选区";
    static constexpr std::string_view kCancelledAction = "按住鼠标左键不放选择截取范围";
    static constexpr std::string_view kCancelledCancel = "按鼠标右键退出";
    static constexpr std::string_view kEscapeHint = "按ESC键退出";
    static constexpr int kPanelMargin = 8;

    struct Env {
        platform::Ui& ui;
        const platform::Clock& clock;
        std::string programFolder;  // the folder Screens/ is written in
        std::int32_t ownId = 0;
        // Starts the picture transfer of the saved file to the window's participant.
        std::function<void(const std::string& path)> sendPicture;
    };

    CaptureWindow(Env env, RgbImage screen);

    int phase() const { return phase_; }
    const CaptureRect& rect() const { return rect_; }
    bool drawn() const { return drawn_; }
    bool moving() const { return moving_; }
    bool closed() const { return closed_; }
    const RgbImage& screen() const { return screen_; }
    std::string_view actionText() const { return action_; }
    std::string_view cancelText() const { return cancel_; }
    // The file of the last send, saved or not.
    const std::string& savedPath() const { return savedPath_; }

    void leftPress(int x, int y);
    void mouseMove(int x, int y, bool leftHeld);
    void leftRelease(int x, int y);
    void rightPress() { cancel(); }
    void doubleClick();
    // True when the key is the window's and goes no further: Esc, and Space and Enter in every phase.
    bool key(Key key);
    void cancel();
    // Phase 2 only: orders the corners, saves the selection and, once saved, closes and starts the
    // transfer. A save failure is shown and the window stays open with its selection.
    void send();

    Cursor cursorAt(int x, int y) const;
    std::string rgbAt(int x, int y) const;
    // Where the information panel goes when the mouse comes over it.
    int panelLeftOnHover(int panelLeft, int panelWidth) const;

private:
    bool inside(int x, int y) const;
    void setTexts(std::string_view action, std::string_view cancel);

    Env env_;
    RgbImage screen_;
    int phase_ = 0;
    CaptureRect rect_;
    bool drawn_ = false;
    bool moving_ = false;
    int lastX_ = 0, lastY_ = 0;
    bool closed_ = false;
    std::string_view action_ = kOpenAction;
    std::string_view cancel_ = kOpenCancel;
    std::string savedPath_;
};

}  // namespace orvane
