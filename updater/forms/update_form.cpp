/*
 * Builds the updater's fixed-size window and keeps its widgets in step with UpdateWizard's state.
 * The constructor lays out a side picture, a two-page stack (server choice, then file list and
 * progress), a button row and a log pane below, and connects the buttons and the server list to
 * model methods. stateChanged, rowsReset, rowChanged, progressChanged and logAppended re-read
 * model_.state() or the given text and change only widgets. A close needs the model's consent
 * through closeQuery unless finished() started it. runUpdateWindow creates the Qt application,
 * main loop, Ui, model and form, links them, and runs the event loop.
 */
#include "updater/forms/update_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/qt/qt_main_loop.h"
#include "updater/forms/qt_ui.h"
#include "updater/program_folder.h"

namespace updater {
namespace {

// Design texts of the window's labels and buttons.
constexpr const char* kLabelChooseServer = "选择升级服务器：";
constexpr const char* kLabelServerAddress = "服务器地址：";
constexpr const char* kLabelProgress = "升级进度：";
constexpr const char* kLabelTransfer = "下载数据量：";
constexpr const char* kColumnName = "文件名";
constexpr const char* kColumnDate = "修改日期";
constexpr const char* kColumnState = "本地状态";
constexpr const char* kButtonPrevious = "上一步";
constexpr const char* kButtonLog = "升级日志";
constexpr const char* kButtonInterrupt = "中断下载";

constexpr int kWindowWidth = 560;
constexpr int kDateColumnWidth = 130;

// The explicit length makes the whole UTF-8 byte string convert instead of stopping at a NUL byte.
QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The row state icons: 0 working, 1 done, 2 failed, 3 not needed.
QIcon stateIcon(RowIcon icon) {
    // None returns before the colour table is indexed by the enum value, and that table has
    // entries only for the four drawn states.
    if (icon == RowIcon::None) return {};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor colours[] = {QColor(52, 120, 214), QColor(46, 160, 67), QColor(209, 52, 56), QColor(140, 140, 140)};
    p.setPen(Qt::NoPen);
    p.setBrush(colours[static_cast<int>(icon)]);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
        case RowIcon::Working:  // a downward arrow
            p.drawLine(QPointF(8, 4), QPointF(8, 11.5));
            p.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(8, 11.5), QPointF(11, 8.5)}));
            break;
        case RowIcon::Done:
            p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5)}));
            break;
        case RowIcon::Failed:
            p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
            p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
            break;
        case RowIcon::NotNeeded:
            p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
            break;
        case RowIcon::None: break;
    }
    return QIcon(pixmap);
}

// The picture on the left: the product's colours, its name and an arrow into a box.
QPixmap sidePicture(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, QColor(41, 98, 168));
    gradient.setColorAt(1, QColor(120, 176, 228));
    // The gradient covers the whole pixmap, so its uninitialised contents never show.
    p.fillRect(pixmap.rect(), gradient);
    // For the 132 by 200 label, cx is 66 and top is 44: the arrow runs from 44 to 88, the box's
    // floor lies at 106, and the two text lines fill 124 to 152 and 152 to 174.
    const qreal cx = size.width() / 2.0, top = size.height() * 0.22;
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(cx, top), QPointF(cx, top + 44));
    p.drawPolyline(QPolygonF({QPointF(cx - 16, top + 28), QPointF(cx, top + 44), QPointF(cx + 16, top + 28)}));
    p.drawPolyline(QPolygonF({QPointF(cx - 30, top + 40), QPointF(cx - 30, top + 62), QPointF(cx + 30, top + 62),
                              QPointF(cx + 30, top + 40)}));
    QFont font = p.font();
    font.setPointSizeF(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, size.height() * 0.62, size.width(), 28), Qt::AlignCenter, "Lumafon");
    font.setPointSizeF(10);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRectF(0, size.height() * 0.62 + 28, size.width(), 22), Qt::AlignCenter, QString::fromUtf8("在线升级"));
    return pixmap;
}

}  // namespace

