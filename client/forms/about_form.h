#pragma once
// TAboutForm ("关于"): the about picture and a close button, shown modally.

#include <QDialog>

namespace forms {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "关于";
    static constexpr const char* kCloseButton = "关闭";

    TAboutForm(const QString& programDir, QWidget* parent = nullptr);
};

}  // namespace forms
