/*
 * Main Qt window of the client. It builds the menus, the header, the search row, the contact tree,
 * the login progress box, the banners and the service bar. User actions go to the session and main
 * models set by bind(), or to optional callbacks the owner assigns, each checked before it is
 * called. The models drive the view back through menuChanged, treeChanged, ownDisplayChanged and
 * the placement calls. Two timers firing every kDockIntervalMs handle edge docking: one watches
 * the pointer and the window's place, and the other moves the window out when the docking logic
 * asks.
 */
#include "main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QShowEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/contacts/presence_texts.h"
#include "client/core/settings_dialog.h"
#include "client/media/av_setup_wizard.h"
#include "login_form.h"
#include "service_bar.h"
#include "settings_form.h"
#include "skin.h"
#include "tint_image.h"
#include "tray_icon.h"

namespace forms {
namespace {

// The text is built from the view's data and size, so views that are not null-terminated convert
// correctly.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

constexpr int kDockIntervalMs = 200;
// Item data role holding each tree item's raw ContactNode pointer, written by addTreeItems and
// read by nodeOf.
constexpr int kNodeRole = Qt::UserRole + 1;

constexpr const char* kSystemMenu = "系统(&S)";
constexpr const char* kContactMenu = "好友(&U)";
constexpr const char* kMyStateMenu = "我的状态(&M)";
constexpr const char* kSettingsItem = "系统设置(&C)...";
constexpr const char* kAddFriendItem = "添加好友(&F)";
constexpr const char* kAutoLeaveItem = "若 5 分钟内没有动作，显示为“离开”(&V)";
constexpr const char* kAutoBusyItem = "若正在运行全屏程序，显示为“忙碌”(&S)";
// The order matches kActions below: entry i here triggers kActions[i], in the menu bar and in the
// context menu alike.
constexpr const char* kContactItems[] = {"开始对话(&T)...", "发送文件或照片(&F)...", "音频对话(&M)...",
                                         "网络摄像机(&V)...", "打开消息历史记录(&Y)..."};
constexpr const char* kCallFriendItem = "呼叫好友(&H)...";
constexpr const char* kGroupItems[] = {"添加组(&S)", "修改组名(&M)", "删除组(&D)"};
constexpr const char* kEmptySpaceItems[] = {"添加组(&S)", "添加好友(&U)"};
constexpr const char* kFriendItems[] = {"删除好友(&D)", "更换组(&A)...", "修改备注名"};
constexpr const char* kSkinButton = "皮肤更换";
constexpr const char* kSkinItems[] = {"蓝色", "橙色", "灰色"};
constexpr const char* kOwnPictureHint = "设置个人信息";
constexpr const char* kSearchFieldText = "搜索Lumafon好友！";
constexpr const char* kSearchLink = "搜索";
constexpr const char* kAccountPageItem = "更改呢称/密码(&P)";
constexpr const char* kAboutItem = "关于我们";

// Red sits in the low byte: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor fromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

const orvane::ContactAction kActions[] = {orvane::ContactAction::Chat, orvane::ContactAction::SendFile,
                                          orvane::ContactAction::Audio, orvane::ContactAction::Video,
                                          orvane::ContactAction::History};

// A label that reports clicks (the own presence and the cancel-login text).
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> clicked;

protected:
    // Reacts to the mouse release over the label, and does nothing while no callback is set.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (clicked) clicked();
    }
};

// The header panel: the tinted title picture stretched over it, or the plain colour without one.
class TitlePanel : public QWidget {
public:
    using QWidget::QWidget;
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override {
        // With no picture nothing is painted here, and the panel's auto-filled palette colour
        // shows instead.
        if (picture.isNull()) return;
        QPainter p(this);
        p.drawImage(rect(), picture);
    }
};

}  // namespace

