#pragma once
// The call log window Tphonelogfrm ("电话记录": the ten newest calls of each kind, each list with
// its redial button) and the address book Tfrmnpgd ("通讯录": the addresslist table in a grid,
// five fields of the current row, add, confirm, delete and the two call buttons).

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <vector>

#include "client/netphone/call_log_store.h"
#include "platform/ui.h"

namespace forms {

class PhoneLogForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "电话记录";

    PhoneLogForm(netphone::CallLogStore& store, platform::Ui& ui);
    // Fills the three lists from the store and shows the window.
    void fillAndShow();
    QComboBox* list(int i) const { return lists_[i]; }
    QPushButton* callButton(int i) const { return buttons_[i]; }
    // Puts a number in the dial pad's field and presses its dial key.
    std::function<void(const QString&)> redial;

private:
    netphone::CallLogStore& store_;
    platform::Ui& ui_;
    QComboBox* lists_[3] = {};
    QPushButton* buttons_[3] = {};
};

class AddressBookForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "通讯录";
    static constexpr const char* kDeleteQuestion = "确定删除吗？";
    static constexpr const char* kDeleteCaption = "删除确认";

    AddressBookForm(netphone::CallLogStore& store, platform::Ui& ui);
    // Reloads the table into the grid, keeping the current row where it can.
    void reload();

    QTableWidget* grid() const { return grid_; }
    QLineEdit* field(int i) const { return fields_[i]; }  // name, title, company, phone, mobile
    QPushButton* button(const QString& caption) const;
    // Hands a number to the dial pad and shows it.
    std::function<void(const QString&)> fillDialPad;

    void add();
    void confirm();
    void remove();
    void call(bool mobile);

private:
    void showCurrent();
    void saveCurrent();
    void setEditing(bool editing);

    netphone::CallLogStore& store_;
    platform::Ui& ui_;
    QTableWidget* grid_ = nullptr;
    QLineEdit* fields_[5] = {};
    QPushButton *add_ = nullptr, *confirm_ = nullptr, *delete_ = nullptr, *callPhone_ = nullptr, *callMobile_ = nullptr;
    std::vector<netphone::AddressRow> rows_;
    bool adding_ = false;
    bool loading_ = false;
};

}  // namespace forms
