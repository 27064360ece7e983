/*
 * Offers disk and memory files to connected peers, keeps the table of transfers keyed by their
 * 32-character id, and serves the application's calls that inspect, accept, refuse, stop, clear or
 * wait on a transfer. An offer builds a Transfer and derives its id. A disk file's id is an MD5
 * over the receiver, the display name, the write time and at most the first 100,000,000 bytes; a
 * memory file's id comes from MemoryFileId. The offer then goes into table_, and the file worker
 * is woken to send it. Events for the application go to a tap if one is set, otherwise to a
 * bounded queue that queryRequest drains and an optional eventfd announces. getAndLock and unlock
 * come in pairs, because the table's shared lock stays held between them.
 */
#include "terminal/file/file_service.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "terminal/sessions/session_calls.h"
#include "terminal/file/memory_file_id.h"
#include "terminal/transport/transport_log.h"

namespace qlterminal::file {

namespace {

// Only this many leading bytes of a file enter its id hash, so making an id reads at most this
// much of the mapping.
constexpr std::size_t kIdHashLimit = 100000000;
// The hash is fed in pieces of this size; a 150,000-byte file takes three updates of 65,536,
// 65,536 and 18,928 bytes.
constexpr std::size_t kHashPiece = 64 * 1024;

// Any state other than offered or transferring counts as ended, which is what waitOver waits for.
bool ended(std::uint8_t state) { return state != QLFILE_STATE_OFFERED && state != QLFILE_STATE_TRANSFERRING; }

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    // Zero-fills the whole field first and copies at most N-1 bytes, so the field stays
    // NUL-terminated; with N = 32, a 40-character text keeps its first 31.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The last-write time as the 16-byte system time the id is made from (eight 16-bit LE fields).
void hashWriteTime(md5_ctx& ctx, std::time_t t) {
    std::tm tm{};
    // The time is broken down in UTC. tm_year counts from 1900 and tm_mon from zero, hence the
    // +1900 and +1 below.
    gmtime_r(&t, &tm);
    const std::uint16_t f[8] = {static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint16_t>(tm.tm_mon + 1),
                                static_cast<std::uint16_t>(tm.tm_wday),        static_cast<std::uint16_t>(tm.tm_mday),
                                static_cast<std::uint16_t>(tm.tm_hour),        static_cast<std::uint16_t>(tm.tm_min),
                                static_cast<std::uint16_t>(tm.tm_sec),         0};
    std::uint8_t b[16];
    // Each field goes low byte first; a field of 0x0102 becomes the bytes 0x02, 0x01.
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<std::uint8_t>(f[i]);
        b[2 * i + 1] = static_cast<std::uint8_t>(f[i] >> 8);
    }
    md5_update(&ctx, sizeof b, b);
}

std::unique_ptr<InstanceService> makeFileService(Instance& in) {
    auto service = std::make_unique<FileService>(in);
    FileService* s = service.get();
    // The callback captures a raw pointer, so the service returned here must outlive every call
    // made through in.fileProtocol.
    in.fileProtocol = [s](SocketRecord& r, const Bytes& packet, Bytes& reply) { return s->handle(r, packet, reply); };
    return service;
}

// Runs during static initialisation and stores the factory in gFileServiceFactory; the bool only
// gives the assignment a place to run.
[[maybe_unused]] const bool registered = (gFileServiceFactory = &makeFileService, true);

}  // namespace

// An unknown name gives false. The status is read under the user's own lock, and both a direct and
// a relayed connection count.
bool PeerConnected(Instance& in, const std::string& name) {
    UserPtr u = in.findUser(name);
    if (!u) return false;
    std::lock_guard l(u->lock);
    return u->status == STATUS_CONNECTED || u->status == STATUS_RELAYED;
}

MappedFile::~MappedFile() {
    // A zero-length file is never mapped (requestSendFile skips mmap for it), so data stays null
    // and nothing is unmapped.
    if (data && size) munmap(const_cast<std::uint8_t*>(data), size);
}

