#pragma once
// The transport instance behind the `UdpInstance` handle: the socket, the connection and user
// tables, the queues between the worker threads, and the sending paths shared by the sessions.
//
// Lock order: receive lock → socket table → record lock → send lock. The user table and a user's
// lock are taken before the socket table (senders) or after the record lock is released
// (receivers); connection creation takes the user table before the socket table.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "terminal/transport/socket_record.h"
#include "qlterminal/nvx_udp.h"

namespace qlterminal {

inline constexpr std::size_t kSocketTableLimit = 131072;
inline constexpr std::size_t kUserTableLimit = 65536;
inline constexpr std::size_t kReceiveQueueLimit = 4096;
inline constexpr std::size_t kRelayQueueLimit = 4096;
inline constexpr std::size_t kDataQueueLimit = 1024;
inline constexpr std::size_t kQueryTableLimit = 1024;
inline constexpr std::uint32_t kSweepEveryMs = 2000;
inline constexpr std::uint16_t kFirstAutoPort = 6000;
inline constexpr int kDefaultProbedMtu = 1460;
inline constexpr char kWaitTerminal[] = "WAIT_TERMINAL";

// Status values of a user record.
inline constexpr int STATUS_CREATED = 1, STATUS_HALF_OPEN = 2, STATUS_CONNECTED = 3, STATUS_RELAYED = 4,
                     STATUS_UNKNOWN = 255;

struct UserRecord {
    std::string name, password, relayTerminal;
    std::int64_t lastAlive = 0;  // wall clock seconds
    bool lanFlag = false;
    std::uint8_t status = STATUS_CREATED;
    int probedMtu = 0;
    bool probeMarked = false;
    TerminalInfo info{};
    std::mutex lock;  // guards the fields above
};

// Arguments of connection creation.
struct ConnectionSpec {
    std::string name, password;
    int linkType = 0;
    std::string connectionId;
    std::string publicAddress;
    std::uint16_t publicPort = 0;
    std::string lanAddress;
    std::uint16_t lanPort = 0;
    const std::uint8_t* key = nullptr;
    std::string relayTerminal;
    bool lanFlag = false;
    TerminalInfo info{};  // pass-through values and texts
};

// Work that a handler leaves for after the record's lock is released.
enum class EventKind {
    ConnectReported,      // connect to the terminal the service host reported (infos[0])
    ForwardRelay,         // send the relay record `message` on to `target`
    ConnectThroughRelay,  // connect to the relay terminal infos[0] and through it to infos[1]
    ConnectRelayPair,     // connect to both terminals directly (a relay terminal's side)
    SendChannel,          // send `message` as channel data to `target`
};
struct Event {
    EventKind kind = EventKind::ConnectReported;
    std::vector<TerminalInfo> infos;
    std::string target;
    Bytes message;
};

using RecordPtr = std::shared_ptr<SocketRecord>;

class Instance;

// A service on top of the transport (the file service): cleared at terminal shutdown and stopped
// before the transport's workers.
class InstanceService {
public:
    virtual ~InstanceService() = default;
    virtual void shutdown() = 0;
    virtual void stop() = 0;
};
// Set by the file service when it is linked in; NVX_UDP_Init starts one per instance.
using ServiceFactory = std::unique_ptr<InstanceService> (*)(Instance&);
inline ServiceFactory gFileServiceFactory = nullptr;
// Set by the cabinet when it is linked in.
inline ServiceFactory gCabinetServiceFactory = nullptr;
using UserPtr = std::shared_ptr<UserRecord>;

// Timings that tests may shorten (a test-only environment setting, see Timing::load).
struct Timing {
    std::uint32_t silenceMs = 30000;   // records without handled messages close after this
    std::int64_t userSilenceS = 30;    // users without messages are removed after this
    static Timing load();
};

// Who this terminal is, where its service host is and how the host sees it.
struct Identity {
    std::string hostName, hostAddress;
    std::uint16_t hostPort = 0;
    std::string name, password;
    int role = 1, extra = 0;
    std::string localAddress;   // this host's address in its own network
    std::string publicAddress;  // as the service host sees it
    std::uint16_t publicPort = 0;
};

class Instance : public LinkIo {
public:
    // A received short frame's data and its plain form under `key`.
    struct UnscrambledFrame {
        const std::uint8_t* scrambled = nullptr;
        const std::uint8_t* plain = nullptr;
        std::size_t size = 0;
        Key16 key{};
    };
    Instance() = default;
    ~Instance() override;
    bool open(std::uint16_t port);
    void startWorkers();
    void stopWorkers();
    std::uint16_t port() const { return localPort_; }

    // LinkIo
    std::uint32_t now() override;
    void sendDatagram(SocketRecord& record, const std::uint8_t* data, std::size_t size) override;
    void queueRelay(SocketRecord& record, const Bytes& message) override;
    const std::uint8_t* unscrambled(const std::uint8_t* scrambled, std::size_t n, const Key16& key) override;

