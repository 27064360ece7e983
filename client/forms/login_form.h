#pragma once
// TLoginForm's window: the user number, password, presence list and "保存密码" over the login
// dialog model, which makes every decision.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace orvane {
class TLoginForm;
}

namespace forms {

class LoginFormView : public QDialog {
    Q_OBJECT
public:
    LoginFormView(orvane::TLoginForm& model, const QString& programDir, QWidget* parent = nullptr);

    // Runs the dialog until the model says OK or cancel.
    void run();

    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QComboBox* stateList() const { return state_; }
    QCheckBox* savePasswordBox() const { return save_; }
    void pressOk();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void takeFields();
    void showFields();

    orvane::TLoginForm& model_;
    QLineEdit* user_;
    QLineEdit* password_;
    QComboBox* state_;
    QCheckBox* save_;
};

}  // namespace forms
