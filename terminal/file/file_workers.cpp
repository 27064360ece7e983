// The file service's workers: ThreadProc_FileHandle drives offers, time-outs, sending and the
// writing of received blocks; ThreadProc_MoveFile runs acceptances and moves completed files into
// place, one at a time.

#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstring>

#include "terminal/file/file_service.h"
#include "terminal/transport/transport_log.h"

namespace qlterminal::file {

namespace {

// When nothing is due, the file pass sleeps at most this long, since the idle and offer checks run
// once a second.
constexpr std::uint32_t kIdleWaitMs = 1000;   // the time-outs are counted in seconds
// Blocks that arrive while a write is running are picked up again after this delay at the latest.
constexpr std::uint32_t kWriteDelayMs = 50;   // received blocks wait at most this long for writing
// When a transfer uses up this share, passSending returns the current tick, so the worker runs
// again without sleeping.
constexpr std::uint32_t kMaxBlocksPerPass = 512;  // then the other transfers get their turn
// An offered file is offered again at these intervals until the receiver answers.
constexpr std::int64_t kOfferEveryS = 5, kMemoryOfferEveryS = 1;
// An acceptance waits for the sender to connect for up to 20,000 ms, checking every 200 ms, which
// is at most 100 checks.
constexpr int kAcceptWaitMs = 20000;
constexpr int kAcceptWaitStepMs = 200;

}  // namespace

void FileService::abortTransfer(Transfer& t, std::vector<Outgoing>& out, bool peerToo) {
    // The caller holds the transfer lock; the abort message is only added to out, and the caller
    // sends it after unlocking.
    t.head.state = QLFILE_STATE_FAILED;
    queueEvent(QLFILE_EVENT_ABORTED, t.head, false);
    if (peerToo) out.push_back({t.peer(), BuildFileMessage(MSG_ABORT, t.head.fileId, {})});
    Log(LOG_WARN, "File[%s] aborted: peer[%s] gone or silent", t.head.fileId, t.peer().c_str());
}

// Once a second, the fields the log has always shown (the budget is now the window).
void FileService::logStatistics(Transfer& t, std::uint32_t nowMs) {
    // The unsigned difference stays correct when the millisecond tick wraps.
    if (nowMs - t.statisticsTick < 1000) return;
    t.statisticsTick = nowMs;
    const auto c = t.window.takeCounts();
    // The rate is the acknowledged share in percent: 80 acknowledged of 100 sent gives 80, and 50
    // is logged when nothing was sent.
    const std::uint32_t rate = c.sent ? static_cast<std::uint32_t>(std::uint64_t{c.acknowledged} * 100 / c.sent) : 50;
    Log(LOG_INFO,
        "Send statistic uTotalSend[%u] uTotalGot[%u] uRate[%u] uThisSecondSend[%u] ResendInterval[%u] "
        "ReturnDuration[%u] BlockLen[%u] MemoryBlockNum[%u] window[%u] lost[%u]",
        c.sent, c.acknowledged, rate, t.inFlight, t.window.resendTimeoutMs(), t.window.roundTripMs(),
        t.head.blockSize, t.inFlight, t.window.window(), c.lost);
}

std::uint32_t FileService::passSending(Transfer& t, std::uint32_t nowMs, std::vector<Outgoing>& out) {
    FileRecord& h = t.head;
    // Once every block is acknowledged, the sender moves to QLFILE_STATE_ALL_DONE and queues its
    // completed event; later passes skip it, because the caller sends only in
    // QLFILE_STATE_TRANSFERRING.
    if (h.blocksDone >= h.blockCount) {
        h.state = QLFILE_STATE_ALL_DONE;
        queueEvent(QLFILE_EVENT_COMPLETED, h, false);
        Log(LOG_INFO, "File[%s] sent: every block acknowledged", h.fileId);
        return nowMs + kIdleWaitMs;
    }
    logStatistics(t, nowMs);
    // Blocks unacknowledged for the whole time-out go again; the oldest sending is at the front.
    const std::uint32_t timeout = t.window.resendTimeoutMs();
    h.resendIntervalMs = timeout;
    while (!t.flights.empty()) {
        const Flight f = t.flights.front();
        const std::uint8_t state = t.blocks[f.index];
        // An entry is stale when its block was acknowledged or sent again since, because resending
        // gives the block a new order. Stale entries are dropped without counting as lost.
        if ((state != kBlockInFlight && state != kBlockResent) || t.sendOrders[f.index] != f.order) {
            t.flights.pop_front();
            continue;
        }
        // Flights are in sending order, so the first live entry that has not timed out ends the
        // scan.
        if (nowMs - f.sentMs < timeout) break;
        t.flights.pop_front();
        t.blocks[f.index] = kBlockLost;
        --t.inFlight;
        t.lost.push_back(f.index);
        t.window.lost(f.order, t.sendCounter, true);
    }
    // Fresh blocks may run at most three windows ahead of nextBlock: with nextBlock 100, a window
    // of 32 and 1,000 blocks, the limit is 196.
    const std::uint64_t limit = std::min(std::uint64_t{h.blockCount}, h.nextBlock + std::uint64_t{3} * h.window);
    const std::string peer = t.peer();
    // Room is what the window allows, capped at kMaxBlocksPerPass.
    std::uint32_t room = std::min(t.window.room(t.inFlight), kMaxBlocksPerPass);
    while (room > 0) {
        std::uint64_t i;
        if (!t.lost.empty()) {
            i = t.lost.front();
            t.lost.pop_front();
            // A lost entry whose block has changed state since (acknowledged or already resent) is
            // skipped without using room.
            if (t.blocks[i] != kBlockLost) continue;
        } else if (t.nextFresh < limit) {
            i = t.nextFresh++;
            // Fresh blocks already done, for example after a resumed acceptance, are skipped
            // without using room.
            if (t.blocks[i] == kBlockDone) continue;
        } else {
            break;
        }
        const std::uint64_t offset = i * h.blockSize;
        // The last block may be short: for a 10,000-byte file in 4,096-byte blocks, block 2 starts
        // at 8,192 and carries 1,808 bytes.
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(h.blockSize, h.fileSize - offset));
        const std::uint8_t* data = h.memoryFile ? t.memory.data() + offset : t.source->data + offset;
        out.push_back({peer, BuildFileMessage(MSG_BLOCK, h.fileId, BlockBody(i, {data, length}))});
        t.blocks[i] = t.blocks[i] == kBlockUnsent ? kBlockInFlight : kBlockResent;
        t.sendTimes[i] = nowMs;
        // Each sending gets the next order, which makes any older Flight of the same block stale.
        t.sendOrders[i] = ++t.sendCounter;
        t.flights.push_back({i, t.sendCounter, nowMs});
        ++t.inFlight;
        t.window.noteSent();
        --room;
    }
    h.budget = t.window.window();
    // If the per-pass cap ended the loop while the window still has room, the pass is due again at
    // once.
    if (room == 0 && t.window.room(t.inFlight) > 0) return nowMs;  // the pass's share ran out, not the window
    // Due again when the oldest block in flight times out (acknowledgements wake the worker sooner).
    if (t.flights.empty()) return nowMs + kIdleWaitMs;
    // Otherwise the pass is due when the oldest block in flight would time out.
    return t.flights.front().sentMs + timeout;
}

