// orvane-cli: the client core without windows. Runs the start-up over a console Ui and the thread
// main loop, then takes commands from standard input and writes events to standard output.

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "client/app/audio_commands.h"
#include "client/app/cli_session_view.h"
#include "client/app/command_table.h"
#include "client/app/console_ui.h"
#include "client/app/console_view.h"
#include "client/app/video_commands.h"
#include "client/app/conversation_commands.h"
#include "client/app/phone_commands.h"
#include "client/contacts/auto_away.h"
#include "client/core/orvane_main.h"
#include "client/media/speech_codecs.h"
#include "client/session/session.h"
#include "platform/audio/audio.h"
#include "platform/clock.h"
#include "platform/device_probe.h"
#include "platform/program_folder.h"
#include "platform/video/camera.h"

namespace {

using namespace orvane;
using namespace orvane::cli;

// The empty name covers values outside the listed decisions.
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

// "HOST" or "HOST:PORT" of --server.
bool splitServer(const std::string& text, std::string& host, int& port) {
    // Splitting at the last colon: "example:7785" gives host "example" and port 7785.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = text;
        // Without a colon the port keeps the caller's value; empty text is rejected.
        return !host.empty();
    }
    host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    // At most five digits keeps stoi from overflowing. The range is checked afterwards, so "99999"
    // passes here but fails against 65535.
    if (host.empty() || digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port > 0 && port <= 65535;
}

// What the command line says.
struct CliOptions {
    // answerWord must satisfy ParseAnswer through the --answer check; its default is "no".
    std::string home, registry, answerWord = "no";
    bool json = false;
    bool manualClock = false;
    std::vector<std::string> loginArgs;
    std::string server, user, password, state, proxyUrl;
    std::vector<std::string> forwardedPorts;
};

// The checks run while the command line is parsed, so main and the login hook can dereference
// ParseAnswer and ParseForwardedEndpoint results later without testing them.
void addOptions(CLI::App& app, CliOptions& o) {
    app.add_option("--home", o.home,
                   "portable program folder (default: $ORVANE_HOME, else the executable's folder; installed "
                   "in bin/ beside share/lumafon: data from there, writes in $XDG_DATA_HOME/lumafon)");
    app.add_option("--registry", o.registry,
                   "settings store file (default: $ORVANE_REGISTRY, else $XDG_CONFIG_HOME/quorlan/im.ini)");
    app.add_flag("--json", o.json, "write each event as a JSON object with at least the field \"event\"");
    app.add_option("--answer", o.answerWord, "default answer to questions: yes, no, ok, cancel, retry")
        ->check([](const std::string& w) { return ParseAnswer(w) ? std::string() : "not an answer: " + w; });
    app.add_option("--server", o.server, "message server HOST[:PORT] (port 7785 when not given)");
    app.add_option("--user", o.user, "user number to log in with");
    app.add_option("--password", o.password, "password to log in with");
    app.add_option("--state", o.state, "presence to log in with (default: the stored \"LoginState\", 联机)");
    app.add_option("--proxy", o.proxyUrl,
                   "socks4://HOST:PORT, socks4a://HOST:PORT, socks5://[USER:PASS@]HOST:PORT or http://HOST:PORT")
        ->check([](const std::string& url) {
            ProxySettings p;
            return ParseProxyUrl(url, p) ? std::string() : "not a proxy address: " + url;
        });
    // The check requires "=" after at least one character and a parsable endpoint after it, which
    // announceForwardedPorts relies on.
    app.add_option("--peer-announce", o.forwardedPorts,
                   "USER_NUMBER=IP:PORT: the peer link to that user announces this forwarded port from the "
                   "login on, before any link exists (repeatable)")
        ->check([](const std::string& v) {
            auto eq = v.find('=');
            return eq != std::string::npos && eq > 0 && ParseForwardedEndpoint(v.substr(eq + 1))
                       ? std::string()
                       : "not USER_NUMBER=IP:PORT: " + v;
        });
    app.add_flag("--manual-clock", o.manualClock,
                 "the client's clock stands still except for the command \"clock advance MS\" (tests of time-outs)");
    // Takes up to four positional words.
    app.add_option("login", o.loginArgs,
                   "[user number] [password] [server host] [user to chat with]; \"NULL\" counts as empty")
        ->expected(0, 4);
    app.footer(
        "Commands:\n"
        "  contacts                        show the contact tree and list every contact\n"
        "  state TEXT                      change the own presence (联机, 忙碌, 离开 ... or any text)\n"
        "  view Tree|Group|OnOrOff         switch the contact view\n"
        "  logout                          log out (no automatic reconnect follows)\n"
        "  login                           log in again (or cancel a login in progress)\n"
        "  answer yes|no|ok|cancel|retry   answer the next question\n"
        "  help                            list the commands\n"
        "  quit                            log out and end\n"
        "  chat, typing, history, search, add-friend, answer-friend, remark, move-friend, remove-friend,\n"
        "  group, profile, profile-update  conversations, friends and profiles (help lists their words)\n"
        "  peers, peer-announce            peer links: their state, a forwarded port to announce\n"
        "  clock advance MS                moves the clock of --manual-clock on\n"
        "Environment: ORVANE_HOME, ORVANE_REGISTRY, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR.");
}

// --user and --password stand for the first two command-line arguments, --server for the third
// (and gives the port). False when --server is not HOST or HOST:PORT.
bool mergeLoginOptions(CliOptions& o, int& serverPort) {
    std::string serverHost;
    // serverPort is changed only when --server has a port; otherwise it keeps kDefaultServerPort.
    if (!o.server.empty() && !splitServer(o.server, serverHost, serverPort)) return false;
    // With none of the three options given, the positional login words stay as typed.
    if (!o.user.empty() || !o.password.empty() || !serverHost.empty()) {
        // Padding with "NULL", the word counted as empty, lets --password alone yield {"NULL",
        // "x"}, leaving the user empty.
        if (o.loginArgs.size() < 2) o.loginArgs.resize(2, "NULL");
        if (!o.user.empty()) o.loginArgs[0] = o.user;
        if (!o.password.empty()) o.loginArgs[1] = o.password;
        if (!serverHost.empty()) {
            // Only index 2 can be added here, and it is assigned right away.
            if (o.loginArgs.size() < 3) o.loginArgs.resize(3);
            o.loginArgs[2] = serverHost;
        }
    }
    return true;
}

// The proxy of --proxy replaces the stored one for this run.
void applyProxy(TOrvaneMain& main, const std::string& proxyUrl) {
    ProxySettings proxy;
    // The result is ignored because --proxy was already validated when parsed.
    ParseProxyUrl(proxyUrl, proxy);
    main.settings.proxyKind = proxy.kind;
    main.settings.proxyHost = proxy.host;
    // The proxy host is resolved to an IPv4 address once, here.
    main.settings.proxyAddress = ResolveIPv4(proxy.host);
    main.settings.proxyPort = proxy.port;
    main.settings.proxyUser = proxy.user;
    main.settings.proxyPassword = proxy.password;
}

// Forwarded ports are known to the links before the peers' endpoints can arrive after login.
void announceForwardedPorts(Session& session, ConversationClient& conversations,
                            const std::vector<std::string>& forwardedPorts) {
    // Runs after every login. It captures by reference, so conversations and forwardedPorts
    // (main's o.forwardedPorts) must outlive the session. Numbers with no contact are skipped
    // without a message.
    session.loginHooks.push_back([&conversations, &forwardedPorts] {
        for (const auto& v : forwardedPorts) {
            auto eq = v.find('=');
            if (auto c = conversations.contactByNumber(v.substr(0, eq)))
                conversations.peerLinks().announceForwarded(c->id, *ParseForwardedEndpoint(v.substr(eq + 1)));
        }
    });
}

// The client's own words: help, answer, quit, contacts, state, view, logout, login.
void addSessionCommands(CommandTable& commands, EventOutput& out, ConsoleUi& ui, TOrvaneMain& main,
                        Session& session, CliSessionView& sessionView) {
    // help prints the usage words of every command added to the table.
    commands.add("help", "help", [&](const std::string&) { out.emit("help", {{"text", commands.help()}}); });
    commands.add("answer", "answer yes|no|ok|cancel|retry", [&](const std::string& word) {
        // The queued answer is taken by the next question the console Ui asks.
        if (auto a = ParseAnswer(word))
            ui.queueAnswer(*a);
        else
            out.emit("error", {{"text", "not an answer: " + word}});
    });
    commands.add("quit", "quit", [&](const std::string&) { main.exitCommand(session); });
    commands.add("contacts", "contacts", [&](const std::string&) { sessionView.listContacts(session); });
    commands.add("state", "state TEXT", [&](const std::string& text) {
        // Empty text reports the error without calling sendPresence.
        if (text.empty() || !session.sendPresence(text)) out.emit("error", {{"text", "not logged in or no presence given"}});
    });
    commands.add("view", "view Tree|Group|OnOrOff", [&](const std::string& style) { session.setViewStyle(style); });
    commands.add("logout", "logout", [&](const std::string&) { session.userLogout(); });
    commands.add("login", "login", [&](const std::string&) { session.loginMenuAction(); });
}

// "clock advance MS" moves the standing clock of --manual-clock on.
void addClockCommand(CommandTable& commands, EventOutput& out, bool manualClock, platform::ManualClock& stillClock) {
    // manualClock is captured by value and the clock by reference, since stillClock lives in main.
    commands.add("clock", "clock advance MS", [&out, manualClock, &stillClock](const std::string& arg) {
        const std::string word = "advance ";
        // rfind(word, 0) == 0 tests for the prefix "advance ". Without --manual-clock the command
        // fails even with correct words.
        if (!manualClock || arg.rfind(word, 0) != 0) {
            out.emit("error", {{"text", "clock advance MS needs --manual-clock"}});
            return;
        }
        // A non-numeric argument gives 0 from strtoul and advances by nothing; "advance 1500"
        // advances 1500 ms and then prints the new tick.
        stillClock.advance(static_cast<std::uint32_t>(std::strtoul(arg.c_str() + word.size(), nullptr, 10)));
        out.emit("clock", {{"tick", std::to_string(stillClock.tickMs())}});
    });
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"orvane-cli: the Lumafon client without windows. Commands are read from standard input, one a "
                 "line; events are written to standard output, one a line.",
                 "orvane-cli"};
    CliOptions o;
    addOptions(app, o);
    // On a parse error or --help the macro returns from main.
    CLI11_PARSE(app, argc, argv);
    int serverPort = kDefaultServerPort;
    if (!mergeLoginOptions(o, serverPort)) {
        std::cerr << "--server: not HOST or HOST:PORT: " << o.server << "\n";
        // A malformed --server ends the run with code 2 before anything is set up.
        return 2;
    }
    // Set before the settings store and program folders are created below; the option help names
    // these variables as their defaults.
    if (!o.home.empty()) ::setenv("ORVANE_HOME", o.home.c_str(), 1);
    if (!o.registry.empty()) ::setenv("ORVANE_REGISTRY", o.registry.c_str(), 1);

