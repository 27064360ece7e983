/*
 * Builds the friend search dialog over the search model reached through model(). It has three mode
 * buttons, four condition fields, a result grid, and search, add and exit buttons. Widgets push
 * each change (mode, field text, selected row) into the model. showFields and showRows then copy
 * the model's state back into the widgets after each action. Adding sends an invitation through
 * requests_ and calls inviteReady when invite() reports success.
 */
#include "search_friend_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialog_helpers.h"

namespace forms {
namespace {

using Mode = orvane::FriendSearch::Mode;
using Field = orvane::FriendSearch::Field;

// Each row ties a model field to its label, object name and length limit; the array's order is the
// index into fields_ and fieldLabels_.
struct FieldRow {
    Field field;
    const char* label;
    const char* name;
    int maxChars;
};
constexpr FieldRow kFields[] = {{Field::Account, "账号", "EditUserName", 20},
                                {Field::ShortNumber, "数字短号", "EditShortNumber", 10},
                                {Field::Signature, "签名", "EditSign", 30},
                                {Field::Email, "邮箱", "EditEmail", 30}};

}  // namespace

TFormSearchFriend::TFormSearchFriend(orvane::FriendRequests& requests, QWidget* parent)
    : QDialog(parent), requests_(requests) {
    setObjectName("TFormSearchFriend");
    setWindowTitle(qs(orvane::kSearchWindowCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);

    auto* criteria = new QGroupBox(this);
    auto* grid = new QGridLayout(criteria);
    // modes_ is later indexed by static_cast<int>(Mode), so the order here must match the enum's
    // values.
    const char* modeTexts[] = {kModeOnline, kModeAll, kModeCondition};
    const Mode modeValues[] = {Mode::Online, Mode::All, Mode::ByCondition};
    for (int i = 0; i < 3; ++i) {
        modes_[i] = new QRadioButton(QString::fromUtf8(modeTexts[i]), criteria);
        grid->addWidget(modes_[i], 0, i * 2, 1, 2);
        const Mode mode = modeValues[i];
        connect(modes_[i], &QRadioButton::toggled, this, [this, mode](bool on) {
            // toggled also fires for the button being switched off; only the one switched on
            // changes the mode.
            if (!on) return;
            model().setMode(mode);
            showFields();
        });
    }
    for (int i = 0; i < 4; ++i) {
        const FieldRow& row = kFields[i];
        auto* label = new QLabel(QString::fromUtf8(row.label), criteria);
        fields_[i] = new QLineEdit(criteria);
        fields_[i]->setObjectName(row.name);
        fields_[i]->setMaxLength(row.maxChars);
        label->setBuddy(fields_[i]);
        fieldLabels_[i] = label;
        // There are two fields per grid row: i 0 and 1 go on row 1 with labels at columns 0 and 3,
        // and i 2 and 3 go on row 2. Each field spans the two columns after its label, matching
        // the mode buttons' six columns.
        grid->addWidget(label, 1 + i / 2, (i % 2) * 3);
        grid->addWidget(fields_[i], 1 + i / 2, (i % 2) * 3 + 1, 1, 2);
        const Field field = row.field;
        // bindEdit gets a setter and a getter over the same model field, keyed by the field
        // captured for this row.
        bindEdit(fields_[i], [this, field](const std::string& t) { model().setField(field, t); },
                 [this, field] { return model().field(field); });
    }
    layout->addWidget(criteria);

    // The column count comes from the header, while the width loop below sets the first six
    // columns.
    grid_ = new QTableWidget(0, static_cast<int>(orvane::kSearchGridHeader.size()), this);
    grid_->setObjectName("StringGridFriends");
    QStringList header;
    for (auto h : orvane::kSearchGridHeader) header << qs(h);
    grid_->setHorizontalHeaderLabels(header);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->setVisible(false);
    grid_->horizontalHeader()->setStretchLastSection(true);
    // Short columns for the short values; the introduction takes the rest.
    const int widths[] = {80, 110, 72, 44, 44, 80};
    for (int c = 0; c < 6; ++c) grid_->setColumnWidth(c, widths[c]);
    grid_->verticalHeader()->setDefaultSectionSize(24);
    grid_->setMinimumHeight(180);
    // Only the new current row is taken from the signal; it is -1 when the grid has no current
    // cell.
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { model().select(row); });
    layout->addWidget(grid_, 1);

    auto* buttons = new QHBoxLayout;
    search_ = new QPushButton(QString::fromUtf8(kSearchButton), this);
    search_->setObjectName("BitBtnSearch");
    search_->setDefault(true);
    add_ = new QPushButton(QString::fromUtf8(kAddButton), this);
    add_->setObjectName("bsSkinButtonAddFriend");
    exit_ = new QPushButton(QString::fromUtf8(kExitButton), this);
    buttons->addStretch();
    buttons->addWidget(search_);
    buttons->addWidget(add_);
    buttons->addWidget(exit_);
    layout->addLayout(buttons);

    connect(search_, &QPushButton::clicked, this, [this] {
        model().search();
        showRows();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        // The highlighted row is selected again right before inviting, so the invitation is for
        // what the user sees selected.
        model().select(grid_->currentRow());
        if (requests_.invite() && inviteReady) inviteReady();
    });
    // Exit only hides the dialog; the object and its results remain for the next showing.
    connect(exit_, &QPushButton::clicked, this, &QDialog::hide);

    // Checking the button fires toggled, which sets the same mode in the model and refreshes the
    // fields.
    modes_[static_cast<int>(model().mode())]->setChecked(true);
    showFields();
    showRows();
    resize(660, 420);
}

void TFormSearchFriend::showFields() {
    const bool enabled = model().fieldsEnabled();
    for (int i = 0; i < 4; ++i) {
        fields_[i]->setEnabled(enabled);
        fieldLabels_[i]->setEnabled(enabled);
        const QString text = qs(model().field(kFields[i].field));
        // The text is written only when it differs, so a field being typed in keeps its cursor and
        // the edit is not echoed back to the model.
        if (fields_[i]->text() != text) fields_[i]->setText(text);
    }
}

void TFormSearchFriend::showRows() {
    const auto& rows = model().rows();
    const int selected = grid_->currentRow();
    // Existing items are reused and only missing ones are created; shrinking the count drops the
    // extra rows.
    grid_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
            auto* item = grid_->item(r, c);
            if (!item) grid_->setItem(r, c, item = new QTableWidgetItem);
            item->setText(qs(rows[r][c]));
        }
    // A selection past the new end is cleared. For example, row 5 selected with 3 new rows leaves
    // no current cell.
    if (selected >= static_cast<int>(rows.size())) grid_->setCurrentCell(-1, -1);
}

void TFormSearchFriend::searchFor(const QString& account) {
    // The condition mode is checked first so the fields are enabled before the model fills in the
    // account.
    modes_[static_cast<int>(Mode::ByCondition)]->setChecked(true);
    model().searchFor(account.toStdString());
    showFields();
    showRows();
}

void TFormSearchFriend::showEvent(QShowEvent* event) {
    // The model is told about the showing before the rows are drawn, so the grid shows its state
    // at the moment of opening.
    model().show();
    showRows();
    QDialog::showEvent(event);
}

}  // namespace forms