void FileService::passReceiving(const TransferPtr& tp, std::vector<Outgoing>& out) {
    Transfer& t = *tp;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
    std::shared_ptr<ReceiveFiles> files;
    std::uint32_t blockSize;
    {
        std::lock_guard l(t.lock);
        FileRecord& h = t.head;
        // Only transfers still receiving, or with every block received, are handled.
        if (h.state != QLFILE_STATE_TRANSFERRING && h.state != QLFILE_STATE_ALL_DONE) return;
        if (h.memoryFile) {
            // A memory file needs no writing, so all blocks received means completed at once.
            if (h.state == QLFILE_STATE_ALL_DONE) {
                h.state = QLFILE_STATE_COMPLETED;
                queueEvent(QLFILE_EVENT_COMPLETED, h, false);
            }
            return;
        }
        // The pending blocks are taken out under the lock and written without it, so the handler
        // can keep adding new blocks meanwhile.
        blocks.swap(t.unwritten);
        files = t.files;
        blockSize = h.blockSize;
    }
    // No pending blocks counts as written; pending blocks with no open files count as a failure.
    const bool written = blocks.empty() || (files && files->write(blocks, blockSize));
    std::lock_guard l(t.lock);
    FileRecord& h = t.head;
    if (!written) {
        h.state = QLFILE_STATE_FAILED;
        h.failureCode = QLFILE_FAIL_FILE;
        out.push_back({t.peer(), BuildFileMessage(MSG_ABORT, h.fileId, {})});
        queueEvent(QLFILE_EVENT_FAILED, h, true);
        Log(LOG_ERRO, "File[%s] cannot be written to[%s]", h.fileId, h.localPath);
        return;
    }
    // Completion needs every block received and nothing added during the write. The files are
    // closed, and the move worker is then queued to put the file in place.
    if (h.state == QLFILE_STATE_ALL_DONE && t.unwritten.empty()) {
        if (t.files) t.files->close();
        t.files.reset();
        h.state = QLFILE_STATE_CLOSED;
        {
            std::lock_guard q(queueLock_);
            completions_.push_back(h.fileId);
        }
        queueReady_.notify_all();
    }
}

