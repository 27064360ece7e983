#pragma once
// The transport instance behind the `UdpInstance` handle: the socket, the connection and user
// tables, the queues between the worker threads, and the sending paths shared by the sessions.
//
// Lock order: receive lock → socket table → record lock → send lock. The user table and a user's
// lock are taken before the socket table (senders) or after the record lock is released
// (receivers); connection creation takes the user table before the socket table.

#include <netinet/in.h>

#include <atomic>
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
    std::mutex lock;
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
struct Event {
    int type = 0;  // 1 connect to a reported terminal, 2 forward a relayed message, 3/4 relay connections,
                   // 5 send `message` as channel data to `target`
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
using UserPtr = std::shared_ptr<UserRecord>;

// Timings that tests may shorten (a test-only environment setting, see Timing::load).
struct Timing {
    std::uint32_t silenceMs = 30000;   // records without handled messages close after this
    std::int64_t userSilenceS = 30;    // users without messages are removed after this
    static Timing load();
};

class Instance : public LinkIo {
public:
    Instance() = default;
    ~Instance() override;
    bool open(std::uint16_t port);
    void startWorkers();
    void stopWorkers();

    // LinkIo
    std::uint32_t now() override;
    void sendDatagram(SocketRecord& record, const std::uint8_t* data, std::size_t size) override;
    void queueRelay(SocketRecord& record, const Bytes& message) override;

    // Sending (sessions and services).
    int SendToTerminal(const std::string& name, std::uint16_t command, const Bytes& payload,
                       const std::uint8_t* key, bool reliable);
    int CreateConnection(const ConnectionSpec& spec);
    RecordPtr findRecord(const std::string& key);
    UserPtr findUser(const std::string& name);
    void setRecordState(const std::string& key, std::uint8_t state);

    // Receiving.
    void processDatagram(std::uint8_t origin, const sockaddr_in& from, const std::uint8_t* data, std::size_t size);
    void reinject(const Bytes& message);
    int dispatch(SocketRecord& record, const std::uint8_t* message, std::size_t size, Bytes& reply);
    void runEvents();

    // Sweeps.
    void sweep();
    void connectionSweep(std::vector<std::string>& probe);
    void userSweep();
    void probeMtu(const std::string& name);
    void drainRelayQueue();

    // State read by the exported calls.
    int ownStatus();
    std::string ownName() {
        std::lock_guard l(configLock);
        return name;
    }
    bool loggedIn() { return ownStatus() == STATUS_CONNECTED; }
    void waitStep(int ms);  // sleeps and pumps the caller's messages

    int fd = -1;
    std::uint16_t localPort = 0;
    std::string localAddress, publicAddress;
    std::uint16_t publicPort = 0;
    Timing timing = Timing::load();

    std::mutex sendLock;     // every send on the socket
    std::mutex receiveLock;  // the processing of one datagram; the service-host address

    std::shared_mutex socketTableLock;
    std::map<std::string, RecordPtr> socketTable;
    std::shared_mutex userTableLock;
    std::map<std::string, UserPtr> userTable;

    struct Received {
        std::uint8_t origin;
        sockaddr_in from;
        Bytes data;
    };
    std::mutex receiveQueueLock;
    std::condition_variable receiveQueueReady;
    std::deque<Received> receiveQueue;

    struct RelayEntry {
        std::string relayTerminal, peer;
        Bytes message;
    };
    std::mutex relayQueueLock;
    std::condition_variable relayQueueReady;
    std::deque<RelayEntry> relayQueue;

    std::mutex dataQueueLock;
    std::deque<Bytes> dataQueue;
    std::mutex systemQueueLock;
    std::deque<Bytes> systemQueue;

    std::mutex queryLock;
    std::map<std::string, TerminalQuery> queryTable;

    std::vector<Event> events;  // filled by handlers under the receive lock

    // The file protocol (data type 4); without a file service such packets are not taken. A
    // handler's reply is sent reliably on the same connection.
    std::function<int(SocketRecord&, const Bytes& packet, Bytes& reply)> fileProtocol;
    std::unique_ptr<InstanceService> fileService;

    std::atomic<bool> stop{false}, exited{false}, abort{false};
    std::atomic<int> runningWorkers{0};
    std::atomic<std::uint32_t> relayedBytes{0};

    std::mutex configLock;  // the fields below
    std::string hostName, hostAddress;
    std::uint16_t hostPort = 0;
    std::string name, password;
    int role = 1, extra = 0;

    int stopEventFd = -1;
    std::thread udpThread, packThread, relayThread;
    unsigned sweepCount = 0;

private:
    void threadUdp();
    void threadPackHandling();
    void threadAudioMix();
    void handleRecordDelivery(const RecordPtr& record, const std::string& pendingKey);
    void updateUser(const SocketRecord& record);
};

Instance* FromHandle(UdpInstance* handle);
std::int64_t WallSeconds();
std::string NewConnectionId();
void StirRandomPool();
Key16 RandomKey();

}  // namespace qlterminal
