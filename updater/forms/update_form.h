#pragma once
// `TForm_Update`: the wizard's window, a thin view of UpdateWizard. Page "Default" chooses the
// server, page "nextpage" shows the files, their state and the download; the log sits below and
// shows when the window grows.

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

#include "updater/update_wizard.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace updater {

class TForm_Update final : public QWidget, public WizardView {
    Q_OBJECT
public:
    explicit TForm_Update(UpdateWizard& model, QWidget* parent = nullptr);

    // Widgets by their design names, for tests and screenshots.
    QListWidget* ListBox_servers = nullptr;
    QLineEdit* Edt_url = nullptr;
    QTreeWidget* ListView_files = nullptr;
    QLabel* Label4 = nullptr;
    QProgressBar* Gauge_process = nullptr;
    QPushButton* btn_pre = nullptr;
    QPushButton* btn_next = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QStackedWidget* PageControl = nullptr;

    void stateChanged() override;
    void rowsReset() override;
    void rowChanged(std::size_t index) override;
    void progressChanged() override;
    void logAppended(const std::string& text) override;
    void finished() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fitDateColumn(const QString& date);

    UpdateWizard& model_;
    bool finishing_ = false;
};
// Tells in a message box that the package manager updates this installation.
void showPackageManagedNotice(int argc, char** argv);


// Runs the wizard window until it closes or the update is installed.
int runUpdateWindow(int argc, char** argv, const std::filesystem::path& home, const std::optional<std::string>& server,
                    bool restartClient);

}  // namespace updater