std::uint32_t FileService::fileHandlePass() {
    std::vector<TransferPtr> all;
    {
        std::shared_lock l(tableLock_);
        // The table is copied under the shared lock and each transfer is worked on after it is
        // released, so the handler's table lookups are not held up.
        all.reserve(table_.size());
        for (auto& [id, t] : table_) all.push_back(t);
    }
    const std::int64_t now = WallSeconds();
    const std::uint32_t nowMs = in_.now();
    std::uint32_t due = nowMs + kIdleWaitMs;
    auto dueBy = [&](std::uint32_t at) {
        // The signed difference keeps the earliest due tick correct across a wrap of the
        // millisecond tick.
        if (static_cast<std::int32_t>(at - due) < 0) due = at;
    };
    std::vector<Outgoing> out;
    for (const TransferPtr& tp : all) {
        Transfer& t = *tp;
        bool receiving = false;
        {
            std::lock_guard l(t.lock);
            FileRecord& h = t.head;
            const std::string peer = t.peer();
            // The per-second checks run at most once for each new wall-clock second.
            const bool secondPassed = now != t.lastCheck;
            if (secondPassed) t.lastCheck = now;
            if (secondPassed && h.state <= QLFILE_STATE_TRANSFERRING) {
                const bool peerKnown = in_.findUser(peer) != nullptr;
                const std::int64_t idle = h.memoryFile ? timing_.memoryIdleS : timing_.diskIdleS;
                // Only a transfer that is under way can go silent; an offer that is still waiting
                // ends only when its peer is no longer known.
                const bool silent = h.state == QLFILE_STATE_TRANSFERRING && now - h.lastActivity > idle;
                if (!peerKnown || silent) {
                    abortTransfer(t, out, true);
                    // The aborted transfer's message stays in out and leaves with the next
                    // sendAll.
                    continue;
                }
                if (h.side == 0 && h.state == QLFILE_STATE_OFFERED &&
                    now - t.lastOffer >= (h.memoryFile ? kMemoryOfferEveryS : kOfferEveryS)) {
                    t.lastOffer = now;
                    out.push_back({peer, BuildFileMessage(MSG_OFFER, h.fileId, HeadToWire(h))});
                }
            }
            if (h.side == 0 && h.state == QLFILE_STATE_TRANSFERRING) dueBy(passSending(t, nowMs, out));
            receiving = h.side == 1;
        }
        // passReceiving takes the transfer lock itself, so it runs after the lock above is
        // released.
        if (receiving) passReceiving(tp, out);
        sendAll(out);
        if (receiving) {
            std::lock_guard l(t.lock);
            // Blocks that arrived during the write bring the next pass forward to within
            // kWriteDelayMs.
            if (!t.unwritten.empty()) dueBy(nowMs + kWriteDelayMs);
        }
    }
    sendAll(out);
    const std::uint32_t after = in_.now();
    // The wait is the time left until the earliest due tick, or 0 if that tick has already passed
    // during the pass.
    return static_cast<std::int32_t>(due - after) > 0 ? due - after : 0;
}