OrvaneMainWindow::OrvaneMainWindow(const QString& programDir, TrayIcon& tray) : programDir_(programDir), tray_(tray) {
    setWindowTitle(q(orvane::kApplicationTitle));
    setWindowIcon(QIcon(programDir_ + "/Pic/tray/1.png"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    buildMenus();
    buildBody();
    setMinimumSize(orvane::kMinWindowWidth, orvane::kMinWindowHeight);
    // The window starts at the minimum width and at the fixed height that resizeEvent keeps.
    resize(orvane::kMinWindowWidth, orvane::kWindowHeight);

    // The watch timer runs for the window's whole life. The hide timer is started only by
    // watchDocking.
    dockWatch_.setInterval(kDockIntervalMs);
    dockHide_.setInterval(kDockIntervalMs);
    connect(&dockWatch_, &QTimer::timeout, this, &OrvaneMainWindow::watchDocking);
    connect(&dockHide_, &QTimer::timeout, this, &OrvaneMainWindow::hideDocked);
    dockWatch_.start();
}

OrvaneMainWindow::~OrvaneMainWindow() = default;

// Once the models are set, the current menu state and own display are pulled at once, so the
// widgets match the session before its first change is reported.
void OrvaneMainWindow::bind(orvane::TOrvaneMain& main, orvane::Session& session) {
    main_ = &main;
    session_ = &session;
    menuChanged(session.menu());
    ownDisplayChanged(session.ownDisplay());
}

// Returns the first QAction anywhere under the window whose text matches exactly, ampersand
// included, or null when there is none.
QAction* OrvaneMainWindow::action(const QString& caption) const {
    for (QAction* a : findChildren<QAction*>())
        if (a->text() == caption) return a;
    return nullptr;
}

void OrvaneMainWindow::buildMenus() {
    QMenu* system = menuBar()->addMenu(QString::fromUtf8(kSystemMenu));
    loginAction_ = system->addAction(q(orvane::kLoginItemCaption), this, [this] {
        if (session_) session_->loginMenuAction();
    });
    QAction* logout = system->addAction(q(orvane::kLogoutItemCaption), this, [this] {
        if (session_) session_->userLogout();
    });
    sessionActions_ << logout;
    stateMenu_ = new QMenu(QString::fromUtf8(kMyStateMenu), this);
    // The group makes the presence items exclusive. The two automatic options added later are not
    // in it.
    auto* stateGroup = new QActionGroup(this);
    // Presence rows without a main menu caption are skipped. A triggered item sends its row's
    // state menu caption, not the text it shows.
    for (const auto& presence : orvane::kPresenceTable) {
        if (presence.mainMenuItem.empty()) continue;
        QAction* item = stateMenu_->addAction(q(presence.mainMenuItem));
        item->setCheckable(true);
        stateGroup->addAction(item);
        const std::string caption(presence.stateMenuItem);
        connect(item, &QAction::triggered, this, [this, caption] {
            if (session_) session_->chooseStateMenuItem(caption);
        });
    }
    QAction* other = stateMenu_->addAction(q(orvane::kOtherPresenceItem));
    other->setCheckable(true);
    stateGroup->addAction(other);
    connect(other, &QAction::triggered, this, [this] {
        if (session_) session_->chooseStateMenuItem(std::string(orvane::kOtherPresenceItem));
    });
    stateMenu_->addSeparator();
    autoLeaveAction_ = stateMenu_->addAction(QString::fromUtf8(kAutoLeaveItem));
    autoLeaveAction_->setCheckable(true);
    // Both automatic options start checked. menuChanged and applyUserView later set them from the
    // session and the user's view settings.
    autoLeaveAction_->setChecked(true);
    connect(autoLeaveAction_, &QAction::toggled, this, [this](bool on) {
        if (session_) session_->setAutoLeave(on);
    });
    autoBusyAction_ = stateMenu_->addAction(QString::fromUtf8(kAutoBusyItem));
    autoBusyAction_->setCheckable(true);
    autoBusyAction_->setChecked(true);
    connect(autoBusyAction_, &QAction::toggled, this, [this](bool on) {
        if (session_) session_->setAutoBusy(on);
    });
    // Logout, the state submenu and add-friend are collected in sessionActions_, which menuChanged
    // enables or disables together.
    sessionActions_ << system->addMenu(stateMenu_);
    system->addSeparator();
    settingsAction_ = system->addAction(QString::fromUtf8(kSettingsItem), this, [this] {
        if (session_) session_->showSettingsDialog(false);
    });
    system->addAction(q(orvane::kAvSetupMenuItem), this, [this] {
        if (openAvSetup) openAvSetup();
    });
    system->addAction(QString::fromUtf8(kAccountPageItem), this, [this] {
        if (openLink) openLink(orvane::ServiceLink::AccountPage);
    });
    system->addSeparator();
    system->addAction(QString::fromUtf8(kAboutItem), this, [this] {
        if (showAbout) showAbout();
    });
    system->addSeparator();
    system->addAction(QString::fromUtf8(kExitItem), this, [this] { exitProgram(false); });

    QMenu* contacts = menuBar()->addMenu(QString::fromUtf8(kContactMenu));
    // One item per entry of kContactItems and kActions. menuChanged and the tree's selection
    // handler enable them only while a user node is selected and session items are enabled.
    for (int i = 0; i < 5; ++i) {
        QAction* item = contacts->addAction(QString::fromUtf8(kContactItems[i]), this, [this, i] {
            if (session_) session_->contactAction(kActions[i]);
        });
        contactActions_ << item;
    }
    contacts->addSeparator();
    sessionActions_ << contacts->addAction(QString::fromUtf8(kAddFriendItem), this, [this] {
        if (openSearch) openSearch();
    });

    trayMenu_ = new QMenu(this);
    openMainAction_ = trayMenu_->addAction(QString::fromUtf8(kOpenMainItem), this, [this] {
        if (main_) main_->alerts.openFromTray();
    });
    // This item is visible only while the window sits in the tray: closeEvent shows it and
    // showMainWindowFromTray hides it again.
    openMainAction_->setVisible(false);
    trayMenu_->addSeparator();
    trayMenu_->addAction(QString::fromUtf8(kExitItem), this, [this] { exitProgram(false); });
    tray_.setMenu(trayMenu_);
    connect(&tray_, &TrayIcon::doubleClicked, this, [this] {
        if (main_) main_->alerts.openFromTray();
    });
}

void OrvaneMainWindow::buildBody() {
    titlePicture_ = QImage(programDir_ + "/Pic/main/title.png");
    framePicture_ = QImage(programDir_ + "/Pic/main/frame.png");
    auto* central = new QWidget(this);
    central->setObjectName("RootPanel");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // The tree and the progress box both stretch, and menuChanged shows one or the other depending
    // on whether the tree is visible.
    layout->addWidget(buildHeader(central));
    layout->addWidget(buildSearchRow(central));
    // The banners above and below the contact list open the service's web site.
    auto* topBanner = new BannerLabel(programDir_ + "/Pic/main/banner1.png", central);
    topBanner->setObjectName("BannerTop");
    layout->addWidget(topBanner);
    layout->addWidget(buildContactTree(central), 1);
    layout->addWidget(buildLoginProgress(central), 1);
    auto* bottomBanner = new BannerLabel(programDir_ + "/Pic/main/banner2.png", central);
    bottomBanner->setObjectName("BannerBottom");
    layout->addWidget(bottomBanner);
    for (BannerLabel* banner : {topBanner, bottomBanner})
        banner->clicked = [this] {
            if (openLink) openLink(orvane::ServiceLink::Banner);
        };
    layout->addWidget(buildServiceBar(central));
    setCentralWidget(central);
    // This call comes last because it touches the central widget, the header, the progress bar and
    // the tree, which must all exist by then.
    setInterfaceColour(colour_);
}

// The own picture, state, self-introduction and balance, with the skin button.
QWidget* OrvaneMainWindow::buildHeader(QWidget* parent) {
    header_ = new TitlePanel(parent);
    header_->setObjectName("MainHeader");
    header_->setAutoFillBackground(true);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(6, 6, 6, 6);
    auto* picture = new ClickLabel(header_);
    picture->clicked = [this] {
        // Own details open only while the session's menu state shows the tree.
        if (openOwnDetails && session_ && session_->menu().treeVisible) openOwnDetails();
    };
    ownPicture_ = picture;
    ownPicture_->setObjectName("ImageUser");
    ownPicture_->setFixedSize(48, 48);
    ownPicture_->setScaledContents(true);
    ownPicture_->setPixmap(QPixmap(programDir_ + "/nopic.bmp"));
    ownPicture_->setToolTip(QString::fromUtf8(kOwnPictureHint));
    ownPicture_->setCursor(Qt::PointingHandCursor);
    ownPicture_->setFrameShape(QFrame::Box);
    headerLayout->addWidget(ownPicture_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* state = new ClickLabel(header_);
    state->setObjectName("LblMyState");
    state->setCursor(Qt::PointingHandCursor);
    QFont bold = state->font();
    bold.setBold(true);
    state->setFont(bold);
    state->clicked = [this] {
        if (!session_ || !session_->menu().treeVisible) return;
        // The state menu pops up just below the label, starting 18 pixels left of its edge.
        stateMenu_->popup(ownState_->mapToGlobal(QPoint(-18, ownState_->height() + 2)));
    };
    ownState_ = state;
    auto* firstRow = new QHBoxLayout;
    firstRow->addWidget(ownState_, 1);
    texts->addLayout(firstRow);
    selfIntro_ = new QLabel(header_);
    selfIntro_->setObjectName("LabelSelfIntro");
    texts->addWidget(selfIntro_);
    balance_ = new QLabel(header_);
    balance_->setObjectName("BalanceLabel");
    texts->addWidget(balance_);
    // The texts take the room the picture (and, beside the own label, the skin button) leave; the
    // own label is shortened to fit it rather than pushing the button out of the window.
    for (QLabel* label : {static_cast<QLabel*>(ownState_), selfIntro_, balance_})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerLayout->addLayout(texts, 1);
    auto* skin = new QToolButton(header_);
    skin->setText(QString::fromUtf8(kSkinButton));
    skin->setPopupMode(QToolButton::InstantPopup);
    auto* skinMenu = new QMenu(skin);
    for (int i = 0; i < 3; ++i)
        skinMenu->addAction(QString::fromUtf8(kSkinItems[i]), this, [this, i] {
            // The shipped skins come from the program directory. The data folder is the main
            // model's, or the program directory again before bind(). The chosen skin's ini path is
            // handed to applySkin.
            const std::filesystem::path shipped = programDir_.toStdString();
            orvane::ChooseSkin(
                shipped, main_ ? main_->folders().data : shipped, orvane::kMainMenuSkins[i],
                [](const std::filesystem::path& ini) { applySkin(QString::fromStdString(ini.string())); });
        });
    skin->setMenu(skinMenu);
    // Room for the menu arrow, which is drawn inside the button beside the text.
    skin->setMinimumWidth(skin->sizeHint().width() + 12);
    firstRow->addWidget(skin, 0, Qt::AlignTop);
    return header_;
}

// The search field and link, shown while signed in.
QWidget* OrvaneMainWindow::buildSearchRow(QWidget* parent) {
    searchRow_ = new QWidget(parent);
    auto* searchLayout = new QHBoxLayout(searchRow_);
    searchLayout->setContentsMargins(0, 0, 4, 0);
    auto* searchField = new QLineEdit(searchRow_);
    searchField->setObjectName("EditSearch");
    searchField->setPlaceholderText(QString::fromUtf8(kSearchFieldText));
    auto* searchLink = new ClickLabel(QString::fromUtf8(kSearchLink), searchRow_);
    searchLink->setObjectName("LabelSearch");
    searchLink->setCursor(Qt::PointingHandCursor);
    searchLink->setStyleSheet(QStringLiteral("color: #1d5aa8; text-decoration: underline;"));
    searchLink->clicked = [this, searchField] {
        if (searchFriend) searchFriend(searchField->text().trimmed());
    };
    // Return in the field runs the same handler as clicking the link, and the text is trimmed in
    // both cases.
    connect(searchField, &QLineEdit::returnPressed, searchLink, [searchLink] { searchLink->clicked(); });
    searchLayout->addWidget(searchField, 1);
    searchLayout->addWidget(searchLink);
    // The row stays hidden until menuChanged shows it together with the tree.
    searchRow_->setVisible(false);
    return searchRow_;
}

// The contact tree: selection, expansion with the own pictures, chat on double click, context menu.
QWidget* OrvaneMainWindow::buildContactTree(QWidget* parent) {
    tree_ = new QTreeWidget(parent);
    tree_->setObjectName("TrevUserList");
    tree_->setHeaderHidden(true);
    tree_->setIndentation(14);
    tree_->setIconSize(QSize(18, 18));
    // A double click opens a chat instead, and a single click on a group toggles it through the
    // itemClicked handler below.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setMouseTracking(true);
    // Group nodes show our own expand pictures; Qt's branch arrows would come on top of them.
    tree_->setRootIsDecorated(false);
    tree_->setStyleSheet(QStringLiteral("QTreeWidget::item:selected { color: white; }"
                                        "QTreeWidget::branch { image: none; border-image: none; }"));
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // rebuilding_ is set while treeChanged refills the tree, so the current item it sets is
        // not sent back to the model.
        if (rebuilding_ || !session_) return;
        // The model's selection follows the current item. Contact actions are then enabled only
        // for a user node while session items are enabled.
        session_->tree().select(nodeOf(item));
        const bool user = session_->tree().contactActionsEnabled();
        for (QAction* a : contactActions_) a->setEnabled(user && session_->menu().sessionItemsEnabled);
    });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        orvane::ContactNode* node = nodeOf(item);
        // Non-user nodes expand or collapse on a single click, which then fires the expansion
        // handler below.
        if (node && node->kind != orvane::ContactNode::Kind::User) item->setExpanded(!item->isExpanded());
    });
    auto expansion = [this](QTreeWidgetItem* item) {
        orvane::ContactNode* node = nodeOf(item);
        if (rebuilding_ || !node || !session_) return;
        // The model is toggled only when it disagrees with the item, so a state the model itself
        // set is not flipped back. The icon is then reloaded from the model's picture for the
        // node.
        if (node->expanded != item->isExpanded()) session_->tree().toggle(node);
        item->setIcon(0, QIcon(QStringLiteral("%1/Pic/tree/%2.png").arg(programDir_).arg(session_->tree().PictureOf(*node))));
    };
    connect(tree_, &QTreeWidget::itemExpanded, this, expansion);
    connect(tree_, &QTreeWidget::itemCollapsed, this, expansion);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        orvane::ContactNode* node = nodeOf(item);
        // Double-clicking a user node starts a chat through the session's Chat action.
        if (node && node->kind == orvane::ContactNode::Kind::User && session_)
            session_->contactAction(orvane::ContactAction::Chat);
    });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &OrvaneMainWindow::showContactMenu);
    tree_->setVisible(false);
    return tree_;
}

