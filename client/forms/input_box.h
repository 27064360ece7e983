#pragma once
// The input box: a small modal window with a caption, a prompt and one edit. OK gives the edit's
// text, anything else an empty text.

#include <QDialog>
#include <string>

#include "client/contacts/presence.h"

class QLabel;
class QLineEdit;

namespace forms {

class InputBox : public QDialog {
    Q_OBJECT
public:
    InputBox(orvane::InputBoxModel& model, QWidget* parent = nullptr);

    // Runs the box modally; the typed text, or empty when cancelled.
    static std::string ask(orvane::InputBoxModel& model, QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    QLabel* prompt() const { return prompt_; }

private:
    orvane::InputBoxModel& model_;
    QLabel* prompt_;
    QLineEdit* edit_;
};

}  // namespace forms