void FileService::threadFileHandle() {
    while (!stop_) {
        const std::uint32_t sleepMs = fileHandlePass();
        std::unique_lock l(wakeLock_);
        wake_.wait_for(l, std::chrono::milliseconds(sleepMs), [this] { return wakePending_ || stop_; });
        // The flag is cleared after waking; a wake that comes during the next pass makes the wait
        // after it return at once.
        wakePending_ = false;
    }
}

// ---- acceptance and completion ---------------------------------------------------------------------

void FileService::runAcceptance(FileRecord h) {
    // The record came from the application, so it is taken by value, forced to the receiving side,
    // and its strings are terminated before use.
    h.side = 1;
    h.memory = nullptr;
    h.fileId[32] = 0;
    h.localPath[sizeof h.localPath - 1] = 0;
    h.sender[31] = 0;
    const std::string id = h.fileId, sender = h.sender;
    auto fail = [&](std::uint8_t code) {
        h.state = QLFILE_STATE_FAILED;
        h.failureCode = code;
        if (!sender.empty()) send(sender, BuildFileMessage(MSG_ABORT, id, {}));
        queueEvent(QLFILE_EVENT_FAILED, h, true);
        Log(LOG_WARN, "File[%s] acceptance failed with code[%u]", h.fileId, code);
    };
    if (!ValidFileId(id) || !ConsistentHead(h) || (!h.memoryFile && !h.localPath[0])) return fail(QLFILE_FAIL_INVALID_OFFER);
    if (TransferPtr existing = find(id)) {
        std::lock_guard l(existing->lock);
        // A memory file offered again while its acceptance is in place.
        if (existing->head.accepted && existing->head.side == 1 && sender == existing->head.sender) return;
    }
    if (!h.memoryFile) ::unlink(h.localPath);
    int waited = 0;
    // Every step re-checks stop_ and abort, so shutting down does not wait out the full 20 s.
    while (!PeerConnected(in_, sender)) {
        if (waited >= kAcceptWaitMs || stop_ || in_.abort) return fail(QLFILE_FAIL_NOT_CONNECTED);
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptWaitStepMs));
        waited += kAcceptWaitStepMs;
    }
    auto t = std::make_shared<Transfer>();
    bool resumed = false;
    if (h.memoryFile) {
        try {
            // A memory file receives into a zero-filled buffer of the full size; an allocation
            // failure fails with QLFILE_FAIL_MEMORY.
            t->memory.assign(h.fileSize, 0);
            t->blocks.assign(h.blockCount, 0);
        } catch (const std::bad_alloc&) {
            return fail(QLFILE_FAIL_MEMORY);
        }
    } else {
        // Open fills blocks, may mark blocks already present, and sets resumed.
        t->files = ReceiveFiles::Open(h.localPath, id, h.fileSize, h.blockSize, t->blocks, resumed);
        if (!t->files) return fail(QLFILE_FAIL_FILE);
    }
    for (std::uint64_t i = 0; i < h.blockCount; ++i)
        if (t->blocks[i] == kBlockDone) ++h.blocksDone;
    while (h.firstMissing < h.blockCount && t->blocks[h.firstMissing] == kBlockDone) ++h.firstMissing;
    h.accepted = 1;
    // If every block is already present, the transfer starts in QLFILE_STATE_ALL_DONE, and the
    // next receiving pass closes it and queues it for moving.
    h.state = h.blocksDone == h.blockCount ? QLFILE_STATE_ALL_DONE : QLFILE_STATE_TRANSFERRING;
    h.startTime = h.lastActivity = static_cast<std::uint32_t>(WallSeconds());
    t->head = h;
    t->head.memory = t->memory.empty() ? nullptr : t->memory.data();
    {
        std::unique_lock l(tableLock_);
        auto it = table_.find(id);
        // The id may be inserted only if it is absent and the table has room, or if it replaces a
        // receiver-side offer that has not been accepted.
        bool replaceable = it == table_.end() ? table_.size() < kFileTableLimit : false;
        if (it != table_.end()) {
            std::lock_guard rl(it->second->lock);
            const FileRecord& e = it->second->head;
            replaceable = e.side == 1 && !e.accepted && e.state == QLFILE_STATE_OFFERED;
        }
        if (!replaceable) {
            // The table lock is released first, because fail sends a message and queues an event.
            l.unlock();
            t->files.reset();
            return fail(QLFILE_FAIL_EXISTS);
        }
        table_[id] = t;
    }
    if (resumed) {
        std::uint8_t body[8];
        // A resumed acceptance tells the sender the first missing block, as 8 little-endian bytes.
        PutLE64(body, h.firstMissing);
        send(sender, BuildFileMessage(MSG_ACCEPT_RESUME, id, body));
    } else {
        send(sender, BuildFileMessage(MSG_ACCEPT, id, {}));
    }
    queueEvent(QLFILE_EVENT_ACCEPTED, h, false);
    Log(LOG_INFO, "File[%s] accepted into[%s] resume[%d] first missing[%llu]", h.fileId,
        h.memoryFile ? "memory" : h.localPath, resumed ? 1 : 0, static_cast<unsigned long long>(h.firstMissing));
}