// The status text, progress bar and cancel link shown while signing in.
QWidget* OrvaneMainWindow::buildLoginProgress(QWidget* parent) {
    auto* progressBox = new QWidget(parent);
    auto* progressLayout = new QVBoxLayout(progressBox);
    progressLayout->addStretch();
    status_ = new QLabel(progressBox);
    status_->setAlignment(Qt::AlignCenter);
    progress_ = new QProgressBar(progressBox);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(10);
    auto* cancel = new ClickLabel(q(orvane::kCancelLoginLabel), progressBox);
    cancel->setAlignment(Qt::AlignCenter);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral("color: #1d5aa8; text-decoration: underline;"));
    // Cancelling goes through the same session call as the login menu item.
    cancel->clicked = [this] {
        if (session_) session_->loginMenuAction();
    };
    cancelLogin_ = cancel;
    progressLayout->addWidget(status_);
    progressLayout->addWidget(progress_);
    progressLayout->addWidget(cancelLogin_);
    progressLayout->addStretch();
    progressBox->setObjectName("ProgressBox");
    return progressBox;
}

QWidget* OrvaneMainWindow::buildServiceBar(QWidget* parent) {
    serviceBar_ = new ServiceBar(programDir_, parent);
    serviceBar_->openLink = [this](orvane::ServiceLink link) {
        if (openLink) openLink(link);
    };
    serviceBar_->showValueAdded = [this] {
        if (showValueAdded) showValueAdded();
    };
    serviceBar_->onlineUpdate = [this] {
        if (onlineUpdate) onlineUpdate();
    };
    return serviceBar_;
}

