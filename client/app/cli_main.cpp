// orvane-cli: the client core without windows. Runs the start-up over a console Ui and the thread
// main loop, then takes commands from standard input and writes events to standard output.

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "client/app/command_table.h"
#include "client/app/console_ui.h"
#include "client/app/console_view.h"
#include "client/core/orvane_main.h"
#include "platform/device_probe.h"
#include "platform/program_folder.h"

namespace {

using namespace orvane;
using namespace orvane::cli;

std::string_view decisionName(StartDecision d) {
    switch (d) {
        case StartDecision::AnotherInstanceRunning: return "another-instance";
        case StartDecision::AutoLogin: return "auto-login";
        case StartDecision::LoginDialog: return "login-dialog";
        case StartDecision::CommandLineLogin: return "command-line-login";
        case StartDecision::StayLoggedOut: return "logged-out";
    }
    return "";
}

// Until a session layer is plugged in, what the start-up asks of it is reported as events.
class ReportingSession : public SessionPort {
public:
    explicit ReportingSession(EventOutput& out) : out_(out) {}
    bool loggedIn() const override { return false; }
    void connectAndLogin() override { out_.emit("connect"); }
    void showLoginDialog() override { out_.emit("login-dialog"); }
    void showSettingsDialog(bool networkPage) override {
        out_.emit("settings-dialog", {{"page", networkPage ? "network" : "general"}});
    }
    void userLogout() override { out_.emit("logged-out"); }
    void loginMenuAction() override { out_.emit("login-dialog"); }
    void sendPresenceAgain() override {}

private:
    EventOutput& out_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"orvane-cli: the Lumafon client without windows. Commands are read from standard input, one a "
                 "line; events are written to standard output, one a line.",
                 "orvane-cli"};
    std::string home, registry, answerWord = "no";
    bool json = false;
    std::vector<std::string> loginArgs;
    app.add_option("--home", home, "program folder (default: $ORVANE_HOME, else the executable's folder)");
    app.add_option("--registry", registry,
                   "settings store file (default: $ORVANE_REGISTRY, else $XDG_CONFIG_HOME/quorlan/im.ini)");
    app.add_flag("--json", json, "write each event as a JSON object with at least the field \"event\"");
    app.add_option("--answer", answerWord, "default answer to questions: yes, no, ok, cancel, retry")
        ->check([](const std::string& w) { return ParseAnswer(w) ? std::string() : "not an answer: " + w; });
    app.add_option("login", loginArgs,
                   "[user number] [password] [server host] [user to chat with]; \"NULL\" counts as empty")
        ->expected(0, 4);
    app.footer(
        "Commands:\n"
        "  answer yes|no|ok|cancel|retry   answer the next question\n"
        "  help                            list the commands\n"
        "  quit                            log out and end\n"
        "Environment: ORVANE_HOME, ORVANE_REGISTRY, XDG_CONFIG_HOME, XDG_RUNTIME_DIR.");
    CLI11_PARSE(app, argc, argv);

    if (!home.empty()) ::setenv("ORVANE_HOME", home.c_str(), 1);
    if (!registry.empty()) ::setenv("ORVANE_REGISTRY", registry.c_str(), 1);

    EventOutput out(std::cout, json);
    ConsoleUi ui(out, *ParseAnswer(answerWord));
    ConsoleView view(out);
    auto loop = platform::makeThreadMainLoop();
    platform::SettingsStore store(platform::SettingsStore::defaultPath());
    NullTerminalPort terminal;
    platform::SystemAudioProbe audio;
    platform::SystemVideoProbe video;
    CurlHttpFetcher http;
    MainServices services{*loop, ui, store, platform::programFolder(), terminal, audio, video, platform::systemClock(),
                          http, view, ResolveIPv4, {}, platform::SingleInstance::nameFor(store.file())};
    TOrvaneMain main(services);
    ReportingSession session(out);

    StartResult result = main.start(loginArgs);
    out.emit("start", {{"decision", std::string(decisionName(result.decision))}});
    if (result.decision == StartDecision::AnotherInstanceRunning) return 0;

    main.installEventActions(session);
    main.startDeviceWatch(session);
    RunStartDecision(result, main, session);

    CommandTable commands(out);
    commands.add("help", "help", [&](const std::string&) { out.emit("help", {{"text", commands.help()}}); });
    commands.add("answer", "answer yes|no|ok|cancel|retry", [&](const std::string& word) {
        if (auto a = ParseAnswer(word))
            ui.queueAnswer(*a);
        else
            out.emit("error", {{"text", "not an answer: " + word}});
    });
    commands.add("quit", "quit", [&](const std::string&) { main.exitCommand(session); });
    StdinReader input(std::cin, *loop, commands, [&] { main.exitCommand(session); });

    int code = loop->run();
    out.emit("exit");
    std::cout.flush();
    // The input thread may still wait on standard input; end without waiting for it.
    std::_Exit(code);
}