std::string Transfer::peer() const {
    // A relayed transfer with an alternative peer talks to that peer; otherwise side 0 (the
    // sender) talks to the receiver and side 1 to the sender.
    if (head.relayFlag == 1 && head.alternativePeer[0]) return head.alternativePeer;
    return head.side == 0 ? head.receiver : head.sender;
}

FileTiming FileTiming::load() {
    FileTiming t;
    // Test-only: shortens the idle time after which transfers end.
    if (const char* v = std::getenv("QLTERMINAL_TEST_FILE_IDLE_S")) {
        const long s = std::strtol(v, nullptr, 10);
        // Unparseable text gives 0 and fails the range check, leaving the defaults of 30 and 120;
        // a value of 5 sets both idle times to 5 seconds.
        if (s >= 2 && s <= 120) t.memoryIdleS = t.diskIdleS = s;
    }
    return t;
}

FileService::FileService(Instance& in, bool startWorkers) : in_(in) {
    // Without worker threads, stop's joins do nothing, and tests drive fileHandlePass and
    // moveFilePass themselves.
    if (!startWorkers) return;
    fileThread_ = std::thread([this] { threadFileHandle(); });
    moveThread_ = std::thread([this] { threadMoveFile(); });
}

FileService::~FileService() { stop(); }

void FileService::stop() {
    {
        // Under the queue's lock, so that ThreadProc_MoveFile between its check and its wait sees it.
        std::lock_guard l(queueLock_);
        stop_ = true;
    }
    // queueReady_ wakes the move worker, and wakeFileWorker sets the flag that ends the file
    // worker's wait. Both joins then wait for their current pass to finish. A second call, as from
    // the destructor, finds nothing joinable.
    queueReady_.notify_all();
    wakeFileWorker();
    if (fileThread_.joinable()) fileThread_.join();
    if (moveThread_.joinable()) moveThread_.join();
}

void FileService::shutdown() {
    std::map<std::string, TransferPtr> gone;
    {
        std::unique_lock l(tableLock_);
        // The table is swapped out under the exclusive lock. Its transfers are destroyed only when
        // gone leaves scope, after both locks are released.
        gone.swap(table_);
    }
    std::lock_guard l(queueLock_);
    // Pending acceptances and completions are dropped with the table; no event is queued for them.
    acceptances_.clear();
    completions_.clear();
}

void FileService::wakeFileWorker() {
    {
        std::lock_guard l(wakeLock_);
        // The flag is set under wakeLock_, so a wake that comes while the worker is still inside
        // its pass is not lost: the wait predicate sees the flag and returns at once.
        wakePending_ = true;
    }
    wake_.notify_one();
}

TransferPtr FileService::find(const std::string& id) {
    std::shared_lock l(tableLock_);
    auto it = table_.find(id);
    // The returned pointer keeps the transfer alive even after clear removes it from the table.
    return it == table_.end() ? nullptr : it->second;
}

void FileService::setEventTap(std::function<void(Bytes&&)> tap) {
    std::lock_guard l(eventLock_);
    // The tap is called with eventLock_ held, so it must not call pushEvent or queueEvent on the
    // same thread. An empty function just removes the tap.
    eventTap_ = std::move(tap);
    if (!eventTap_) return;
    // Events already queued go to the tap oldest first, and the queue ends up empty.
    while (!events_.empty()) {
        eventTap_(std::move(events_.front()));
        events_.pop_front();
    }
}

void FileService::pushEvent(Bytes event) {
    std::lock_guard l(eventLock_);
    // pushEvent ignores the tap and always targets the queue. When the queue is full, the dropped
    // event's type is read from its first four bytes, or is 0 if it is shorter.
    if (events_.size() >= kFileEventLimit) {
        std::int32_t type = 0;
        if (event.size() >= sizeof type) std::memcpy(&type, event.data(), sizeof type);
        Log(LOG_WARN, "File event queue full, an event of type[%d] dropped", type);
        return;
    }
    events_.push_back(std::move(event));
    signalEventFd(1);
    if (auto wake = in_.fileEventWake.load()) wake();
}

