#pragma once
// The conversation view of a chat window: an HTML document built from fragments appended in order.
// Each fragment lives in a frame of its own, so an element update re-renders only the fragment it
// belongs to and an append never re-renders what is already there.

#include <QColor>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QTextBrowser>

class QMenu;
class QTextFrame;

namespace forms {

class ChatView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr const char* kCopyCaption = "复制所选内容";
    static constexpr const char* kSelectAllCaption = "全选";

    explicit ChatView(QWidget* parent = nullptr);

    // Appends a fragment at the end, scrolls to the bottom and returns the fragment's index.
    int appendFragment(const QString& html);
    // Re-renders one fragment with new HTML; an index that names no fragment is ignored.
    void replaceFragment(int index, const QString& html);
    int fragmentCount() const { return static_cast<int>(fragments_.size()); }
    // The plain text of one fragment (tests, copy).
    QString fragmentText(int index) const;
    void clearFragments();

    // The body style: scrollbars in the interface colour, the background picture fixed at the top
    // left without repeating (none when empty).
    void setBodyStyle(QColor interfaceColour, const QString& backgroundImage);
    QString backgroundImage() const { return background_; }

    // The view's context menu ("复制所选内容", "全选") at the mouse; the page's "PopMenu" link.
    void showContextMenuAtCursor();
    // The menu while it is open (tests); none otherwise.
    QMenu* openMenu() const { return openMenu_; }

signals:
    // Every link the person clicks, as its address text; nothing is navigated by the view itself.
    void linkActivated(const QString& address);
    // Files were dropped on the view: the first local file of the drop (only one is offered).
    void fileDropped(const QString& path);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QList<QPointer<QTextFrame>> fragments_;
    QString background_;
    QString clickedAnchor_;
    QPointer<QMenu> openMenu_;  // the raw address under the last click, before Qt parses it as a URL
};

}  // namespace forms