    // Sending (sessions and services).
    int SendToTerminal(const std::string& name, std::uint16_t command, const Bytes& payload,
                       const std::uint8_t* key, bool reliable);
    int CreateConnection(const ConnectionSpec& spec);
    RecordPtr findRecord(const std::string& key);
    UserPtr findUser(const std::string& name);
    void setRecordState(const std::string& key, LinkState state);

    // Receiving.
    void processDatagram(std::uint8_t origin, const sockaddr_in& from, const std::uint8_t* data, std::size_t size);
    void reinject(const Bytes& message);
    int dispatch(SocketRecord& record, const std::uint8_t* message, std::size_t size, Bytes& reply);
    // Leaves work for after the record's lock is released (handlers, under the receive lock).
    void queueEvent(Event event) { events_.push_back(std::move(event)); }
    void runEvents();
    // The events not run yet, taken out (tests).
    std::vector<Event> takeEvents() { return std::exchange(events_, {}); }

    // Sweeps.
    void sweep();
    void connectionSweep(std::vector<std::string>& probe);
    void userSweep();
    void probeMtu(const std::string& name);
    void drainRelayQueue();

    // The session calls' state.
    Identity identity();
    template <class Change>
    void changeIdentity(Change change) {
        std::lock_guard l(configLock_);
        change(identity_);
    }
    std::string ownName() {
        std::lock_guard l(configLock_);
        return identity_.name;
    }
    int ownStatus();
    bool loggedIn() { return ownStatus() == STATUS_CONNECTED; }
    // Resolves the service host and takes the local address toward it; false when it does not resolve.
    bool resolveServiceHost(const std::string& host, std::uint16_t port, std::string& dotted);
    // Forgets the own user and every link to the service host, before a new login.
    void dropServiceHostLinks(const std::string& own);
    // Sends a log-off on every open terminal link and closes them all; true when one was sent.
    bool closeTerminalLinks();
    // Queries for terminals, answered by the dispatcher. A fresh entry under `key`; a concurrent
    // query for the same key shares it unless `replace`.
    void putQuery(const std::string& key, bool replace);
    bool readQuery(const std::string& key, TerminalQuery& out);
    void removeQuery(const std::string& key);
    void clearQueries();
    // The next data record for the caller; false when none is queued.
    bool popData(Bytes& packet);
    // Waits until a data record is queued, the instance stops or the time runs out; true when one is.
    bool waitData(std::chrono::milliseconds limit);
    // Every system message queued so far (the cabinet takes them).
    std::deque<Bytes> takeSystemMessages() {
        std::lock_guard l(systemQueueLock_);
        return std::exchange(systemQueue_, {});
    }
    // Removes a user whose every record is closed (waiting for the sweep); false when it has a live one.
    bool dropClosedUser(const std::string& user);

    void waitStep(int ms);  // sleeps and pumps the caller's messages

    const Timing timing = Timing::load();
    std::atomic<bool> abort{false};  // makes the blocking calls give up

    // Logging in again by itself when the session with the service host is lost: wanted from a
    // successful login until log-off or shutdown; the sweep starts it once the own user is gone.
    std::atomic<bool> keepLoggedIn{false};
    std::mutex loginLock;  // one login at a time, the caller's or the automatic one
    void startRelogin();
    void stopRelogin();  // and waits for it to end

    // The file protocol (data type 4); without a file service such packets are not taken. A
    // handler's reply is sent reliably on the same connection.
    std::function<int(SocketRecord&, const Bytes& packet, Bytes& reply)> fileProtocol;
    std::unique_ptr<InstanceService> fileService;
    std::unique_ptr<InstanceService> cabinetService;
    // Called after a system message was queued (set once, before any traffic).
    std::function<void()> systemMessageWake;
    // Called after a file event was queued for QLFILE_QueryRequest (a waiting net phone engine).
    std::atomic<void (*)()> fileEventWake{nullptr};

private:
    // One received command: the record it came on, its payload, and the reply a handler may set.
    struct Incoming {
        SocketRecord& r;
        std::uint16_t command;
        const std::uint8_t* p;
        std::uint32_t len;
        bool hostLink;
        std::string own;
        Bytes& reply;
    };
    int onBeginReply(Incoming& c);
    int onBeginReplyLan(Incoming& c);
    int onLoginReply(Incoming& c);
    int onBegin(Incoming& c);
    int onBeginLan(Incoming& c);
    int onLogoff(Incoming& c);
    int onConnectTest(Incoming& c);
    int onTerminalList(Incoming& c);
    int onData(Incoming& c);
    int onChannelData(Incoming& c);
    int onRelay(Incoming& c);
    int onMtuProbe(Incoming& c);
    int onMtuProbeReply(Incoming& c);
    int completeBegin(Incoming& c);
    int answerBegin(Incoming& c);
    int queueData(Incoming& c, Bytes packet);
    int roleNow();

