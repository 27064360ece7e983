/*
 * Computes where the rising notice starts and each growth step, decides whether a due notice may
 * show, and stores the don't-remind choice on acknowledgement.
 */
#include "client/pages/release_notice.h"

#include <algorithm>

#include "client/core/orvane_main.h"

namespace orvane {

NoticeGeometry GrowthStart(int screenWidth, int screenHeight, int width) {
    return {screenWidth - width - kNoticeRightMargin, screenHeight - kGrowStartFromBottom, width, kGrowStartHeight};
}

std::optional<NoticeGeometry> GrowthStep(const NoticeGeometry& now, int designedHeight) {
    if (now.height >= designedHeight) return std::nullopt;
    // The last step is clamped: growing from 96 toward a designed 100 adds 4, not 5.
    const int grow = std::min(kGrowStep, designedHeight - now.height);
    NoticeGeometry next = now;
    next.height += grow;
    // The top rises by the same amount, so the bottom edge stays put.
    next.top -= grow;
    return next;
}

bool ReleaseNoticeAllowed(const platform::SettingsStore& store, bool noticeShowing) {
    return !noticeShowing && store.value(kLoginKey, kUpinformationValue) != "1";
}

void ReleaseNotice::acknowledge() {
    if (!dontRemind_) return;
    store_.set(kLoginKey, kUpinformationValue, "1");
    if (declined_) declined_();
}

}  // namespace orvane