int FileService::setEventFd(int fd) {
    std::lock_guard l(eventLock_);
    // Any negative fd turns signalling off. With 3 events already queued, the counter gets 3 at
    // once, so it matches the queue length.
    eventFd_ = fd < 0 ? -1 : fd;
    if (!events_.empty()) signalEventFd(events_.size());
    return 0;
}

void FileService::signalEventFd(std::uint64_t count) {
    if (eventFd_ < 0) return;
    // A full counter (never, in practice) means the caller has a wake-up pending anyway.
    if (::write(eventFd_, &count, sizeof count) < 0) {
    }
}

std::size_t FileService::eventCount() {
    std::lock_guard l(eventLock_);
    return events_.size();
}

// ---- sending control messages --------------------------------------------------------------------

void FileService::send(const std::string& peer, const Bytes& fileMessage) {
    in_.SendToTerminal(peer, COMMAND_DATA_CHANNEL, ChannelPayload(fileMessage), nullptr, true);
}

void FileService::sendAll(std::vector<Outgoing>& out) {
    // The vector is cleared so callers can reuse it. Callers run this after releasing every
    // transfer lock.
    for (auto& o : out) send(o.peer, o.message);
    out.clear();
}

void FileService::queueEvent(std::int32_t type, const FileRecord& head, bool withHead) {
    // An event is the message head, followed by the whole record only when withHead is set;
    // bodyLength tells a reader which case it is.
    Bytes e(kMessageHeadSize + (withHead ? kHeadSize : 0), 0);
    FileMessageHead h{};
    h.type = type;
    std::memcpy(h.fileId, head.fileId, sizeof h.fileId);
    h.flag = head.side;
    h.bodyLength = withHead ? static_cast<std::int32_t>(kHeadSize) : 0;
    std::memcpy(e.data(), &h, sizeof h);
    if (withHead) {
        FileRecord copy = head;
        // The copy's memory pointer is nulled, so no address from this process reaches the
        // application's event.
        copy.memory = nullptr;
        std::memcpy(&e[kMessageHeadSize], &copy, kHeadSize);
    }
    std::lock_guard l(eventLock_);
    // A set tap takes the event directly and bypasses the queue limit and the eventfd.
    if (eventTap_) {
        eventTap_(std::move(e));
        return;
    }
    if (events_.size() >= kFileEventLimit) {
        Log(LOG_WARN, "File event queue full, event[%d] of [%s] dropped", type, head.fileId);
        return;
    }
    events_.push_back(std::move(e));
    signalEventFd(1);
    if (auto wake = in_.fileEventWake.load()) wake();
}

// ---- offering --------------------------------------------------------------------------------------

int FileService::insertOffer(const std::string& receiver, const TransferPtr& t, char* fileId) {
    FileRecord& h = t->head;
    // Side 0 marks the sending end; the offer starts in the offered state with both times set to
    // now.
    h.side = 0;
    h.state = QLFILE_STATE_OFFERED;
    h.startTime = h.lastActivity = static_cast<std::uint32_t>(WallSeconds());
    setText(h.sender, in_.ownName());
    setText(h.receiver, receiver);
    {
        UserPtr u = in_.findUser(receiver);
        int mtu = 0;
        // For an unknown receiver, lanFlag stays 0 from the zeroed record and the block size is
        // derived from an MTU of 0.
        if (u) {
            std::lock_guard l(u->lock);
            h.lanFlag = u->lanFlag ? 1 : 0;
            mtu = u->probedMtu;
        }
        h.blockSize = BlockSizeFor(mtu);
    }
    h.window = WindowFor(h.blockSize, h.lanFlag);
    h.blockCount = BlockCountFor(h.fileSize, h.blockSize);
    // The three per-block arrays are sized to the block count, and every entry starts as
    // kBlockUnsent.
    t->blocks.assign(h.blockCount, 0);
    t->sendTimes.assign(h.blockCount, 0);
    t->sendOrders.assign(h.blockCount, 0);
    // For a memory file, the record points into the Transfer's own copy of the data.
    h.memory = t->memory.empty() ? nullptr : t->memory.data();
    {
        std::unique_lock l(tableLock_);
        // A duplicate id returns -5 and a full table returns -4; in both cases the Transfer is
        // dropped and the worker is not woken.
        if (table_.count(h.fileId)) return -5;
        if (table_.size() >= kFileTableLimit) return -4;
        table_[h.fileId] = t;
    }
    wakeFileWorker();  // the offer goes out now
    std::memcpy(fileId, h.fileId, sizeof h.fileId);
    Log(LOG_INFO, "Offer file[%s] name[%s] size[%llu] to[%s] blocks[%llu] block size[%u]", h.fileId, h.displayName,
        static_cast<unsigned long long>(h.fileSize), h.receiver, static_cast<unsigned long long>(h.blockCount),
        h.blockSize);
    return 0;
}

