/*
 * Builds a row of eleven service tool buttons from one local table, and a clickable banner label.
 * Each table entry gives a hint (also the button's tool tip), an icon name under Pic/links and a
 * kind. A click calls the single callback for that kind, and plain links also pass their link. The
 * callbacks are public fields that the owner sets after construction; a button whose callback is
 * unset does nothing.
 */
#include "service_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

namespace forms {

ServiceBar::ServiceBar(const QString& programDir, QWidget* parent) : QWidget(parent) {
    setObjectName("ServiceBar");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // Non-link kinds carry an empty link value; only Kind::Link passes its link on.
    enum class Kind { Link, ValueAdded, Update, Phone, AddressBook };
    const struct {
        const char* hint;
        const char* picture;
        Kind kind;
        orvane::ServiceLink link;
    } buttons[] = {
        {kValueAddedHint, "valueadded", Kind::ValueAdded, {}},
        {kTopUpHint, "topup", Kind::Link, orvane::ServiceLink::TopUp},
        {kCallChargesHint, "charges", Kind::Link, orvane::ServiceLink::CallCharges},
        {kFlightsHint, "flights", Kind::Link, orvane::ServiceLink::Flights},
        {kEducationHint, "education", Kind::Link, orvane::ServiceLink::Education},
        {kShoppingHint, "shopping", Kind::Link, orvane::ServiceLink::Shopping},
        {kEmailHint, "email", Kind::Link, orvane::ServiceLink::Email},
        {kAboutUsHint, "aboutus", Kind::Link, orvane::ServiceLink::AboutUs},
        {kOnlineUpdateHint, "update", Kind::Update, {}},
        {kPhoneHint, "phone", Kind::Phone, {}},
        {kAddressBookHint, "addressbook", Kind::AddressBook, {}},
    };
    for (const auto& b : buttons) {
        auto* button = new QToolButton(this);
        button->setToolTip(QString::fromUtf8(b.hint));
        // For example "topup" loads <programDir>/Pic/links/topup.png.
        button->setIcon(QIcon(programDir + "/Pic/links/" + b.picture + ".png"));
        button->setIconSize(QSize(20, 20));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        const Kind kind = b.kind;
        const orvane::ServiceLink link = b.link;
        // kind and link are copied into the lambda because the table is local and is gone once the
        // constructor returns.
        connect(button, &QToolButton::clicked, this, [this, kind, link] {
            if (kind == Kind::ValueAdded && showValueAdded) showValueAdded();
            if (kind == Kind::Update && onlineUpdate) onlineUpdate();
            if (kind == Kind::Link && openLink) openLink(link);
            if (kind == Kind::Phone && showPhone) showPhone();
            if (kind == Kind::AddressBook && showAddressBook) showAddressBook();
        });
        layout->addWidget(button);
    }
    // The stretch keeps the buttons packed at the left edge.
    layout->addStretch();
}

// Matches against the tool tip set from the hint, so pass the same text as a k...Hint constant;
// returns the first match, or nullptr when none matches.
QToolButton* ServiceBar::button(const QString& hint) const {
    for (QToolButton* b : findChildren<QToolButton*>())
        if (b->toolTip() == hint) return b;
    return nullptr;
}

BannerLabel::BannerLabel(const QString& picture, QWidget* parent) : QLabel(parent) {
    setPixmap(QPixmap(picture));
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
}

void BannerLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && clicked) clicked();
}

}  // namespace forms
