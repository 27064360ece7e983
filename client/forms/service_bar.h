#pragma once
// The main window's service links: the row of tool buttons under the contact list (known by their
// hints) and the banner pictures above and below it.

#include <QLabel>
#include <QWidget>
#include <functional>

#include "client/pages/service_links.h"

class QToolButton;

namespace forms {

class ServiceBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kValueAddedHint = "增值服务";
    static constexpr const char* kTopUpHint = "在线充值";
    static constexpr const char* kCallChargesHint = "话费查询";
    static constexpr const char* kFlightsHint = "机票订购";
    static constexpr const char* kEducationHint = "网上教育";
    static constexpr const char* kShoppingHint = "网上购物";
    static constexpr const char* kEmailHint = "Email";
    static constexpr const char* kAboutUsHint = "关于我们";
    static constexpr const char* kOnlineUpdateHint = "在线升级";
    static constexpr const char* kPhoneHint = "LumafonPhone";   // phoneSpeedButton
    static constexpr const char* kAddressBookHint = "通讯录";   // txlSpeedButton

    ServiceBar(const QString& programDir, QWidget* parent);
    QToolButton* button(const QString& hint) const;

    std::function<void(orvane::ServiceLink)> openLink;
    std::function<void()> showValueAdded;
    std::function<void()> onlineUpdate;
    // The net phone's dial pad and address book.
    std::function<void()> showPhone, showAddressBook;
};

// A banner picture that opens the service's web site when clicked.
class BannerLabel : public QLabel {
    Q_OBJECT
public:
    BannerLabel(const QString& picture, QWidget* parent);
    std::function<void()> clicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace forms
