#pragma once
// The file transfer service of a transport instance: the file table, the file event queue, the
// message handler that the dispatcher calls for data type 4, and the two workers:
// ThreadProc_FileHandle (offers, time-outs, sending under rate control, writing received blocks)
// and ThreadProc_MoveFile (acceptances and moving completed files into place). The file worker
// sleeps until an acknowledgement, an acceptance or enough received blocks wake it, or until the
// next time-out is due.
//
// Lock order: file table → transfer lock. The handler runs under the transport's receive and
// connection record locks and takes only these two; nothing is sent while a transfer lock is held.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/file/file_message.h"
#include "terminal/file/receive_files.h"
#include "terminal/sessions/udp_instance.h"
#include "platform/send_window.h"

namespace qlterminal::file {

inline constexpr std::size_t kFileTableLimit = 1024;
inline constexpr std::size_t kFileEventLimit = 1024;
inline constexpr std::size_t kMaxPath = 254;
// Received blocks that wake the file worker to write them (it also writes what waits on a timer).
inline constexpr std::size_t kWriteBatchBlocks = 256;

// True when the terminal is connected, directly or through a relay.
bool PeerConnected(Instance& in, const std::string& name);

// A read-only view of a file being sent.
struct MappedFile {
    ~MappedFile();
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// Sender's block states besides kBlockDone.
inline constexpr std::uint8_t kBlockUnsent = 0, kBlockInFlight = 2, kBlockResent = 3, kBlockLost = 4;

// A block sent and not yet acknowledged, in the order of sending.
struct Flight {
    std::uint64_t index;
    std::uint32_t order;  // the block's sending order; stale once the block went out again
    std::uint32_t sentMs;
};

struct Transfer {
    FileRecord head{};
    std::mutex lock;  // the whole transfer; taken under the file table's lock
    // Per block: '1' done; sender: kBlockUnsent, kBlockInFlight, kBlockResent, kBlockLost.
    std::vector<std::uint8_t> blocks;
    // Sending.
    std::shared_ptr<MappedFile> source;
    std::vector<std::uint32_t> sendTimes;   // ms tick of each block's last sending
    std::vector<std::uint32_t> sendOrders;  // order of each block's last sending
    std::deque<Flight> flights;             // oldest first
    std::deque<std::uint64_t> lost;         // blocks to send again, found lost or timed out
    std::uint64_t nextFresh = 0;            // the first block never sent
    std::uint32_t inFlight = 0;             // blocks in kBlockInFlight or kBlockResent
    std::uint32_t sendCounter = 0;          // orders handed out so far
    std::uint32_t highestAckedOrder = 0;    // the newest sending acknowledged
    platform::SendWindow window;
    std::uint32_t statisticsTick = 0;  // when the last statistics line was logged
    std::int64_t lastOffer = 0;
    // Both sides: a memory file's data.
    std::vector<std::uint8_t> memory;
    // Receiving a disk file: blocks not yet written, and the temporary files.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> unwritten;
    std::shared_ptr<ReceiveFiles> files;
    std::int64_t lastCheck = 0;

    std::string peer() const;
};
using TransferPtr = std::shared_ptr<Transfer>;

// Timings that tests may shorten (a test-only environment setting).
struct FileTiming {
    std::int64_t memoryIdleS = 30, diskIdleS = 120;
    static FileTiming load();
};

class FileService : public InstanceService {
public:
    // Tests may run the workers' passes themselves instead of the threads.
    explicit FileService(Instance& in, bool startWorkers = true);
    ~FileService() override;
    void shutdown() override;
    void stop() override;

    int requestSendFile(const char* path, const char* displayName, const char* receiver, std::uint8_t relay,
                        char* fileId);
    int requestSendMemFile(const std::uint8_t* data, std::int32_t length, const char* receiver, char* fileId);
    int getAndLock(const char* fileId, FileRecord** record);
    int unlock(FileRecord* record);
    int accept(const FileRecord* head);
    int refuse(const char* fileId, const char* sender);
    int stopFile(const char* fileId);
    int clear(const char* fileId);
    int queryRequest(std::uint8_t* buffer, std::int32_t* length);
    // Each event queued for queryRequest from now on adds 1 to the eventfd `fd` (-1: none), the
    // events already queued at once, so that a caller can wait for them in poll.
    int setEventFd(int fd);
    int offlineSend(const char* recipient, const char* path, char* fileId);
    int waitOver(const char* fileId, std::int32_t seconds);

    // Data type 4 from the connection `r` (a DataPacket in host order); may set `reply`.
    int handle(SocketRecord& r, const Bytes& packet, Bytes& reply);

    // One pass of each worker (the threads call them; tests may too). The file pass returns how
    // long its thread may sleep before the next time-out is due.
    std::uint32_t fileHandlePass();
    bool moveFilePass();

    std::size_t eventCount();
    // While a tap is set, file events go to it instead of the queue (the cabinet takes them and
    // passes them on with pushEvent). Setting a tap hands it the events already queued.
    void setEventTap(std::function<void(Bytes&&)> tap);
    void pushEvent(Bytes event);
    TransferPtr find(const std::string& id);

private:
    struct Outgoing {
        std::string peer;
        Bytes message;
    };
    void send(const std::string& peer, const Bytes& fileMessage);
    void sendAll(std::vector<Outgoing>& out);
    void queueEvent(std::int32_t type, const FileRecord& head, bool withHead);
    void signalEventFd(std::uint64_t count);  // with eventLock_ held
    int insertOffer(const std::string& receiver, const TransferPtr& t, char* fileId);
    void runAcceptance(FileRecord head);
    void runCompletion(const std::string& fileId);
    void abortTransfer(Transfer& t, std::vector<Outgoing>& out, bool peerToo);
    // Sends what the window allows; returns when the pass should run again at the latest (ms tick).
    std::uint32_t passSending(Transfer& t, std::uint32_t nowMs, std::vector<Outgoing>& out);
    void logStatistics(Transfer& t, std::uint32_t nowMs);
    void passReceiving(const TransferPtr& t, std::vector<Outgoing>& out);
    void threadFileHandle();
    void threadMoveFile();

    int onOffer(SocketRecord& r, const ParsedMessage& m);
    int onBlock(Transfer& t, const ParsedMessage& m, Bytes& reply, SocketRecord& r);
    int onAck(Transfer& t, const ParsedMessage& m);

    Instance& in_;
    FileTiming timing_ = FileTiming::load();
    std::shared_mutex tableLock_;
    std::map<std::string, TransferPtr> table_;
    std::mutex eventLock_;
    std::deque<Bytes> events_;
    std::function<void(Bytes&&)> eventTap_;  // guarded by eventLock_
    int eventFd_ = -1;                       // guarded by eventLock_
    std::mutex queueLock_;
    std::condition_variable queueReady_;
    std::deque<FileRecord> acceptances_;
    std::deque<std::string> completions_;
    std::mutex lockedLock_;
    std::map<FileRecord*, TransferPtr> locked_;
    std::atomic<bool> stop_{false};
    std::mutex wakeLock_;  // wakePending_, between the handler and ThreadProc_FileHandle
    std::condition_variable wake_;
    bool wakePending_ = false;
    void wakeFileWorker();
    std::thread fileThread_, moveThread_;
};

}  // namespace qlterminal::file