TForm_Update::TForm_Update(UpdateWizard& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("TForm_Update");
    setWindowTitle(QString::fromUtf8(kWindowCaption));

    auto* picture = new QLabel;
    // The size is fixed before sidePicture runs, so the picture is drawn at exactly 132 by 200.
    picture->setFixedSize(132, 200);
    picture->setPixmap(sidePicture(picture->size()));

    // Page "Default": choose the server.
    auto* pageDefault = new QWidget;
    pageDefault->setObjectName("Default");
    ListBox_servers = new QListWidget;
    ListBox_servers->setObjectName("ListBox_servers");
    auto* group = new QGroupBox;
    Edt_url = new QLineEdit;
    Edt_url->setObjectName("Edt_url");
    // The address shown is s.url, written by stateChanged.
    Edt_url->setReadOnly(true);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(new QLabel(QString::fromUtf8(kLabelServerAddress)));
    groupLayout->addWidget(Edt_url, 1);
    auto* defaultLayout = new QVBoxLayout(pageDefault);
    defaultLayout->setContentsMargins(0, 0, 0, 0);
    defaultLayout->addWidget(new QLabel(QString::fromUtf8(kLabelChooseServer)));
    defaultLayout->addWidget(ListBox_servers, 1);
    defaultLayout->addWidget(group);

    // Page "nextpage": the files and the download.
    auto* pageNext = new QWidget;
    pageNext->setObjectName("nextpage");
    ListView_files = new QTreeWidget;
    ListView_files->setObjectName("ListView_files");
    ListView_files->setRootIsDecorated(false);
    ListView_files->setHeaderLabels({QString::fromUtf8(kColumnName), QString::fromUtf8(kColumnDate),
                                     QString::fromUtf8(kColumnState)});
    // Only the name column stretches; the date column starts at its design width and only
    // fitDateColumn widens it, while the state column stays 68 px.
    ListView_files->header()->setStretchLastSection(false);
    ListView_files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListView_files->setColumnWidth(1, kDateColumnWidth);
    ListView_files->setColumnWidth(2, 68);
    Label4 = new QLabel(QString::fromUtf8(kLabelTransfer));
    Label4->setObjectName("Label4");
    Gauge_process = new QProgressBar;
    Gauge_process->setObjectName("Gauge_process");
    // The bar stays 0 to 100 until progressChanged sets a range from the model's counts.
    Gauge_process->setRange(0, 100);
    Gauge_process->setValue(0);
    auto* nextLayout = new QVBoxLayout(pageNext);
    nextLayout->setContentsMargins(0, 0, 0, 0);
    nextLayout->addWidget(new QLabel(QString::fromUtf8(kLabelProgress)));
    nextLayout->addWidget(ListView_files, 1);
    nextLayout->addWidget(Label4);
    nextLayout->addWidget(Gauge_process);

    // Index 0 is server choice and index 1 the file list; stateChanged selects by s.page, so this
    // add order gives those numbers their meaning.
    PageControl = new QStackedWidget;
    PageControl->addWidget(pageDefault);
    PageControl->addWidget(pageNext);

    btn_pre = new QPushButton(QString::fromUtf8(kButtonPrevious));
    btn_pre->setObjectName("btn_pre");
    btn_next = new QPushButton(QString::fromUtf8(kCaptionNext));
    btn_next->setObjectName("btn_next");
    Button1 = new QPushButton(QString::fromUtf8(kButtonLog));
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QString::fromUtf8(kButtonInterrupt));
    Button2->setObjectName("Button2");
    for (auto* button : {btn_pre, btn_next, Button1, Button2}) button->setMinimumWidth(88);

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // The upper part's fixed height plus the layout's 8 px top and 4 px bottom margins comes to
    // exactly kHeightLogHidden, so hiding the pane and setting that height leaves no gap.
    Memo1->setFixedHeight(kHeightLogShown - kHeightLogHidden - 12);

    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch(1);
    buttons->addWidget(btn_pre);
    buttons->addWidget(btn_next);
    buttons->addWidget(Button2);
    auto* upper = new QWidget;
    upper->setFixedHeight(kHeightLogHidden - 12);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addLayout(top, 1);
    upperLayout->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->setSpacing(8);
    layout->addWidget(upper);
    layout->addWidget(Memo1);
    layout->addStretch(1);

    // row is -1 while the list is emptied; a row equal to the model's selection is not sent back,
    // so a selection the model itself made does not call selectServer again.
    connect(ListBox_servers, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != model_.state().selectedServer) model_.selectServer(row);
    });
    connect(btn_next, &QPushButton::clicked, this, [this] { model_.next(); });
    connect(btn_pre, &QPushButton::clicked, this, [this] { model_.previous(); });
    connect(Button1, &QPushButton::clicked, this, [this] { model_.toggleLog(); });
    connect(Button2, &QPushButton::clicked, this, [this] { model_.interrupt(); });

    // The widgets first take the model's state as it stands, before any later change arrives.
    stateChanged();
    rowsReset();
    btn_next->setFocus();
}

void TForm_Update::stateChanged() {
    const auto& s = model_.state();
    // The list is rebuilt only when the number of servers differs; the blocker keeps clear() and
    // addItem() from sending currentRowChanged to the model.
    if (ListBox_servers->count() != static_cast<int>(s.servers.size())) {
        QSignalBlocker block(ListBox_servers);
        ListBox_servers->clear();
        for (const auto& name : s.servers) ListBox_servers->addItem(q(name));
    }
    if (ListBox_servers->currentRow() != s.selectedServer) {
        QSignalBlocker block(ListBox_servers);
        ListBox_servers->setCurrentRow(s.selectedServer);
    }
    Edt_url->setText(q(s.url));
    PageControl->setCurrentIndex(s.page);
    btn_pre->setEnabled(s.previousEnabled);
    btn_next->setText(q(s.nextCaption));
    btn_next->setEnabled(s.nextEnabled);
    Button2->setEnabled(s.interruptEnabled);
    // The log pane shows only at the log height, and setFixedSize pins both sides, so the user
    // cannot resize the window and its height follows the model.
    Memo1->setVisible(s.windowHeight == kHeightLogShown);
    setFixedSize(kWindowWidth, s.windowHeight);
}

