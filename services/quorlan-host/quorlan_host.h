#pragma once
// The service host of the terminal library: terminals log in to it over UDP, ask it where other
// terminals are, and have it broker direct connections (both sides told at once), relay
// assignments and service-terminal lookups. It runs the same transport records as the library.

#include <netinet/in.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "terminal/transport/session_records.h"
#include "terminal/transport/socket_record.h"
#include "services/common/login_guard.h"
#include "cabinet_roots.h"
#include "call_records.h"
#include "terminal_store.h"

namespace quorlan {

using qlterminal::Bytes;
using qlterminal::Key16;

struct HostOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = 8899;
    std::uint32_t silenceMs = 30000;  // sessions without messages are dropped after this
    bool echoSystemData = false;      // answer each system data packet with a copy (link checks)
    std::string offlineStorage;       // the storage terminal named in login replies; empty: the
                                      // first terminal of kind 5 in the store
    // Sessions that have not logged in (any address can start one with a single datagram): past
    // this many the oldest gives way to the new one.
    std::size_t maxUnauthenticated = 1024;
};

class QuorlanHost : public qlterminal::LinkIo {
public:
    QuorlanHost(TerminalStore& store, HostOptions options);
    ~QuorlanHost() override;

    // Binds the socket; throws std::runtime_error with a readable message.
    void open();
    std::uint16_t port() const { return boundPort_; }
    // Serves until stop() (from a signal handler or another thread).
    void run();
    void stop() { stop_ = true; }
    // One datagram from `from`, handled as run() handles what it reads off the socket (the cabinet
    // messages it causes included).
    void handleDatagram(const sockaddr_in& from, const std::uint8_t* data, std::size_t size);
    // Whether a terminal at `address` has logged in (its session there authenticated).
    bool loggedInAt(const sockaddr_in& address) const;
    // Where call records and channel status reports are kept (none: they are only logged).
    void setCallRecords(CallRecordStore* store) { calls_ = store; }

    // LinkIo
    std::uint32_t now() override;
    // Applies the limit of sessions that have not logged in, then transmits.
    void sendDatagram(qlterminal::SocketRecord& record, const std::uint8_t* data, std::size_t size) final;
    void queueRelay(qlterminal::SocketRecord&, const Bytes&) override {}

protected:
    // Puts one datagram on the wire (tests keep it instead).
    virtual void transmit(const sockaddr_in& to, const std::uint8_t* data, std::size_t size);

private:
    // One terminal's session. It counts itself among the unauthenticated sessions while it has
    // not logged in.
    class Session {
    public:
        explicit Session(std::size_t& unauthenticated) : unauthenticated_(unauthenticated) { ++unauthenticated_; }
        ~Session() {
            if (!loggedIn_) --unauthenticated_;
        }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        bool loggedIn() const { return loggedIn_; }
        void setLoggedIn(bool in) {
            if (in == loggedIn_) return;
            loggedIn_ = in;
            in ? --unauthenticated_ : ++unauthenticated_;
        }

        qlterminal::SocketRecord rec;
        int role = 1, kind = 1;
        std::string lanAddress;
        std::uint16_t lanPort = 0;

    private:
        std::size_t& unauthenticated_;
        bool loggedIn_ = false;
    };

    void receive(const sockaddr_in& from, const std::uint8_t* data, std::size_t size);
    std::unique_ptr<Session> newSession(const sockaddr_in& from, const char* address, std::uint16_t port,
                                        const std::string& connectionId);
    int dispatch(Session& s, const std::uint8_t* message, std::size_t size, Bytes& reply);
    void sweep();
    // Drops the oldest unauthenticated sessions while the table of them is full; false when none
    // could be dropped.
    bool makeRoomForNewSession();
    Session* findByName(const std::string& name);
    TerminalInfo describe(const Session& s, const Key16& key, const std::string& connectionId) const;
    void send(Session& to, std::uint16_t command, const Bytes& payload);
    int handleLogin(Session& s, const std::uint8_t* payload, std::size_t len, Bytes& reply);
    int handleQuery(Session& s, const std::uint8_t* payload, std::size_t len, Bytes& reply);
    int handleTransferProxy(Session& s, const std::uint8_t* payload, std::size_t len, Bytes& reply);
    int handleServiceTerminal(Session& s, Bytes& reply);
    // The cabinet: share tables from storage terminals, roots for terminals, logged-in notices.
    int handleStorageData(Session& s, const std::uint8_t* payload, std::size_t len);
    std::string offlineStorageName();
    Session* cabinetStorage();
    void sendRoots(Session& terminal);
    void flushCabinet();

    TerminalStore& store_;
    HostOptions options_;
    int fd_ = -1;
    std::uint16_t boundPort_ = 0;
    std::atomic<bool> stop_{false};
    std::size_t unauthenticated_ = 0;  // sessions and candidates that have not logged in (outlives them)
    std::map<std::string, std::unique_ptr<Session>> sessions_;  // by "%s:%u" of the terminal's address
    // Logins under way from the address of an existing session with another connection id.
    std::map<std::string, std::unique_ptr<Session>> candidates_;
    CabinetRoots roots_;
    CallRecordStore* calls_ = nullptr;
    std::vector<std::string> justLoggedIn_;  // cabinet messages are sent after the login reply
    bool rootsChanged_ = false;
    // Unauthenticated sessions by age (key and session; entries of sessions that have logged in or
    // gone since are skipped).
    std::deque<std::pair<std::string, const Session*>> unauthenticatedByAge_;
    lumafon::services::LoginGuard loginGuard_;
    // While a datagram of a session that has not logged in is handled: the session, and how many
    // datagrams it may still be sent (no resend answers, one reply), so a forged source address
    // is never sent more than it sent.
    const qlterminal::SocketRecord* limitedRecord_ = nullptr;
    int limitedSends_ = 0;
};

std::string NewConnectionIdText();
Key16 NewKey();

}  // namespace quorlan
