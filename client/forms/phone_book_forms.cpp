/*
 * Two windows over the call log store. PhoneLogForm lists recent numbers of three call kinds in
 * editable combo boxes, each with a call button. AddressBookForm shows the address table in a
 * read-only grid with five edit fields below it that display the current row. Edits are saved when
 * the current row changes and when confirm is pressed. Adding clears the fields and locks the grid
 * until confirm, and every write is followed by a reload of all rows from the store. Store errors
 * go to a message box, and the call buttons hand a number to the redial or fillDialPad callback
 * and hide the form.
 */
#include "phone_book_forms.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "client/netphone/address_book.h"

namespace forms {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// These arrays run in parallel: entry i of each belongs to list i, so their order must stay
// matched.
constexpr const char* kKinds[] = {netphone::kDialledKind, netphone::kAnsweredKind, netphone::kMissedKind};
constexpr const char* kKindLabels[] = {"已拨电话：", "已接来电：", "未接来电："};
constexpr const char* kListNames[] = {"callingcombobox", "calledComboBox", "nocalledcombobox"};
constexpr const char* kCallButtonNames[] = {"callbutton1", "callButton2", "callButton3"};
constexpr const char* kCallCaption = "呼叫";

}  // namespace

PhoneLogForm::PhoneLogForm(netphone::CallLogStore& store, platform::Ui& ui) : store_(store), ui_(ui) {
    setObjectName("phonelogfrm");
    setWindowTitle(kTitle);
    auto* layout = new QGridLayout(this);
    for (int i = 0; i < 3; ++i) {
        // Each kind takes two grid rows: the label on row 2i across both columns, and the list and
        // button on row 2i+1.
        layout->addWidget(new QLabel(kKindLabels[i], this), i * 2, 0, 1, 2);
        lists_[i] = new QComboBox(this);
        lists_[i]->setObjectName(kListNames[i]);
        lists_[i]->setEditable(true);
        lists_[i]->setMinimumWidth(180);
        buttons_[i] = new QPushButton(kCallCaption, this);
        buttons_[i]->setObjectName(kCallButtonNames[i]);
        layout->addWidget(lists_[i], i * 2 + 1, 0);
        layout->addWidget(buttons_[i], i * 2 + 1, 1);
        connect(buttons_[i], &QPushButton::clicked, this, [this, i] {
            const QString text = lists_[i]->currentText();
            // fillAndShow puts the kind string itself in the edit text, so calling without
            // choosing or typing a number does nothing and leaves the form open.
            if (text == kKinds[i]) return;  // the caption marks "no choice"
            if (redial) redial(text);
            // The form hides even when redial is not set.
            hide();
        });
    }
}

void PhoneLogForm::fillAndShow() {
    std::vector<netphone::CallRow> rows[3];
    for (int i = 0; i < 3; ++i) {
        std::string error;
        // All three kinds are read before any list changes; a failure at any kind shows the error
        // and returns, leaving the lists and the visibility as they were.
        auto result = store_.newestOfKind(kKinds[i], &error);
        if (!result) {
            ui_.messageBox("", error, platform::Buttons::Ok, platform::Icon::Error);
            return;
        }
        rows[i] = std::move(*result);
    }
    for (int i = 0; i < 3; ++i) {
        lists_[i]->clear();
        for (const auto& row : rows[i]) lists_[i]->addItem(q(row.number));
        // Index -1 clears the selection so the kind string can stand as the edit text.
        lists_[i]->setCurrentIndex(-1);
        lists_[i]->setEditText(kKinds[i]);
    }
    show();
    raise();
}

AddressBookForm::AddressBookForm(netphone::CallLogStore& store, platform::Ui& ui) : store_(store), ui_(ui) {
    setObjectName("frmnpgd");
    setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(this);
    grid_ = new QTableWidget(0, 6, this);
    grid_->setObjectName("DBGrid1");
    grid_->setHorizontalHeaderLabels({"编号", "姓名", "称呼", "公司名", "联系电话", "手机号码"});
    const int widths[] = {30, 80, 80, 150, 80, 80};
    for (int c = 0; c < 6; ++c) grid_->setColumnWidth(c, widths[c]);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->hide();
    grid_->setMinimumSize(520, 200);
    layout->addWidget(grid_);
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        // loading_ mutes this handler during reload and during its own setCurrentCell calls below,
        // which would otherwise re-enter it.
        if (loading_ || row == previous) return;
        if (previous >= 0 && previous < static_cast<int>(rows_.size())) {
            // Edits of the row left behind are posted as a bound grid would.
            const int keep = row;
            loading_ = true;
            grid_->setCurrentCell(previous, 0);
            saveCurrent();
            grid_->setCurrentCell(keep, 0);
            loading_ = false;
        }
        showCurrent();
    });

    auto* form = new QGridLayout;
    const char* captions[] = {"姓名：", "称谓：", "公司：", "电话：", "手机："};
    const char* names[] = {"DBEdit1", "DBEdit2", "DBEdit3", "DBEdit4", "DBEdit5"};
    for (int i = 0; i < 5; ++i) {
        form->addWidget(new QLabel(captions[i], this), i, 0);
        fields_[i] = new QLineEdit(this);
        fields_[i]->setObjectName(names[i]);
        form->addWidget(fields_[i], i, 1);
    }
    callPhone_ = new QPushButton(kCallCaption, this);
    callPhone_->setObjectName("CallPhoneButton");
    callMobile_ = new QPushButton(kCallCaption, this);
    callMobile_->setObjectName("CallMobileButton");
    // The call buttons sit beside the phone and mobile fields, in rows 3 and 4.
    form->addWidget(callPhone_, 3, 2);
    form->addWidget(callMobile_, 4, 2);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton("添加", this);
    confirm_ = new QPushButton("确定", this);
    delete_ = new QPushButton("删除", this);
    confirm_->setEnabled(false);
    buttons->addStretch();
    for (QPushButton* b : {add_, confirm_, delete_}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(add_, &QPushButton::clicked, this, &AddressBookForm::add);
    connect(confirm_, &QPushButton::clicked, this, &AddressBookForm::confirm);
    connect(delete_, &QPushButton::clicked, this, &AddressBookForm::remove);
    connect(callPhone_, &QPushButton::clicked, this, [this] { call(false); });
    connect(callMobile_, &QPushButton::clicked, this, [this] { call(true); });
    // Fills the grid and the fields when the form is made.
    reload();
}