void OrvaneMainWindow::showContactMenu(const QPoint& pos) {
    if (!session_) return;
    QTreeWidgetItem* item = tree_->itemAt(pos);
    QMenu menu(this);
    // Making the right-clicked item current first selects its node in the model, so the actions
    // below act on that node.
    if (item) tree_->setCurrentItem(item);
    orvane::ContactNode* node = nodeOf(item);
    auto addFriendItem = [&](const char* caption) {
        const QString text = QString::fromUtf8(caption);
        // Friend and group items are routed to friendMenuAction by their caption text.
        menu.addAction(text, this, [this, text] {
            if (friendMenuAction) friendMenuAction(text);
        });
    };
    // A user node gets the five contact actions, a call with its number and the friend items. Any
    // other node gets the group items. Empty space gets add-group and add-friend.
    if (node && node->kind == orvane::ContactNode::Kind::User) {
        for (int i = 0; i < 5; ++i)
            menu.addAction(QString::fromUtf8(kContactItems[i]), this, [this, i] { session_->contactAction(kActions[i]); });
        // The number is copied into the action, so the call does not read the node when triggered.
        const std::string number = node->userNumber;
        menu.addAction(QString::fromUtf8(kCallFriendItem), this, [this, number] {
            if (callFriend) callFriend(number);
        });
        menu.addSeparator();
        for (const char* caption : kFriendItems) addFriendItem(caption);
    } else if (node) {
        for (const char* caption : kGroupItems) addFriendItem(caption);
    } else {
        addFriendItem(kEmptySpaceItems[0]);
        // Add-friend in empty space opens the search, like the menu bar item, while add-group goes
        // to friendMenuAction.
        menu.addAction(QString::fromUtf8(kEmptySpaceItems[1]), this, [this] {
            if (openSearch) openSearch();
        });
    }
    // Every action in the menu, whatever was clicked, follows the session's sessionItemsEnabled
    // flag.
    for (QAction* a : menu.actions()) a->setEnabled(session_->menu().sessionItemsEnabled);
    menu.exec(tree_->viewport()->mapToGlobal(pos));
}

