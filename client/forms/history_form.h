#pragma once
// THistoryForm, "历史记录": one peer's message history in a browser view under a tool bar with
// "复制", "查找", "打印" and "清除记录", over the history window model.

#include <QMainWindow>
#include <cstdint>
#include <string>

#include "client/conversations/history_window.h"

class QAction;
class QTextBrowser;

namespace forms {

class THistoryForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kCopyAction = "复制";
    static constexpr const char* kFindAction = "查找";
    static constexpr const char* kPrintAction = "打印";
    static constexpr const char* kClearAction = "清除记录";
    static constexpr const char* kNotFoundText = "没有找到“%1”。";

    explicit THistoryForm(orvane::HistoryWindow& model, QWidget* parent = nullptr);
    ~THistoryForm() override;

    // Opens the peer's history; false (and no window) when the model found no file.
    bool openPeer(std::int32_t peerId, const std::string& name);
    // Shows what the model has open already; false when it has nothing open.
    bool showOpen();
    // Another window took the model over: closing this one leaves the model alone.
    void detach() { detached_ = true; }
    // Reads the file again (a message was added while the window is open).
    void reload();

    QTextBrowser* browser() const { return browser_; }
    QAction* action(const char* caption) const;
    // "查找" with the text already chosen: selects the next match, from the top after the last.
    bool findText(const QString& text);
    void clearHistory();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    orvane::HistoryWindow& model_;
    QTextBrowser* browser_;
    bool detached_ = false;
};

}  // namespace forms