int FileService::requestSendFile(const char* path, const char* displayName, const char* receiver,
                                 std::uint8_t relay, char* fileId) {
    // Returns -1 for bad arguments, -3 when the receiver is not connected or the file cannot be
    // used, and otherwise insertOffer's result.
    if (!path || !receiver || !fileId || !*path || !*receiver) return -1;
    const std::size_t pathLength = std::strlen(path);
    // The receiver must fit a 31-character name and must not be this terminal itself.
    if (pathLength > kMaxPath || std::strlen(receiver) > 31 || receiver == in_.ownName()) return -1;
    if (displayName && std::strlen(displayName) > 255) return -1;
    if (!PeerConnected(in_, receiver)) return -3;

    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -3;
    struct stat st{};
    // Only regular files of at most QLFILE_MAX_FILE_SIZE bytes are sent.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > QLFILE_MAX_FILE_SIZE) {
        ::close(fd);
        return -3;
    }
    auto t = std::make_shared<Transfer>();
    auto source = std::make_shared<MappedFile>();
    source->size = static_cast<std::uint64_t>(st.st_size);
    // An empty file is not mapped, because mmap rejects a length of 0; its data pointer stays
    // null.
    if (source->size > 0) {
        void* m = mmap(nullptr, source->size, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            ::close(fd);
            return -3;
        }
        source->data = static_cast<const std::uint8_t*>(m);
    }
    ::close(fd);
    // The mapping lives as long as this shared pointer; clear resets it.
    t->source = source;

    FileRecord& h = t->head;
    std::string shown = displayName && *displayName ? displayName : path;
    // With no display name, the last path component is shown: "/a/b/report.txt" becomes
    // "report.txt", and a path without a slash stays as it is.
    if (!(displayName && *displayName)) shown = shown.substr(shown.rfind('/') == std::string::npos ? 0 : shown.rfind('/') + 1);
    setText(h.displayName, shown);
    setText(h.localPath, path);
    h.fileSize = source->size;
    h.relayFlag = relay;

    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, std::strlen(receiver), reinterpret_cast<const std::uint8_t*>(receiver));
    // The display name is hashed as stored, after setText has cut it to the field's size.
    md5_update(&ctx, std::strlen(h.displayName), reinterpret_cast<const std::uint8_t*>(h.displayName));
    hashWriteTime(ctx, st.st_mtime);
    // An empty file hashes no data, so its null data pointer is never read.
    const std::uint64_t hashed = std::min<std::uint64_t>(source->size, kIdHashLimit);
    for (std::uint64_t at = 0; at < hashed; at += kHashPiece)
        md5_update(&ctx, static_cast<std::size_t>(std::min<std::uint64_t>(kHashPiece, hashed - at)), source->data + at);
    setText(h.fileId, HexDigest(ctx));
    return insertOffer(receiver, t, fileId);
}

