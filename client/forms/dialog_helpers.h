#pragma once
// Pieces shared by the friend, details, group and history windows: text conversion, edits bound to
// a model field, and the upper panel that shows who a friend dialog is about.

#include <QGroupBox>
#include <QLineEdit>
#include <QString>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

namespace orvane {
struct FriendPanel;
}

namespace forms {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Each edit by the person goes through `take`, which may drop or cut characters; the edit then shows
// what the model holds, so the model's rules (apostrophes dropped, lengths) are the only ones.
inline void bindEdit(QLineEdit* edit, std::function<void(const std::string&)> take, std::function<std::string()> held) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, take = std::move(take), held = std::move(held)](const QString& text) {
        take(text.toStdString());
        const QString now = qs(held());
        if (now == edit->text()) return;
        const int dropped = edit->text().size() - now.size();
        const int cursor = edit->cursorPosition() - std::max(dropped, 0);
        edit->setText(now);
        edit->setCursorPosition(std::clamp(cursor, 0, static_cast<int>(now.size())));
    });
}

// The bold message line at the top of the small friend and group dialogs.
QLabel* MessageLabel(QWidget* parent);

// "确定" (the default button; `confirmed` runs before the dialog is accepted) and "取消" (the
// dialog's reject) under a dialog; returns "确定".
QPushButton* AddOkCancel(QDialog* dialog, QBoxLayout* layout, std::function<void()> confirmed);

// The upper panel of the friend dialogs: account, name, short number, sex and age, read-only.
class FriendPanelBox : public QGroupBox {
public:
    explicit FriendPanelBox(QWidget* parent);
    void showPanel(const orvane::FriendPanel& who);
    QString account() const { return account_->text(); }
    QString name() const { return name_->text(); }
    QString shortNumber() const { return shortNumber_->text(); }
    QString sex() const { return sex_->text(); }
    QString age() const { return age_->text(); }

private:
    QLineEdit* account_;
    QLineEdit* name_;
    QLineEdit* shortNumber_;
    QLineEdit* sex_;
    QLineEdit* age_;
};

}  // namespace forms