orvane::ContactNode* OrvaneMainWindow::nodeOf(QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    // Reads back the node pointer that addTreeItems stored under kNodeRole.
    return static_cast<orvane::ContactNode*>(item->data(0, kNodeRole).value<void*>());
}

void OrvaneMainWindow::addTreeItems(QTreeWidgetItem* parent, const orvane::ContactNode& node) {
    // Roots go straight into the tree widget, and children go under their parent's item.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    const auto& tree = session_->tree();
    item->setText(0, QString::fromStdString(node.text));
    // The item keeps a raw pointer to the model's node, which the model owns. treeChanged
    // recreates every item on each change.
    item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(const_cast<orvane::ContactNode*>(&node))));
    item->setIcon(0, QIcon(QStringLiteral("%1/Pic/tree/%2.png").arg(programDir_).arg(tree.PictureOf(node))));
    const bool user = node.kind == orvane::ContactNode::Kind::User;
    // Selected text is drawn white by the style; the other colours come from the model.
    std::uint32_t colour = tree.ColourOf(node);
    // For the selected node the model's colour is replaced by the user colour for a user, and by
    // the plain colour otherwise.
    if (&node == tree.selected()) colour = user ? orvane::kUserColour : orvane::kPlainColour;
    item->setForeground(0, fromBgr(colour));
    QFont font = tree_->font();
    // Non-user rows are always bold, and users are bold when the model says so.
    font.setBold(tree.IsBold(node) || !user);
    item->setFont(0, font);
    item->setToolTip(0, QString::fromStdString(node.text));
    // Children are added depth first, before the item's own expansion is set.
    for (const auto& child : node.children) addTreeItems(item, *child);
    // Expansion and selection are set while rebuilding_ is still on, so their handlers leave the
    // model alone.
    item->setExpanded(node.expanded);
    if (&node == tree.selected()) tree_->setCurrentItem(item);
}

