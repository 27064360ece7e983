// What terminals send quorlan-host: logins (right and wrong), every command with any payload,
// messages in many fragments, resend requests, other connection ids from a known address, and raw
// datagrams. The input is a script of such steps from two terminal addresses, played against a
// fresh host (the terminal and call stores persist). The host must never answer a datagram of a
// session that has not logged in with more than one datagram.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "services/quorlan-host/quorlan_host.h"
#include "terminal/transport/packet_format.h"
#include "terminal/transport/session_records.h"
#include "terminal/transport/transport_log.h"

using namespace qlterminal;
using quorlan::QuorlanHost;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Account {
    const char* name;
    const char* password;
    int role, kind;
};
constexpr Account kAccounts[] = {{"alice", "secret-a", 1, 1}, {"store", "secret-s", 1, 5}, {"relay", "secret-r", 2, 1},
                                 {"phone", "secret-p", 1, 10}};

const std::uint16_t kCommands[] = {
    COMMAND_CONNECT_BEGIN,         COMMAND_CONNECT_LOGIN,         COMMAND_CONNECT_LOGOFF,
    COMMAND_CONNECT_TEST,          COMMAND_REQUEST_TERMINALS,     COMMAND_REPORT_QUERY,
    COMMAND_REQUEST_TRANSFERPROXY, COMMAND_DATA,                  COMMAND_TERMINAL_ADD_NOTIFY,
    COMMAND_TERMINAL_DELETE_NOTIFY, COMMAND_REPORT_CHANNEL_STATUS, COMMAND_REQUEST_SERVICE_TERMINAL,
    COMMAND_REPORT_CDR,            COMMAND_DATA_CHANNEL,          9999,
};