void TForm_Update::rowsReset() {
    ListView_files->clear();
    for (std::size_t i = 0; i < model_.state().rows.size(); ++i) {
        // Each item is created empty first, because rowChanged only fills rows that already have
        // an item.
        ListView_files->addTopLevelItem(new QTreeWidgetItem);
        rowChanged(i);
    }
}

// The date column keeps its design width unless the font needs more for a whole date and time.
void TForm_Update::fitDateColumn(const QString& date) {
    // For example, a date 120 px wide wants max(130, 136) = 136 px; the column only grows, so a
    // shorter date later leaves it wide.
    int wanted = std::max(kDateColumnWidth, QFontMetrics(ListView_files->font()).horizontalAdvance(date) + 16);
    if (ListView_files->columnWidth(1) < wanted) ListView_files->setColumnWidth(1, wanted);
}

void TForm_Update::rowChanged(std::size_t index) {
    const auto& rows = model_.state().rows;
    auto* item = ListView_files->topLevelItem(static_cast<int>(index));
    // An index past the model's rows or the view's items is ignored, for example a change that
    // arrives before rowsReset has built the items.
    if (index >= rows.size() || !item) return;
    item->setText(0, q(rows[index].name));
    item->setText(1, q(rows[index].date));
    item->setText(2, q(rows[index].state));
    item->setIcon(0, stateIcon(rows[index].icon));
    if (!rows[index].date.empty()) fitDateColumn(item->text(1));
    // Scrolls so the row changed last stays in view.
    ListView_files->scrollToItem(item);
}

void TForm_Update::progressChanged() {
    const auto& s = model_.state();
    Label4->setText(s.transferText.empty() ? QString::fromUtf8(kLabelTransfer) : q(s.transferText));
    // The bar counts in kibibytes past what an int holds.
    int scale = s.progressMax > INT32_MAX ? 1024 : 1;
    // A maximum of at least 1 avoids a 0..0 range, which QProgressBar draws as a busy indicator.
    Gauge_process->setRange(0, static_cast<int>(std::max<std::int64_t>(s.progressMax / scale, 1)));
    // The position is clamped to the maximum before scaling, so the value never passes the range.
    Gauge_process->setValue(static_cast<int>(std::min(s.progressPosition, s.progressMax) / scale));
}

void TForm_Update::logAppended(const std::string& text) {
    std::string plain;
    // Carriage returns are dropped, so CRLF text adds one line break per line.
    for (char c : text)
        if (c != '\r') plain += c;
    // The cursor moves to the end first because insertPlainText writes at the cursor, and the user
    // may have clicked elsewhere in the pane.
    Memo1->moveCursor(QTextCursor::End);
    Memo1->insertPlainText(q(plain));
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm_Update::finished() {
    // Set before close() so that closeEvent skips closeQuery.
    finishing_ = true;
    close();
}

void TForm_Update::closeEvent(QCloseEvent* event) {
    // A refusal leaves the window open; every accepted close, by the user or through finished(),
    // calls model_.close().
    if (!finishing_ && !model_.closeQuery()) {
        event->ignore();
        return;
    }
    model_.close();
    event->accept();
}

void showPackageManagedNotice(int argc, char** argv) {
    // A QApplication is made here only to show the message; the function returns once it is
    // dismissed.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    QMessageBox::information(nullptr, QString::fromUtf8(kInfoCaption), QString::fromUtf8(kPackageManagedText));
}

int runUpdateWindow(int argc, char** argv, const std::filesystem::path& home, const std::optional<std::string>& server,
                    bool restartClient) {
    // The application has to exist before the main loop, the Ui and the form's widgets are
    // created.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    auto loopOwner = platform::makeQtMainLoop();
    platform::MainLoop& loop = *loopOwner;
    QtUi ui;
    UpdateWizard model({home, {}, 5000, restartClient}, ui, loop);
    TForm_Update form(model);
    // The Ui's dialogs use the form as their parent widget.
    ui.setParent(&form);
    // The form is registered as the model's view before start(), and a server passed in is chosen
    // only after start().
    model.setView(&form);
    model.start();
    if (server) model.chooseServer(*server);
    form.show();
    // Returns the exit code the Qt event loop ends with.
    return app.exec();
}

}  // namespace updater