QPushButton* AddressBookForm::button(const QString& caption) const {
    // Returns the first button with this caption, or null when none has it; both call buttons
    // share one caption.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == caption) return b;
    return nullptr;
}

void AddressBookForm::reload() {
    std::string error;
    auto rows = store_.addresses(&error);
    if (!rows) {
        ui_.messageBox("", error, platform::Buttons::Ok, platform::Icon::Error);
        return;
    }
    // The current row survives a reload, clamped to the new row count, and no current row (-1)
    // becomes 0. Example: row 7 current and 5 rows returned gives row 4.
    const int current = std::max(0, grid_->currentRow());
    loading_ = true;
    rows_ = std::move(*rows);
    grid_->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const auto& row = rows_[r];
        const std::string cells[] = {std::to_string(row.id), row.name, row.title, row.company, row.phone, row.mobile};
        for (int c = 0; c < 6; ++c) grid_->setItem(r, c, new QTableWidgetItem(q(cells[c])));
    }
    // With no rows there is no current row, and showCurrent clears the fields.
    if (!rows_.empty()) grid_->setCurrentCell(std::min(current, static_cast<int>(rows_.size()) - 1), 0);
    loading_ = false;
    showCurrent();
}

void AddressBookForm::showCurrent() {
    const int r = grid_->currentRow();
    const bool valid = r >= 0 && r < static_cast<int>(rows_.size());
    // When there is no valid row, a default AddressRow is shown, which empties the fields.
    const netphone::AddressRow row = valid ? rows_[r] : netphone::AddressRow{};
    const std::string values[] = {row.name, row.title, row.company, row.phone, row.mobile};
    for (int i = 0; i < 5; ++i) fields_[i]->setText(q(values[i]));
}

void AddressBookForm::saveCurrent() {
    netphone::AddressRow row;
    // While adding, row stays default-constructed, so its default id goes to saveAddress with the
    // typed fields.
    if (!adding_) {
        const int r = grid_->currentRow();
        if (r < 0 || r >= static_cast<int>(rows_.size())) return;
        row = rows_[r];
    }
    netphone::AddressRow edited{row.id, fields_[0]->text().toStdString(), fields_[1]->text().toStdString(),
                                fields_[2]->text().toStdString(), fields_[3]->text().toStdString(),
                                fields_[4]->text().toStdString()};
    const bool changed = edited.name != row.name || edited.title != row.title || edited.company != row.company ||
                         edited.phone != row.phone || edited.mobile != row.mobile;
    // Comparing with the stored row, or the empty row while adding, means unchanged fields cause
    // no store write.
    if (!changed) return;  // an untouched new row is dropped
    const auto result = store_.saveAddress(edited);
    // Errors are shown but not returned; confirm reloads regardless.
    if (!result.ok) ui_.messageBox("", result.error, platform::Buttons::Ok, platform::Icon::Error);
}

void AddressBookForm::setEditing(bool editing) {
    // While editing, the grid and the other buttons are disabled, so the row can't change and no
    // row-change save runs mid-entry.
    for (QWidget* w : std::initializer_list<QWidget*>{grid_, add_, delete_, callPhone_, callMobile_}) w->setEnabled(!editing);
    confirm_->setEnabled(editing);
}

void AddressBookForm::add() {
    adding_ = true;
    for (QLineEdit* f : fields_) f->clear();
    fields_[0]->setFocus();
    setEditing(true);
}

void AddressBookForm::confirm() {
    // Saving comes before adding_ is cleared, because saveCurrent uses that flag to choose between
    // a new row and the current one.
    saveCurrent();
    const bool added = adding_;
    adding_ = false;
    setEditing(false);
    reload();
    if (added && !rows_.empty()) {
        // With loading_ false this runs the row-change handler, which saves the previous row's
        // fields. They are unchanged since the reload, so nothing is written, and the handler then
        // shows the last row.
        grid_->setCurrentCell(static_cast<int>(rows_.size()) - 1, 0);
        showCurrent();
    }
}

void AddressBookForm::remove() {
    const int r = grid_->currentRow();
    if (r < 0 || r >= static_cast<int>(rows_.size())) return;
    // The default answer is No; any answer but Yes cancels.
    if (ui_.messageBox(kDeleteCaption, kDeleteQuestion, platform::Buttons::YesNoDefaultNo, platform::Icon::Question) !=
        platform::Answer::Yes)
        return;
    const auto result = store_.deleteAddress(rows_[r].id);
    if (!result.ok) ui_.messageBox("", result.error, platform::Buttons::Ok, platform::Icon::Error);
    // Reloads even after a failed delete.
    reload();
}

void AddressBookForm::call(bool mobile) {
    // Reads the edit fields rather than the stored row, so unsaved edits are what gets dialled.
    const std::string number = (mobile ? fields_[4] : fields_[3])->text().toStdString();
    if (fillDialPad) fillDialPad(q(netphone::DialableNumber(number)));
    hide();
}

}  // namespace forms