    EventOutput out(std::cout, o.json);
    // Dereferencing is sound because the --answer check accepted the word.
    ConsoleUi ui(out, *ParseAnswer(o.answerWord));
    ConsoleView view(out);
    auto loop = platform::makeThreadMainLoop();
    platform::SettingsStore store(platform::SettingsStore::defaultPath());
    SpeechTerminalPort terminal;
    auto audioDevices = platform::audio::makeBackendFromEnvironment();
    platform::audio::BackendProbe audio(*audioDevices);
    auto camera = platform::video::makeCameraFromEnvironment();
    platform::video::CameraProbe video(*camera);
    CurlHttpFetcher http;
    // Starts where the system clock is, so times written to history files look real.
    platform::ManualClock stillClock(platform::systemClock().tickMs(), platform::systemClock().oleNow());
    // stillClock is constructed in either case so the clock command can refer to it; the session
    // only sees it with --manual-clock.
    platform::Clock& clock = o.manualClock ? static_cast<platform::Clock&>(stillClock) : platform::systemClock();
    const platform::ProgramFolders folders = platform::programFolders();
    MainServices services{*loop, ui,   store,       folders.shipped, terminal, audio, video, clock,
                          http,  view, ResolveIPv4, {}, platform::SingleInstance::nameFor(store.file()), folders};
    TOrvaneMain main(services);
    CliSessionView sessionView(out);
    // The session view receives the command line's user, password and state.
    sessionView.userNumber = o.user;
    sessionView.password = o.password;
    sessionView.state = o.state;
    auto desktopProbe = MakeSystemDesktopProbe();
    SessionOptions options;
    options.desktopProbe = desktopProbe.get();
    options.programPath = (platform::executableFolder() / "orvane").string();