int FileService::requestSendMemFile(const std::uint8_t* data, std::int32_t length, const char* receiver,
                                    char* fileId) {
    // The length must be between 1 and QLFILE_MAX_MEMORY_FILE. The data is copied, so the caller
    // may reuse its buffer as soon as this returns.
    if (!data || !receiver || !fileId || !*receiver || length <= 0 || length > QLFILE_MAX_MEMORY_FILE) return -1;
    if (std::strlen(receiver) > 31 || receiver == in_.ownName()) return -1;
    if (!PeerConnected(in_, receiver)) return -3;
    auto t = std::make_shared<Transfer>();
    try {
        t->memory.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    FileRecord& h = t->head;
    h.memoryFile = 1;
    h.fileSize = static_cast<std::uint64_t>(length);
    // A memory file's id depends only on the receiver and the data; no name or time enters it.
    setText(h.fileId, MemoryFileId(receiver, data, static_cast<std::size_t>(length)));
    return insertOffer(receiver, t, fileId);
}

// ---- the application's calls -----------------------------------------------------------------------

int FileService::getAndLock(const char* fileId, FileRecord** record) {
    if (!fileId || !record) return -1;
    // The table's shared lock and then the transfer lock are taken, and both stay held after
    // return until unlock. Meanwhile any insert, clear or acceptance waits for the exclusive lock.
    tableLock_.lock_shared();
    // The id is cut to 32 characters; an unknown id releases the shared lock and returns -2.
    auto it = table_.find(std::string(fileId, ::strnlen(fileId, 32)));
    if (it == table_.end()) {
        tableLock_.unlock_shared();
        return -2;
    }
    TransferPtr t = it->second;
    t->lock.lock();
    *record = &t->head;
    std::lock_guard l(lockedLock_);
    // The entry is keyed by the record's address and holds a reference, so the transfer outlives a
    // clear that comes in between.
    locked_[&t->head] = t;
    return 0;
}

int FileService::unlock(FileRecord* record) {
    TransferPtr t;
    {
        std::lock_guard l(lockedLock_);
        auto it = locked_.find(record);
        // An unknown record returns -1 and releases nothing.
        if (it == locked_.end()) return -1;
        t = it->second;
        locked_.erase(it);
    }
    // A std::mutex must be unlocked by the thread that locked it, so unlock belongs on
    // getAndLock's thread.
    t->lock.unlock();
    tableLock_.unlock_shared();
    return 0;
}

int FileService::accept(const FileRecord* head) {
    if (!head) return -1;
    {
        std::lock_guard l(queueLock_);
        // Only a copy of the record is queued. The move worker runs the acceptance later and
        // reports the outcome as an event, so 0 here only means the record was queued.
        acceptances_.push_back(*head);
    }
    queueReady_.notify_all();
    return 0;
}

int FileService::refuse(const char* fileId, const char* sender) {
    if (!fileId || !ValidFileId({fileId, ::strnlen(fileId, 33)})) return -1;
    // Only the first 32 characters of the id are used once it has passed validation.
    const std::string id(fileId, 32);
    std::string peer = sender ? std::string(sender, ::strnlen(sender, 31)) : std::string();
    TransferPtr t = find(id);
    if (t) {
        std::lock_guard l(t->lock);
        t->head.state = QLFILE_STATE_STOPPED;
        // A known transfer's own peer overrides the sender argument, which only matters for an id
        // that is not in the table.
        peer = t->peer();
    }
    if (peer.empty()) return -1;
    // The transfer is removed before the refusal goes out, and sending happens outside the
    // transfer lock.
    clear(fileId);
    send(peer, BuildFileMessage(MSG_REFUSE, id, {}));
    return 0;
}

int FileService::stopFile(const char* fileId) {
    if (!fileId || !ValidFileId({fileId, ::strnlen(fileId, 33)})) return -1;
    const std::string id(fileId, 32);
    TransferPtr t = find(id);
    if (!t) return -2;
    std::vector<Outgoing> out;
    {
        std::lock_guard l(t->lock);
        FileRecord& h = t->head;
        // A sender that has reached QLFILE_STATE_ALL_DONE or later is only cleared, with nothing
        // sent. A receiver always tells its peer: "finished" if the file is already completed,
        // "stopped" otherwise.
        if (h.state < QLFILE_STATE_ALL_DONE || h.side == 1) {
            // A receiver's file counts as finished only once it is in place; stopped before that,
            // the sender hears that it stopped.
            const bool finished = h.state == QLFILE_STATE_COMPLETED;
            if (h.state < QLFILE_STATE_ALL_DONE) h.state = QLFILE_STATE_STOPPED;
            out.push_back({t->peer(), BuildFileMessage(finished ? MSG_FINISHED : MSG_STOPPED, id, {})});
        }
    }
    clear(fileId);
    sendAll(out);
    return 0;
}

int FileService::clear(const char* fileId) {
    if (!fileId) return -1;
    TransferPtr gone;
    {
        std::unique_lock l(tableLock_);
        auto it = table_.find(std::string(fileId, ::strnlen(fileId, 32)));
        // An unknown id returns -2. The Transfer itself lives on while find callers or locked_
        // still hold it.
        if (it == table_.end()) return -2;
        gone = std::move(it->second);
        table_.erase(it);
    }
    // Under the transfer lock, the sender's mapping is released and the receiver's temporary files
    // are closed.
    std::lock_guard l(gone->lock);
    gone->source.reset();
    if (gone->files) gone->files->close();
    gone->files.reset();
    return 0;
}

int FileService::queryRequest(std::uint8_t* buffer, std::int32_t* length) {
    if (!buffer || !length || *length <= 0) return -1;
    std::lock_guard l(eventLock_);
    if (events_.empty()) return -3;
    const Bytes& e = events_.front();
    // When the buffer is too small, *length receives the size needed and the event stays queued; a
    // 200-byte event against a 128-byte buffer returns -1 with *length 200.
    if (static_cast<std::size_t>(*length) < e.size()) {
        *length = static_cast<std::int32_t>(e.size());
        return -1;
    }
    std::memcpy(buffer, e.data(), e.size());
    *length = static_cast<std::int32_t>(e.size());
    events_.pop_front();
    return 0;
}

int FileService::offlineSend(const char* recipient, const char* path, char* fileId) {
    if (!recipient || !path || !fileId) return -1;
    const std::size_t nameLength = std::strlen(recipient), pathLength = std::strlen(path);
    // The recipient must fit 1 to 31 characters and the path 1 to 255.
    if (nameLength < 1 || nameLength > 31 || pathLength < 1 || pathLength > 255) return -1;
    const std::string own = in_.ownName();
    if (recipient == own) return -1;
    if (!in_.loggedIn()) return -2;
    std::string storage;
    if (UserPtr u = in_.findUser(own)) {
        std::lock_guard l(u->lock);
        // The file goes to the storage terminal named in this user's own info, not to the
        // recipient; without one, the call returns -2.
        storage.assign(u->info.textB, ::strnlen(u->info.textB, sizeof u->info.textB));
    }
    if (storage.empty() || ConnectTerminal(in_, storage.c_str()) != 0) return -2;
    const std::string p(path);
    // The recipient travels in the display name: recipient "r1" and path "/x/y.txt" give
    // "\r1\y.txt".
    const std::string shown = "\\" + std::string(recipient) + "\\" + p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    if (shown.size() >= 251) return -3;
    // Any failure of the offer is reported as -3.
    return requestSendFile(path, shown.c_str(), storage.c_str(), 0, fileId) == 0 ? 0 : -3;
}

int FileService::waitOver(const char* fileId, std::int32_t seconds) {
    if (!fileId) return -1;
    // A negative time counts as 0, which still allows one check.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
    const std::string id(fileId, ::strnlen(fileId, 32));
    for (;;) {
        TransferPtr t = find(id);
        // Every exit returns 0: when the transfer is gone, ended, aborted, stopped or out of time.
        if (!t) return 0;
        {
            std::lock_guard l(t->lock);
            if (ended(t->head.state)) return 0;
        }
        if (in_.abort || stop_ || std::chrono::steady_clock::now() >= until) return 0;
        // Between checks the loop waits through the instance's waitStep, so an abort can end the
        // wait early.
        in_.waitStep(100);
    }
}

}  // namespace qlterminal::file
