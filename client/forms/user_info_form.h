#pragma once
// TFormUserInfo, "用户详细资料": a user's details, editable for the own details (with the photo
// picked from a file) and read-only for anybody else's, over the details window model.

#include <QDialog>
#include <functional>
#include <optional>

#include "client/contacts/user_details.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace forms {

class TFormUserInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kPhotoLabel = "头像";
    static constexpr const char* kOkButton = "确定";
    static constexpr const char* kCancelButton = "取消";

    TFormUserInfo(orvane::UserDetailsWindow& model, const QString& programDir, QWidget* parent = nullptr);

    // Opens a copy of a details block; own mode when it is the own account's.
    void present(const orvane::UserDetails& block, const std::string& ownAccount);

    // "确定" sent the own details: the block to keep as the own block.
    std::function<void(const orvane::UserDetails&)> saved;

    QLineEdit* field(orvane::UserDetailsWindow::Field f) const { return fields_[static_cast<int>(f)]; }
    QLineEdit* accountEdit() const { return account_; }
    QLineEdit* shortNumberEdit() const { return shortNumber_; }
    QRadioButton* maleBox() const { return male_; }
    QRadioButton* femaleBox() const { return female_; }
    QLabel* photo() const { return photo_; }
    QPushButton* okButton() const { return ok_; }
    void pressOk();
    // A click on the photo.
    void pickPhoto();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void showModel();
    void showPhoto();
    void showOkState();

    orvane::UserDetailsWindow& model_;
    QString programDir_;
    QLineEdit* account_;
    QLineEdit* shortNumber_;
    QLineEdit* fields_[orvane::UserDetailsWindow::kFieldCount];
    QRadioButton* male_;
    QRadioButton* female_;
    QLabel* photo_;
    QPushButton* ok_;
    bool showing_ = false;
};

// The picture a details block shows: its JPEG photo, or "nopic.bmp" of the program folder; a
// null pixmap when neither can be read.
QPixmap DetailsPicture(const std::vector<std::uint8_t>& photo, const QString& programDir);

}  // namespace forms