    inline static constexpr std::size_t kReceiveSlots = 16;  // datagrams one recvmmsg takes
    inline static constexpr std::size_t kMaxDatagram = 65536;
    struct ReceiveBuffers {
        std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kReceiveSlots * kMaxDatagram);
        std::array<mmsghdr, kReceiveSlots> headers{};
        std::array<iovec, kReceiveSlots> vectors{};
        std::array<sockaddr_in, kReceiveSlots> senders{};
        // Short frames of live links, unscrambled together before the batch is handled.
        std::vector<std::uint8_t> plain = std::vector<std::uint8_t>(kReceiveSlots * kMaxDatagram);
        std::array<UnscrambledFrame, kReceiveSlots> frames{};
    };
    // Unscrambles the short frames of a received batch side by side (see UnscrambleMany).
    void unscrambleBatch(ReceiveBuffers& buffers, std::size_t count);
    // Reads and handles up to `limit` datagrams waiting on the socket (the reader lock held).
    std::size_t readSocket(ReceiveBuffers& buffers, std::size_t limit);
    bool dataQueued();
    void dataQueuedWake();  // after a data record was queued

    void threadUdp();
    void threadPackHandling();
    void threadAudioMix();
    void handleRecordDelivery(const RecordPtr& record, const std::string& pendingKey);
    void updateUser(const SocketRecord& record);

    int fd_ = -1;
    int stopEventFd_ = -1;
    std::uint16_t localPort_ = 0;

    std::mutex sendLock_;     // every send on the socket
    std::mutex receiveLock_;  // the processing of one datagram (and events_); the service host's address

    std::shared_mutex socketTableLock_;  // socketTable_: records by peer address (live) or connection id
    std::map<std::string, RecordPtr> socketTable_;
    std::shared_mutex userTableLock_;  // userTable_: one record per known terminal, by name
    std::map<std::string, UserPtr> userTable_;

    // Messages taken out of relay records wait here for the handling thread (datagrams from the
    // socket are handled on the socket thread itself).
    struct Received {
        std::uint8_t origin;  // 1: a relayed message taken out of a relay record
        sockaddr_in from;
        Bytes data;
    };
    std::mutex receiveQueueLock_;  // receiveQueue_, between the receive path and the handling thread
    std::condition_variable receiveQueueReady_;
    std::deque<Received> receiveQueue_;

    struct RelayEntry {
        std::string relayTerminal, peer;
        Bytes message;
    };
    std::mutex relayQueueLock_;  // relayQueue_: messages for peers reached through a relay terminal
    std::condition_variable relayQueueReady_;
    std::deque<RelayEntry> relayQueue_;

    // Whoever reads the socket holds readerLock_: the socket thread, or the one caller of waitData
    // holding callerRoleLock_, who sets callerReads_ (cleared under readerRoleLock_, with
    // callerLeft_); the socket thread then only sweeps until kCallerGrace after callerLeft_.
    static constexpr std::chrono::milliseconds kCallerGrace{2};
    std::mutex readerLock_;
    std::mutex callerRoleLock_;
    std::mutex readerRoleLock_;
    std::condition_variable readerRoleFree_;
    std::atomic<bool> callerReads_{false};
    std::chrono::steady_clock::time_point callerLeft_{};  // under readerRoleLock_
    bool socketThreadWaits_ = false;  // the socket thread waits for callerReads_ to clear; under readerRoleLock_
    int dataEventFd_ = -1;  // wakes a caller reading the socket when another thread queued data

    std::mutex dataQueueLock_;  // dataQueue_: data records for NVX_UDP_GetData
    std::condition_variable dataReady_;
    std::deque<Bytes> dataQueue_;
    std::mutex systemQueueLock_;  // systemQueue_: system messages (type 6) from the service host
    std::deque<Bytes> systemQueue_;

    std::mutex queryLock_;  // queryTable_: open terminal queries by name
    std::map<std::string, TerminalQuery> queryTable_;

    std::vector<Event> events_;  // filled by handlers and run under the receive lock

    std::atomic<bool> stop_{false};
    int runningWorkers_ = 0;  // the handling and relay threads still running; under receiveQueueLock_
    std::condition_variable workersGone_;
    void workerExited();
    std::atomic<std::uint32_t> relayedBytes_{0};

    std::mutex configLock_;  // identity_
    Identity identity_;

    std::thread udpThread_, packThread_, relayThread_;
    std::mutex reloginThreadLock_;  // reloginThread_
    std::thread reloginThread_;
    std::atomic<bool> reloginRunning_{false};
    unsigned sweepCount_ = 0;
};

Instance* FromHandle(UdpInstance* handle);
std::int64_t WallSeconds();
std::string NewConnectionId();
void StirRandomPool();
Key16 RandomKey();

}  // namespace qlterminal