void FileService::runCompletion(const std::string& id) {
    TransferPtr t = find(id);
    if (!t) return;
    std::string destination;
    {
        std::lock_guard l(t->lock);
        // Only a transfer whose received file has been closed is moved; one stopped or cleared
        // meanwhile is left alone.
        if (t->head.state != QLFILE_STATE_CLOSED) return;
        destination = t->head.localPath;
    }
    // Moving happens with no lock held, since it touches the file system.
    const bool moved = ReceiveFiles::MoveIntoPlace(destination, id);
    // Only now does the sender learn the outcome: the acknowledgement of every block and
    // "finished" when the file is in place, "aborted" when it could not be put there. They leave
    // before the event is queued, so a program that ends on the event has sent them.
    std::vector<Outgoing> out;
    {
        std::lock_guard l(t->lock);
        const FileRecord& h = t->head;
        if (moved && h.blockCount > 0) {
            // The acknowledgement covers every block, from 0 to blockCount-1.
            const Bytes all = AckBody(h.blockCount, h.blockCount - 1, [](std::uint64_t) { return true; });
            out.push_back({t->peer(), BuildFileMessage(MSG_ACK_ALIVE, id, all)});
        }
        out.push_back({t->peer(), BuildFileMessage(moved ? MSG_FINISHED : MSG_ABORT, id, {})});
    }
    sendAll(out);
    std::lock_guard l(t->lock);
    FileRecord& h = t->head;
    if (moved) {
        h.state = QLFILE_STATE_COMPLETED;
        queueEvent(QLFILE_EVENT_COMPLETED, h, false);
        Log(LOG_INFO, "File[%s] completed at[%s]", h.fileId, h.localPath);
    } else {
        h.state = QLFILE_STATE_FAILED;
        h.failureCode = QLFILE_FAIL_FILE;
        queueEvent(QLFILE_EVENT_FAILED, h, true);
        Log(LOG_ERRO, "File[%s] cannot be moved to[%s]", h.fileId, h.localPath);
    }
}

bool FileService::moveFilePass() {
    std::optional<FileRecord> acceptance;
    std::optional<std::string> completion;
    {
        std::lock_guard l(queueLock_);
        // Each pass does one item, and acceptances come before completions.
        if (!acceptances_.empty()) {
            acceptance = acceptances_.front();
            acceptances_.pop_front();
        } else if (!completions_.empty()) {
            completion = completions_.front();
            completions_.pop_front();
        }
    }
    if (acceptance) runAcceptance(*acceptance);
    else if (completion) runCompletion(*completion);
    // The result tells threadMoveFile whether to run again at once or to wait for more work.
    return acceptance || completion;
}

void FileService::threadMoveFile() {
    while (!stop_) {
        if (moveFilePass()) continue;
        std::unique_lock l(queueLock_);
        // The predicate re-checks the queues under queueLock_, so work queued between the pass and
        // the wait is not missed.
        queueReady_.wait(l, [this] { return stop_ || !acceptances_.empty() || !completions_.empty(); });
    }
}

}  // namespace qlterminal::file