void OrvaneMainWindow::treeChanged(const orvane::ContactTree& tree) {
    rebuilding_ = true;
    // Every item is recreated from the model's roots on each change, and none is kept from the
    // previous tree.
    tree_->clear();
    for (const auto& root : tree.roots()) addTreeItems(nullptr, *root);
    rebuilding_ = false;
}

void OrvaneMainWindow::menuChanged(const orvane::SessionMenuState& state) {
    loginAction_->setText(QString::fromStdString(state.loginCaption));
    loginAction_->setEnabled(state.loginEnabled);
    settingsAction_->setEnabled(state.settingsEnabled);
    for (QAction* a : sessionActions_) a->setEnabled(state.sessionItemsEnabled);
    const bool user = session_ && session_->tree().contactActionsEnabled();
    // Contact actions need both session items enabled and a user node selected in the tree.
    for (QAction* a : contactActions_) a->setEnabled(state.sessionItemsEnabled && user);
    // The progress box is shown exactly when the tree is hidden.
    progress_->parentWidget()->setVisible(!state.treeVisible);
    progress_->setVisible(state.progressVisible);
    // A maximum of zero would turn the bar into a busy indicator, so the maximum is kept at 1 or
    // more and the value is clamped to it. For example, a maximum of 0 and a position of 5 show as
    // 1 of 1.
    progress_->setMaximum(std::max(state.progressMax, 1));
    progress_->setValue(std::min(state.progressPosition, progress_->maximum()));
    status_->setText(QString::fromStdString(state.statusLabel));
    // The status text stays visible while progress shows, even when it is empty.
    status_->setVisible(state.progressVisible || !state.statusLabel.empty());
    cancelLogin_->setVisible(state.cancelLabelVisible);
    tree_->setVisible(state.treeVisible);
    searchRow_->setVisible(state.treeVisible);
    ownPicture_->setEnabled(state.ownPictureEnabled);
    if (session_) {
        // The automatic options follow the session's auto-away settings on every menu change.
        autoLeaveAction_->setChecked(session_->autoAway().autoLeave);
        autoBusyAction_->setChecked(session_->autoAway().autoBusy);
    }
}

bool OrvaneMainWindow::labelFits(const std::string& text) const {
    // Before layout the label may be only a few pixels wide, so the room is then taken as the
    // window width less 100. For example, a 300-pixel window gives 200.
    const int room = ownState_->width() > 20 ? ownState_->width() : width() - 100;
    return QFontMetrics(ownState_->font()).horizontalAdvance(QString::fromStdString(text)) <= room;
}

void OrvaneMainWindow::ownDisplayChanged(const orvane::OwnDisplay& display) {
    ownState_->setText(QString::fromStdString(display.label));
    // The tooltip keeps the whole label text.
    ownState_->setToolTip(QString::fromStdString(display.label));
    balance_->setText(QString::fromStdString(display.balance));
    // The balance shows only when there is one and the tree is visible.
    balance_->setVisible(!display.balance.empty() && session_ && session_->menu().treeVisible);
    // Only presence items are set here. One is checked when its shown text equals checkedItem, and
    // an empty checkedItem matches none.
    for (QAction* a : stateMenu_->actions())
        if (a->isCheckable() && a != autoLeaveAction_ && a != autoBusyAction_)
            a->setChecked(!display.checkedItem.empty() && a->text() == QString::fromStdString(display.checkedItem));
}