struct Stores {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("fuzz_host_" + std::to_string(::getpid()));
    std::unique_ptr<quorlan::TerminalStore> terminals;
    std::unique_ptr<quorlan::CallRecordStore> calls;
    Stores() {
        std::filesystem::create_directories(folder);
        terminals = std::make_unique<quorlan::TerminalStore>(folder / "host.db");
        for (const auto& a : kAccounts) terminals->put({a.name, a.password, a.role, a.kind});
        calls = std::make_unique<quorlan::CallRecordStore>(folder / "calls.db");
    }
    ~Stores() {
        terminals.reset();
        calls.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The host, with what it sends kept instead of going to a socket (after the host's own limits).
class CapturingHost final : public QuorlanHost {
public:
    using QuorlanHost::QuorlanHost;
    void transmit(const sockaddr_in& to, const std::uint8_t* data, std::size_t size) override {
        sent.push_back({to, Bytes(data, data + size)});
    }
    struct Datagram {
        sockaddr_in to;
        Bytes bytes;
    };
    std::vector<Datagram> sent;
};

struct Terminal {
    sockaddr_in address{};
    std::string id;
    std::string name = "alice";
    std::uint32_t sequence = 1;
    std::uint32_t lastSequence = 0;
    Key16 key{};  // zero until the begin reply, then the challenge
    std::set<std::string> loggedIn;  // connection ids the host has accepted a login of
    std::set<std::uint32_t> beginReplies;  // sequences of begin replies seen (a resend repeats one)
};

// Reads the fuzz input as a script.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes bytes(std::size_t n) {
        n = std::min(n, size_ - at_);
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Hands `datagrams` to the host from `t`, then reads the host's answers to it (single-fragment
// data frames) as the terminal would.
void deliver(CapturingHost& host, Terminal& t, const std::vector<Bytes>& datagrams) {
    for (const auto& d : datagrams) {
        host.sent.clear();
        // The host's own view: a session at this address that has logged in (the terminal may not
        // have decoded the login's answer, and a datagram naming no other connection goes to it).
        const bool wasLoggedIn = host.loggedInAt(t.address);
        host.handleDatagram(t.address, d.data(), d.size());
        int toSender = 0;
        bool loginReply = false;
        for (const auto& out : host.sent) {
            if (!sameAddress(out.to, t.address)) continue;
            ++toSender;
            const Bytes& f = out.bytes;
            if (f.size() < longframe::Overhead || f[2] == 0 || f[msg::Kind] != PACK_DATA) continue;
            t.lastSequence = getBE32(f.data() + msg::Sequence);
            Bytes m(f.begin(), f.begin() + 36);
            m.insert(m.end(), f.begin() + longframe::Header, f.end() - 2);
            m.push_back(0xF9);
            m.push_back(0xE9);
            const Key16 zero{};
            if (OpenMessage(m.data(), m.size(), zero.data()) && MessageCommand(m.data()) == COMMAND_CONNECT_BEGIN_REPLY &&
                m.size() >= msg::Payload + 16 && t.beginReplies.insert(MessageSequence(m.data())).second) {
                std::copy_n(m.begin() + msg::Payload, 16, t.key.begin());
                t.loggedIn.erase(t.id);
                continue;
            }
            Bytes copy(f.begin(), f.begin() + 36);
            copy.insert(copy.end(), f.begin() + longframe::Header, f.end() - 2);
            copy.push_back(0xF9);
            copy.push_back(0xE9);
            if (OpenMessage(copy.data(), copy.size(), t.key.data()) &&
                MessageCommand(copy.data()) == COMMAND_CONNECT_LOGIN_REPLY)
                loginReply = true;
        }
        if (loginReply) t.loggedIn.insert(t.id);
        // A forged source address is never sent more than it sent.
        if (!wasLoggedIn && !host.loggedInAt(t.address)) require(toSender <= 1);
    }
}

std::vector<Bytes> frames(Terminal& t, std::uint16_t command, const Bytes& payload, std::size_t fragment = 1410) {
    Bytes m = BuildMessage(t.sequence, command, payload, t.key.data());
    SetConnectionId(m.data(), t.id);
    return BuildLongFrames(m, fragment, MillisecondClock());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = (SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static Stores stores;
    quorlan::HostOptions options;
    options.maxUnauthenticated = 4;
    CapturingHost host(*stores.terminals, options);
    host.setCallRecords(stores.calls.get());

    Terminal terminals[2];
    for (int i = 0; i < 2; ++i) {
        terminals[i].address.sin_family = AF_INET;
        terminals[i].address.sin_port = htons(static_cast<std::uint16_t>(5000 + i));
        terminals[i].address.sin_addr.s_addr = htonl(0x0A010001u + static_cast<std::uint32_t>(i));
        terminals[i].id = i ? "0123456789abcdef" : "c0ffee0123456789";
    }

    Script script(data, size);
    for (int steps = 0; !script.done() && steps < 64; ++steps) {
        const std::uint8_t op = script.byte();
        Terminal& t = terminals[op >> 7];
        switch (op & 7) {
        case 0: {  // begin a login under one of the accounts
            t.name = kAccounts[script.byte() % std::size(kAccounts)].name;
            t.key = Key16{};
            deliver(host, t, frames(t, COMMAND_CONNECT_BEGIN, NamePayload(t.name, t.id)));
            break;
        }
        case 1:    // the login with the right password
        case 2: {  // or a wrong one
            std::string password = "wrong";
            for (const auto& a : kAccounts)
                if (t.name == a.name && (op & 7) == 1) password = a.password;
            LoginRequest r;
            r.name = t.name;
            r.digest = Md5Of({KeyText(t.key), password});
            r.localAddress = "192.168.1.9";
            r.role = 1;
            deliver(host, t, frames(t, COMMAND_CONNECT_LOGIN, LoginPayload(r)));
            break;
        }
        case 3: {  // any command with any payload, under the terminal's key
            const std::uint16_t command = kCommands[script.byte() % std::size(kCommands)];
            deliver(host, t, frames(t, command, script.bytes(script.byte())));
            break;
        }
        case 4: {  // a raw datagram
            deliver(host, t, {script.bytes(script.byte())});
            break;
        }
        case 5: {  // a resend request for what the host sent last
            Bytes req(longframe::Overhead, 0);
            putBE16(&req[0], PACK_MAGIC);
            SetConnectionId(req.data(), t.id);
            req[msg::Kind] = PACK_RESEND_REQUEST;
            putBE32(&req[msg::Sequence], t.lastSequence + (script.byte() & 3));
            putBE16(&req[longframe::Header], PACK_TRAILER);
            SealLongFrame(req.data(), req.size());
            deliver(host, t, {req});
            break;
        }
        case 6: {  // another connection id from the same address (a restart or a forgery)
            t.id[script.byte() % t.id.size()] ^= 1;
            t.key = Key16{};
            break;
        }
        case 7: {  // a long message in small fragments, some of them lost or repeated
            const std::uint16_t command = kCommands[script.byte() % std::size(kCommands)];
            Bytes payload = script.bytes(script.byte());
            const std::size_t repeat = 1 + script.byte() % 8;
            Bytes whole;
            for (std::size_t i = 0; i < repeat; ++i) whole.insert(whole.end(), payload.begin(), payload.end());
            auto parts = frames(t, command, whole, 64);
            const std::uint8_t mask = script.byte();
            std::vector<Bytes> sent;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (mask & (1u << (i % 8))) sent.push_back(parts[i]);
                if (mask == 0xFF && i == 0) sent.push_back(parts[i]);
            }
            deliver(host, t, sent);
            break;
        }
        }
    }
    return 0;
}
