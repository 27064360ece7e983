#pragma once
// quorlan-cabinet's session: one terminal of the library with the cabinet started, and the steps
// every command is made of: wait for the roots, have a directory listed, send a request and wait
// for its answer, take a download. Everything goes through QLTerminal.h.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QLTerminal.h"
#include "file_event_wait.h"

namespace quorlan_cabinet {

struct Login {
    std::string host = "127.0.0.1";
    int port = 8899;
    std::string name, password;
    int localPort = 0;
};

// A failed step: the one line the tool prints.
struct Failure {
    std::string text;
};

class CabinetSession {
public:
    CabinetSession(const Login& login, int timeoutS);
    ~CabinetSession();
    CabinetSession(const CabinetSession&) = delete;
    CabinetSession& operator=(const CabinetSession&) = delete;

    const std::string& name() const { return name_; }

    // The entries directly below `dir` ("\" for the roots), listed by its storage terminal.
    std::vector<CabinetEntry> list(const std::string& dir, bool refresh = false);
    // The cached entry of `path` (its parent is listed first); false when there is none.
    bool find(const std::string& path, CabinetEntry& out);

    // Runs an export on the session's instance.
    int request(const std::function<int(UdpInstance*)>& call) { return call(in_); }
    // Sends a change request (`send` returns the export's result) and waits for its answer.
    void change(const char* what, int command, const std::string& path, const std::function<int()>& send);
    void upload(const std::string& local, const std::string& path);
    void download(const std::string& path, const std::string& local);
    std::vector<std::string> accessUsers(const std::string& dir);

private:
    struct Event {
        FileMessageHead head{};
        std::vector<std::uint8_t> body;
    };
    bool nextEvent(Event& e);
    // Takes events until `done` says so; throws Failure when the time is up.
    void waitFor(const std::string& what, const std::function<bool(const Event&)>& done);
    void waitForRoot(const std::string& owner);
    [[noreturn]] void fail(const std::string& text);

    UdpInstance* in_ = nullptr;
    std::unique_ptr<quorlan_tools::FileEventWait> events_;  // counts the cabinet's answers
    std::string name_;
    std::chrono::seconds timeout_;
};

const char* ResultText(int result);

}  // namespace quorlan_cabinet
