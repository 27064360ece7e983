#pragma once
// Tupinformationfrm: the release notice shown a minute after start when the update server
// publishes a newer release. The window rises at the bottom right of the screen; "下次登录不提示"
// ticked and then "知道了" stores Upinformation = "1", which keeps every later notice away. The
// window's close box stores nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings_store.h"

namespace orvane {

inline constexpr std::string_view kReleaseNoticeCaption = "  Lumafon温馨提示!";
inline constexpr std::string_view kDontRemindText = "下次登录不提示";
inline constexpr std::string_view kAcknowledgeText = "知道了";
inline constexpr std::string_view kUpinformationValue = "Upinformation";

// The look: translucent, rounded, a light blue border and blue text.
inline constexpr int kNoticeOpacity = 210;  // of 255
inline constexpr int kNoticeCornerRadius = 20;
inline constexpr int kNoticeBorderWidth = 3;
struct NoticeRgb {
    int red, green, blue;
};
inline constexpr NoticeRgb kNoticeBorderColour{166, 203, 240};
inline constexpr NoticeRgb kNoticeTextColour{65, 128, 184};

// The growth at the bottom right: from 16 pixels high at screen height - 40, 5 pixels taller and
// 5 higher every 10 ms until the designed height.
inline constexpr int kGrowStartHeight = 16;
inline constexpr int kGrowStartFromBottom = 40;
inline constexpr int kGrowStep = 5;
inline constexpr int kGrowIntervalMs = 10;
inline constexpr int kNoticeRightMargin = 2;

struct NoticeGeometry {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const NoticeGeometry&) const = default;
};

NoticeGeometry GrowthStart(int screenWidth, int screenHeight, int width);
// The next place, or nothing once the designed height is reached. The last step stops at the
// designed height exactly.
std::optional<NoticeGeometry> GrowthStep(const NoticeGeometry& now, int designedHeight);

// Whether a due notice may show: not when one shows already, never after Upinformation = "1".
bool ReleaseNoticeAllowed(const platform::SettingsStore& store, bool noticeShowing);

class ReleaseNotice {
public:
    // `declined` runs when the choice is stored, so the settings held in memory follow (the
    // settings dialog would otherwise write the old value back).
    ReleaseNotice(platform::SettingsStore& store, std::string text, std::function<void()> declined = {})
        : store_(store), text_(std::move(text)), declined_(std::move(declined)) {}

    const std::string& text() const { return text_; }
    bool dontRemind() const { return dontRemind_; }
    // The check box, or its label clicked.
    void setDontRemind(bool on) { dontRemind_ = on; }
    void toggleDontRemind() { dontRemind_ = !dontRemind_; }
    // "知道了": remembers the choice when the box is ticked; the window then hides.
    void acknowledge();

private:
    platform::SettingsStore& store_;
    std::string text_;
    std::function<void()> declined_;
    bool dontRemind_ = false;
};

}  // namespace orvane
