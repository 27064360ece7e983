/*
 * Small modal prompt built from an input box model. The caption, prompt, starting text and length
 * limit come from the model, and each edit is passed to the model's type(). ask() runs the box on
 * the stack and returns the model's text only when OK closed it.
 */
#include "input_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_helpers.h"

namespace forms {

constexpr const char* kOkButton = "确定";
constexpr const char* kCancelButton = "取消";

InputBox::InputBox(orvane::InputBoxModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(qs(model.caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    prompt_ = new QLabel(qs(model.prompt), this);
    edit_ = new QLineEdit(qs(model.text), this);
    edit_->setObjectName("InputEdit");
    // A limit of zero or less leaves the edit at its default, unlimited length.
    if (model.maxLength > 0) edit_->setMaxLength(static_cast<int>(model.maxLength));
    bindEdit(edit_, [this](const std::string& t) { model_.type(t); }, [this] { return model_.text; });
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf8(kOkButton), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QString::fromUtf8(kCancelButton), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(prompt_);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    setMinimumWidth(300);
}

std::string InputBox::ask(orvane::InputBoxModel& model, QWidget* parent) {
    InputBox box(model, parent);
    const bool accepted = box.exec() == QDialog::Accepted;
    // An accepted empty text and a cancel both return an empty string, so the caller cannot tell
    // them apart.
    return accepted ? model.text : std::string();
}

}  // namespace forms