void OrvaneMainWindow::refreshOwnLabel() {
    // Called on every resize, and does nothing before bind().
    if (session_) ownDisplayChanged(session_->ownDisplay());
}

void OrvaneMainWindow::runLoginDialog(orvane::TLoginForm& form) {
    // The dialog takes this window as its parent only while the window is visible.
    LoginFormView view(form, programDir_, isVisible() ? this : nullptr);
    view.run();
}

// Returns true only when the settings dialog was accepted.
bool OrvaneMainWindow::runSettingsDialog(orvane::TSystemSetForm& form, bool networkPage) {
    SettingsFormView view(form, networkPage, isVisible() ? this : nullptr);
    return view.exec() == QDialog::Accepted;
}

void OrvaneMainWindow::loginCancelled() {
    // Cancelling the login ends the main model's loop with code 0.
    if (main_) main_->loop().quit(0);
}

// Holding before showing means docking leaves the window whole until the pointer has been over it.
void OrvaneMainWindow::showMainWindow() {
    holdDocking();
    show();
    raise();
}

// A successful login holds docking in the same way.
void OrvaneMainWindow::loginOk(const orvane::UserRecord&) { holdDocking(); }

void OrvaneMainWindow::holdDocking() {
    // The hold keeps the window where it is until watchDocking or moveEvent releases it, and any
    // pending hide is cancelled.
    dockHeld_ = true;
    placedAt_ = pos();
    dockHide_.stop();
}

void OrvaneMainWindow::moveSelf(int left, int top) {
    // The target is recorded first so that moveEvent can tell this move from one made by the user.
    placedAt_ = QPoint(left, top);
    move(left, top);
}

void OrvaneMainWindow::meetingInvited(const std::string&) { bringForward(); }

orvane::WorkArea OrvaneMainWindow::workArea() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1280 by 800 area at the origin is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    return {area.left(), area.top(), area.width(), area.height()};
}

// The frame geometry is used, so the title bar and borders are included in the bounds.
orvane::WindowBounds OrvaneMainWindow::bounds() const {
    const QRect g = frameGeometry();
    return {g.left(), g.top(), g.width(), g.height()};
}

void OrvaneMainWindow::placeWindow(const orvane::WindowBounds& b) {
    // The requested bounds pass through ConstrainResize before the window is moved and resized.
    const orvane::WindowBounds c = orvane::ConstrainResize(b);
    moveSelf(c.left, c.top);
    resize(c.width, c.height);
}

void OrvaneMainWindow::bringForward() {
    // showNormal also restores a minimised window before it is raised and activated.
    showNormal();
    raise();
    activateWindow();
}

void OrvaneMainWindow::activateTray() { tray_.show(); }

void OrvaneMainWindow::applyUserView(const orvane::UserViewSettings& view) {
    setInterfaceColour(fromBgr(view.color));
    autoLeaveAction_->setChecked(view.autoLeave);
    autoBusyAction_->setChecked(view.autoBusy);
}

void OrvaneMainWindow::showMainWindowFromTray() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // RestoreFromTray works out the shown position from the current bounds and the screen width,
    // which is taken as 1280 when there is no screen.
    const orvane::WindowBounds b = orvane::RestoreFromTray(bounds(), screen ? screen->geometry().width() : 1280);
    moveSelf(b.left, b.top);
    showNormal();
    raise();
    openMainAction_->setVisible(false);
    // alert() draws attention to the window when it is not the active one.
    QApplication::alert(this);
}

void OrvaneMainWindow::showChatWindow(orvane::ChatWindowKey key) {
    if (showChat) showChat(key);
}

void OrvaneMainWindow::showPresenceIcon() {
    // The tray picture is chosen by the number in the session's own display.
    if (session_) tray_.setPicture(QString::number(session_->ownDisplay().trayPicture));
}

void OrvaneMainWindow::openPendingSystemMessage() {
    if (openPendingSystemMessageHook) openPendingSystemMessageHook();
}

void OrvaneMainWindow::showReleaseNotice(const std::string& text) {
    if (releaseNoticeDue) releaseNoticeDue(text);
}

