#pragma once
// Tupinformationfrm: the release notice window. It rises at the bottom right of the screen,
// translucent and rounded, with a light blue border and blue text; "知道了" takes the choice of
// "下次登录不提示" and hides it, the close box hides it and stores nothing.

#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "client/pages/release_notice.h"

namespace forms {

class Tupinformationfrm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 190;
    static constexpr const char* kCloseHint = "关闭";

    explicit Tupinformationfrm(orvane::ReleaseNotice model);

    // Shows the window at the bottom right and lets it grow to its designed height.
    void rise();
    bool growing() const { return grow_.isActive(); }
    QCheckBox* dontRemindBox() const { return dontRemind_; }
    QLabel* textLabel() const { return text_; }
    orvane::ReleaseNotice& model() { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step();

    orvane::ReleaseNotice model_;
    QLabel* text_ = nullptr;
    QCheckBox* dontRemind_ = nullptr;
    QTimer grow_;
    orvane::NoticeGeometry geometry_;
};

}  // namespace forms
