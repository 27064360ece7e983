/*
 * Runs the update wizard without a window. ConsoleUi turns the wizard's message boxes into lines
 * on standard error and answers every question with Yes; ConsoleView writes the log text to
 * standard output. runUnattended drives the same UpdateWizard the window uses: start, an optional
 * chooseServer, then next twice. The first next fetches the list and runs the download pass, and
 * the second installs. Each call returns only when its work has ended, so the wizard's state can
 * be checked right after it.
 */
#include "updater/unattended.h"

#include <ostream>

#include "platform/main_loop.h"
#include "updater/update_wizard.h"

namespace updater {
namespace {

// Message boxes become lines on standard error; questions are answered "yes".
class ConsoleUi : public platform::Ui {
public:
    explicit ConsoleUi(std::ostream& err) : err_(err) {}
    platform::Answer messageBox(const std::string& caption, const std::string& text, platform::Buttons buttons,
                                platform::Icon) override {
        err_ << caption << ": " << text << std::endl;
        // YesNo and YesNoCancel get Yes, so any question the wizard asks goes ahead; every other
        // button set gets Ok.
        return buttons == platform::Buttons::YesNo || buttons == platform::Buttons::YesNoCancel ? platform::Answer::Yes
                                                                                                 : platform::Answer::Ok;
    }
    void balloon(const std::string&, const std::string&, platform::Icon, int) override {}
    void setTrayHint(const std::string&) override {}
    void setTrayPicture(const std::string&) override {}
    void notice(const std::string&, const std::string&) override {}
    void playSound(const std::string&) override {}
    // There is no desktop here, so opening a file always reports failure.
    bool openWithDesktop(const std::string&) override { return false; }
    std::optional<std::string> chooseOpenFile(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> chooseSaveFile(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> chooseFolder(const std::string&) override { return {}; }
    void flash() override {}

private:
    std::ostream& err_;
};

// The log box becomes standard output, one line per log line.
class ConsoleView : public WizardView {
public:
    explicit ConsoleView(std::ostream& out) : out_(out) {}
    void logAppended(const std::string& text) override {
        // Drops carriage returns so the CRLF log lines reach the stream as plain newlines; flushed
        // at once so scripts see progress live.
        for (char c : text)
            if (c != '\r') out_ << c;
        out_.flush();
    }

private:
    std::ostream& out_;
};

}  // namespace

int runUnattended(const UnattendedOptions& options, std::ostream& out, std::ostream& err) {
    // The wizard's yield pumps this loop between steps.
    auto loop = platform::makeThreadMainLoop();
    ConsoleUi ui(err);
    ConsoleView view(out);
    UpdateWizard wizard({options.home, options.timeouts, 5000, options.restartClient}, ui, *loop);
    // Must come before start, because start reports to the view through view_ at once.
    wizard.setView(&view);
    wizard.start();
    if (options.server) wizard.chooseServer(*options.server);
    const std::string& url = wizard.state().url;
    // An empty URL, or the bare default scheme with or without a slash, means vedu.ini names no
    // usable server and --server was not given.
    if (url.empty() || url == "http://" || url == "http:///") {
        err << "lumafon-update: no update server: add one to section [update] of "
            << (options.home / "vedu.ini").string() << " or pass --server URL" << std::endl;
        return 2;
    }
    out << "lumafon-update: " << options.home.string() << " <- " << url << std::endl;

    // No Finish caption is showing yet, so this next fetches and verifies the list, then runs the
    // whole download pass.
    wizard.next();  // the list and the download pass
    // The wizard has already logged why the list or its signature failed.
    if (!wizard.listFetched()) return 1;
    // Stops before the second next, so no file is installed after a partial pass.
    if (!wizard.passComplete()) {
        err << "lumafon-update: " << wizard.failedFiles() << " file(s) failed; nothing was installed" << std::endl;
        for (std::size_t i = 0; i < wizard.state().rows.size(); ++i)
            if (wizard.state().rows[i].icon == RowIcon::Failed) err << "  " << wizard.state().rows[i].name << std::endl;
        return 1;
    }
    // After a complete pass the Next caption is kCaptionFinish, so this next takes the install
    // branch.
    wizard.next();  // install and restart
    if (!wizard.installedWithoutFailure()) {
        err << "lumafon-update: the install did not complete" << std::endl;
        return 1;
    }
    out << "lumafon-update: up to date" << std::endl;
    return 0;
}

}  // namespace updater