void OrvaneMainWindow::setInterfaceColour(QColor colour) {
    colour_ = colour;
    // The root panel takes the colour, its frame and title pictures are tinted with it, the
    // progress bar draws in it.
    QWidget* root = centralWidget();
    // The plain colour is set first, so the panel keeps it when the frame picture is missing or
    // gives no tinted image.
    QPalette rootPalette = root->palette();
    rootPalette.setColor(QPalette::Window, colour);
    const QImage frame = TintImage(framePicture_, colour);
    // A tinted frame, when TintImage returns one, replaces the plain colour as the panel's
    // background brush.
    if (!frame.isNull()) rootPalette.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(frame)));
    root->setPalette(rootPalette);
    root->setAutoFillBackground(true);
    tintedTitle_ = TintImage(titlePicture_, colour);
    paintHeader();
    QPalette bar = progress_->palette();
    // The bar's chunk is drawn in the interface colour.
    bar.setColor(QPalette::Highlight, colour);
    progress_->setPalette(bar);
    update();
    tree_->viewport()->update();
    // Others are told of the change through applyColour, when it is set.
    if (applyColour) applyColour(true);
}

void OrvaneMainWindow::paintHeader() {
    QPalette palette = header_->palette();
    palette.setColor(QPalette::Window, colour_);
    header_->setPalette(palette);
    // header_ is only ever the TitlePanel made in buildHeader, so the cast holds.
    static_cast<TitlePanel*>(header_)->picture = tintedTitle_;
    header_->update();
}

void OrvaneMainWindow::exitProgram(bool ask) {
    if (ask) {
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(kExitCaption), QString::fromUtf8(kExitQuestion),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        // Anything but OK, including closing the question, keeps the program running.
        if (box.exec() != QMessageBox::Ok) return;
    }
    // With both models bound, the exit goes through the main model. Before bind(), the application
    // exits at once.
    if (main_ && session_)
        main_->exitCommand(*session_);
    else
        QCoreApplication::exit(0);
}

void OrvaneMainWindow::closeEvent(QCloseEvent* event) {
    // The close box does not end the program: it goes to the tray, or is minimised when no tray
    // host would ever show it again.
    event->ignore();
    if (TrayIcon::available()) {
        hide();
        // The tray menu's open item appears only while the window is hidden this way.
        openMainAction_->setVisible(true);
    } else {
        showMinimized();
    }
}

void OrvaneMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The height is pinned: any other height is resized back, which raises one more resize event
    // that then passes unchanged. A minimised window is left as it is.
    if (height() != orvane::kWindowHeight && !isMinimized()) resize(width(), orvane::kWindowHeight);
    // Each resize, like each move, is reported to the main model once it is bound.
    if (main_) main_->setBounds(bounds());
    refreshOwnLabel();
}

void OrvaneMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Shows made by the program hold docking, while spontaneous ones from the window system do
    // not.
    if (!event->spontaneous()) holdDocking();
}

void OrvaneMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // After the bounds are reported, a held window is released by a large move. For example,
    // placed at (100, 0) and now at (130, 10) is a Manhattan length of 40, which ends the hold if
    // that exceeds kUserMoveDistance.
    if (main_) main_->setBounds(bounds());
    // A move far from where the window put itself is the user's (a window manager's own
    // adjustments are a few pixels of frame): the docking works again.
    if (dockHeld_ && isVisible() && (pos() - placedAt_).manhattanLength() > kUserMoveDistance) dockHeld_ = false;
}

void OrvaneMainWindow::watchDocking() {
    // Nothing is watched while the window is hidden or minimised, so a window in the tray does not
    // dock.
    if (!isVisible() || isMinimized()) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    // over is true when the widget under the pointer belongs to this window, child widgets
    // included.
    const bool over = under && under->window() == this;
    // A window just opened or logged in stays fully shown until the pointer has been over it once
    // (or the user moved it): a newcomer would otherwise find only a 4-pixel strip at the edge.
    if (dockHeld_) {
        // While held, ticks without the pointer over the window do nothing. The first tick with
        // the pointer over it releases the hold and carries on.
        if (!over) return;
        dockHeld_ = false;
    }
    // WatchDocking decides from the bounds, the screen width and the pointer whether to start or
    // stop hiding, and where to show the window.
    const orvane::DockWatch watch = orvane::WatchDocking(bounds(), screen->geometry().width(), over);
    // An active hide timer is not restarted, so the hide fires one interval after it was first
    // started rather than being pushed back on each tick.
    if (watch.startHideTimer && !dockHide_.isActive()) dockHide_.start();
    if (watch.stopHideTimer) dockHide_.stop();
    if (watch.show) moveSelf(watch.show->left, watch.show->top);
}

void OrvaneMainWindow::hideDocked() {
    // The hide runs once per start because it stops its own timer, and watchDocking starts it
    // again when needed.
    dockHide_.stop();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // HideDocked gives a position only when the window is to move out of view, and otherwise
    // nothing moves.
    if (auto hidden = orvane::HideDocked(bounds(), screen->geometry().width())) moveSelf(hidden->left, hidden->top);
}

}  // namespace forms