    // Port, state and proxy are assigned after start() returns.
    StartResult result = main.start(o.loginArgs);
    main.settings.serverPort = serverPort;
    if (!o.state.empty()) main.settings.loginState = o.state;
    if (!o.proxyUrl.empty()) applyProxy(main, o.proxyUrl);
    // options is moved in, but desktopProbe stays owned here and must outlive the session.
    Session session(main, sessionView, std::move(options));
    ConversationEvents conversationEvents(out);
    ConversationClient conversations(main, session, conversationEvents);
    // Attached after construction because the client needs the events object and the events need
    // the client.
    conversationEvents.attach(conversations);
    conversations.setAudioDevices(audioDevices.get(), &terminal.codecs());
    conversations.setCamera(camera.get());
    announceForwardedPorts(session, conversations, o.forwardedPorts);
    out.emit("start", {{"decision", std::string(decisionName(result.decision))}});
    // Another running instance ends the program after the start event, before any command is
    // registered or the loop runs.
    if (result.decision == StartDecision::AnotherInstanceRunning) return 0;

    main.installEventActions(session);
    main.startDeviceWatch(session);
    // The login runs on the main loop, where the reader's hand-overs are served while it waits.
    loop->post([&] { RunStartDecision(result, main, session); });

    // The posted login runs only once loop->run() starts, so every command is registered by then.
    CommandTable commands(out);
    addSessionCommands(commands, out, ui, main, session, sessionView);
    AddConversationCommands(commands, conversations, out);
    AddAudioCommands(commands, conversations, out);
    AddVideoCommands(commands, conversations, out);
    // The net phone signs in to the service host at the message server's address with the login.
    CliPhone phone(CliPhoneServices{*loop, ui, store, out,
                                    [&session]() -> std::optional<netphone::OwnLine> {
                                        // Before login there is no own record, so the phone
                                        // receives nullopt.
                                        const UserRecord* own = session.lists().OwnRecord();
                                        if (!own) return std::nullopt;
                                        return netphone::OwnLine{own->presence, own->balance};
                                    },
                                    [&conversations] {
                                        // Reports true while any audio or video conversation
                                        // exists.
                                        return conversations.audio().anyExists() || conversations.video().anyExists();
                                    }});
    // After each login the phone signs in with the stored number and password, at the resolved
    // server address when known and otherwise at the host name.
    session.loginHooks.push_back([&phone, &main] {
        const auto& s = main.settings;
        phone.login(s.userNumber, s.password, s.serverAddress.empty() ? s.serverHost : s.serverAddress);
    });
    // Each session logout also logs the phone out.
    session.logoutHooks.push_back([&phone] { phone.logout(); });
    phone.addCommands(commands);
    addClockCommand(commands, out, o.manualClock, stillClock);
    // Its callback ends the session the same way the quit command does.
    StdinReader input(std::cin, *loop, commands, [&] { main.exitCommand(session); });

    // Blocks until the loop ends; its return value becomes the exit code.
    int code = loop->run();
    out.emit("exit");
    // std::_Exit runs no destructors and flushes no streams, so output is flushed here first.
    std::cout.flush();
    // The input thread may still wait on standard input; end without waiting for it.
    std::_Exit(code);
}
