// The file service's side of the dispatcher: offers, acceptances, refusals and other control
// messages, blocks and acknowledgements. Runs under the transport's locks: replies go back through
// the dispatcher, other messages leave as events after the locks are released.

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "terminal/file/file_service.h"
#include "terminal/transport/transport_log.h"

namespace qlterminal::file {

namespace {

Bytes channelMessage(SocketRecord& r, const Bytes& fileMessage) {
    return BuildMessage(r.sendSequence, COMMAND_DATA_CHANNEL, ChannelPayload(fileMessage), r.scrambleKey.data());
}

void queueSend(Instance& in, const std::string& peer, const Bytes& fileMessage) {
    Event e;
    e.kind = EventKind::SendChannel;
    e.target = peer;
    e.message = ChannelPayload(fileMessage);
    in.queueEvent(std::move(e));
}

}  // namespace

int FileService::handle(SocketRecord& r, const Bytes& packet, Bytes& reply) {
    if (packet.size() < sizeof(DataPacket)) return -1;
    DataPacket head;
    std::memcpy(&head, packet.data(), sizeof head);
    const std::size_t at = sizeof head + static_cast<std::size_t>(head.namesLength);
    if (head.namesLength < 0 || head.dataLength < 0 || at + static_cast<std::size_t>(head.dataLength) != packet.size())
        return -1;
    auto m = ParseFileMessage(std::span(packet).subspan(at));
    if (!m) return -1;
    if (m->type == MSG_OFFER) return onOffer(r, *m);

    TransferPtr t = find(m->fileId);
    if (!t) return 0;
    std::lock_guard l(t->lock);
    FileRecord& h = t->head;
    // Only the transfer's own peer, on its own connection, may touch it.
    if (r.user != t->peer() && r.user != (h.side == 0 ? h.receiver : h.sender)) return -1;
    const bool sending = h.side == 0;
    switch (m->type) {
    case MSG_ACCEPT:
    case MSG_ACCEPT_RESUME: {
        if (!sending || h.accepted) return 0;
        std::uint64_t resume = 0;
        if (m->type == MSG_ACCEPT_RESUME) {
            if (m->body.size() != 8) return -1;
            resume = std::min(GetLE64(m->body.data()), std::uint64_t{h.blockCount});  // a copy: packed field
        } else if (!m->body.empty()) {
            return -1;
        }
        if (h.state != QLFILE_STATE_OFFERED) return 0;
        h.accepted = 1;
        h.state = QLFILE_STATE_TRANSFERRING;
        h.lastActivity = static_cast<std::uint32_t>(WallSeconds());
        for (std::uint64_t i = 0; i < resume; ++i) t->blocks[i] = kBlockDone;
        h.blocksDone = resume;
        h.nextBlock = resume;
        t->nextFresh = resume;
        t->window.start(3 * h.window, h.blockSize);
        t->statisticsTick = in_.now();
        h.budget = t->window.window();
        wakeFileWorker();
        if (!h.memoryFile) queueEvent(m->type == MSG_ACCEPT ? QLFILE_EVENT_ACCEPTED : QLFILE_EVENT_RESUMED, h, false);
        Log(LOG_INFO, "File[%s] accepted by[%s] from block[%llu]", h.fileId, r.user.c_str(),
            static_cast<unsigned long long>(resume));
        return 1;
    }
    case MSG_REFUSE:
    case MSG_STOPPED:
    case MSG_ABORT:
        // A transfer that already ended reports it once.
        if (h.state == QLFILE_STATE_STOPPED || h.state == QLFILE_STATE_FAILED || h.state >= QLFILE_STATE_ALL_DONE)
            return 0;
        h.state = m->type == MSG_ABORT ? QLFILE_STATE_FAILED : QLFILE_STATE_STOPPED;
        queueEvent(m->type == MSG_REFUSE ? QLFILE_EVENT_REFUSED
                   : m->type == MSG_STOPPED ? QLFILE_EVENT_STOPPED
                                            : QLFILE_EVENT_ABORTED,
                   h, false);
        return 1;
    case MSG_FINISHED:
        if (!sending || h.state >= QLFILE_STATE_ALL_DONE || h.state == QLFILE_STATE_STOPPED ||
            h.state == QLFILE_STATE_FAILED)
            return 0;
        h.state = QLFILE_STATE_ALL_DONE;
        queueEvent(QLFILE_EVENT_COMPLETED, h, false);
        return 1;
    case MSG_BLOCK:
        return sending ? 0 : onBlock(*t, *m, reply, r);
    case MSG_ACK:
    case MSG_ACK_ALIVE:
        return sending ? onAck(*t, *m) : 0;
    default:
        return -1;
    }
}

int FileService::onOffer(SocketRecord& r, const ParsedMessage& m) {
    FileRecord h{};
    bool oversize = false;
    if (!HeadFromWire(m.body, h, &oversize)) return -1;
    if (r.user != h.sender || m.fileId != h.fileId) return -1;
    // A memory file never becomes a path; a disk file's name may, so it must be a plain name.
    if (oversize || !ConsistentHead(h) || (!h.memoryFile && !SafeDisplayName(h.displayName)) ||
        in_.ownName() != h.receiver) {
        Log(LOG_WARN, "Invalid file offer[%s] from[%s] name[%s]", m.fileId.c_str(), r.user.c_str(), h.displayName);
        h.side = 1;
        h.failureCode = QLFILE_FAIL_INVALID_OFFER;
        queueEvent(QLFILE_EVENT_FAILED, h, true);
        return -1;
    }
    h.side = 1;
    h.state = QLFILE_STATE_OFFERED;
    h.startTime = h.lastActivity = static_cast<std::uint32_t>(WallSeconds());
    if (TransferPtr existing = find(h.fileId)) {
        std::lock_guard l(existing->lock);
        FileRecord& e = existing->head;
        if (e.side != 1 || e.sender != std::string_view(h.sender)) return -1;
        // The sender missed the acceptance: say it again.
        if (e.accepted && e.state == QLFILE_STATE_TRANSFERRING) {
            if (e.firstMissing > 0 && !e.memoryFile) {
                std::uint8_t body[8];
                PutLE64(body, e.firstMissing);
                queueSend(in_, r.user, BuildFileMessage(MSG_ACCEPT_RESUME, h.fileId, body));
            } else {
                queueSend(in_, r.user, BuildFileMessage(MSG_ACCEPT, h.fileId, {}));
            }
        }
        return 1;
    }
    if (h.memoryFile) {
        accept(&h);  // memory files are taken at once; their destination is memory
        return 1;
    }
    {
        std::unique_lock l(tableLock_);
        if (table_.size() >= kFileTableLimit) return 0;
        auto t = std::make_shared<Transfer>();
        t->head = h;
        table_[h.fileId] = t;
    }
    Log(LOG_INFO, "File offer[%s] name[%s] size[%llu] from[%s]", h.fileId, h.displayName,
        static_cast<unsigned long long>(h.fileSize), h.sender);
    queueEvent(QLFILE_EVENT_OFFER, h, true);
    return 1;
}

int FileService::onBlock(Transfer& t, const ParsedMessage& m, Bytes& reply, SocketRecord& r) {
    FileRecord& h = t.head;
    // Blocks that arrive after the last one are still acknowledged (as received), so a sender that
    // missed the finishing message learns from the acknowledgement that everything arrived.
    if (h.state != QLFILE_STATE_TRANSFERRING && h.state != QLFILE_STATE_ALL_DONE && h.state != QLFILE_STATE_CLOSED &&
        h.state != QLFILE_STATE_COMPLETED)
        return 0;
    auto b = ParseBlock(m.body);
    if (!b) return -1;  // a damaged block is not acknowledged; the sender sends it again
    if (b->index >= h.blockCount || b->index >= h.firstMissing + 3ull * h.window) return 0;
    const std::uint64_t expected =
        b->index + 1 == h.blockCount ? h.fileSize - b->index * h.blockSize : std::uint64_t{h.blockSize};
    if (b->data.size() != expected) return -1;
    h.lastActivity = static_cast<std::uint32_t>(WallSeconds());
    const bool fresh = t.blocks[b->index] != kBlockDone;
    // A disk file's last blocks are acknowledged only once the file is in place (runCompletion):
    // the sender counts a file as delivered when every block is acknowledged, and the receiver may
    // still be killed before it has written them. Repeats that come meanwhile go unanswered.
    const bool holding = !h.memoryFile && (h.state == QLFILE_STATE_ALL_DONE || h.state == QLFILE_STATE_CLOSED);
    if (holding && !fresh) return 1;
    if (fresh) {
        if (h.memoryFile) std::memcpy(t.memory.data() + b->index * h.blockSize, b->data.data(), b->data.size());
        else t.unwritten.emplace_back(b->index, std::vector<std::uint8_t>(b->data.begin(), b->data.end()));
        if (t.unwritten.size() == kWriteBatchBlocks) wakeFileWorker();
        t.blocks[b->index] = kBlockDone;
        ++h.blocksDone;
        while (h.firstMissing < h.blockCount && t.blocks[h.firstMissing] == kBlockDone) ++h.firstMissing;
    }
    if (fresh && h.blocksDone == h.blockCount) {
        h.state = QLFILE_STATE_ALL_DONE;
        wakeFileWorker();
        if (!h.memoryFile) return 1;
        // Complete with its last block. Its event is queued before the sender hears that it
        // finished, so a sender's memory files (a gateway's call blocks) are taken in the order it
        // sent them; the file worker's later pass could take two in the table's order.
        h.state = QLFILE_STATE_COMPLETED;
        queueEvent(QLFILE_EVENT_COMPLETED, h, false);
        queueSend(in_, t.peer(), BuildFileMessage(MSG_FINISHED, h.fileId, {}));
    }
    const Bytes ack = AckBody(h.firstMissing, b->index, [&](std::uint64_t i) { return t.blocks[i] == kBlockDone; });
    reply = channelMessage(r, BuildFileMessage(fresh ? MSG_ACK : MSG_ACK_ALIVE, h.fileId, ack));
    return 1;
}

int FileService::onAck(Transfer& t, const ParsedMessage& m) {
    FileRecord& h = t.head;
    if (h.state != QLFILE_STATE_TRANSFERRING) return 0;
    auto a = ParseAck(m.body);
    if (!a) return -1;
    h.lastActivity = static_cast<std::uint32_t>(WallSeconds());
    const std::uint32_t now = in_.now();
    auto mark = [&](std::uint64_t i, bool sampled) {
        if (i >= h.blockCount || t.blocks[i] == kBlockDone) return;
        const std::uint8_t state = t.blocks[i];
        std::int64_t sample = -1;
        if (state == kBlockInFlight || state == kBlockResent) {
            --t.inFlight;
            t.highestAckedOrder = std::max(t.highestAckedOrder, t.sendOrders[i]);
            // Only a block sent once tells the round trip: a resent one's answer may be to either copy.
            if (sampled && state == kBlockInFlight) sample = static_cast<std::int64_t>(platform::tickElapsed(t.sendTimes[i], now));
        }
        t.blocks[i] = kBlockDone;
        ++h.blocksDone;
        t.window.acknowledged(sample);
    };
    const std::uint64_t below = std::min(a->firstMissing, std::uint64_t{h.blockCount});
    for (std::uint64_t i = h.nextBlock; i < below; ++i) mark(i, false);
    if (a->index < h.blockCount) mark(a->index, m.type == MSG_ACK);
    for (std::uint32_t k = 1; k < a->bits && k <= a->index; ++k)
        if (a->received(k)) mark(a->index - k, false);
    while (h.nextBlock < h.blockCount && t.blocks[h.nextBlock] == kBlockDone) ++h.nextBlock;
    // Blocks sent well before one that was acknowledged are taken as lost (a little reordering is
    // allowed for), so they go again at once instead of after the time-out.
    const std::uint32_t slack = std::clamp<std::uint32_t>(t.window.window() / 4, 3, 16);
    while (!t.flights.empty()) {
        const Flight f = t.flights.front();
        const std::uint8_t state = t.blocks[f.index];
        if (state != kBlockInFlight && state != kBlockResent) {
            t.flights.pop_front();
        } else if (t.sendOrders[f.index] != f.order) {
            t.flights.pop_front();
        } else if (f.order + slack < t.highestAckedOrder) {
            t.flights.pop_front();
            t.blocks[f.index] = kBlockLost;
            --t.inFlight;
            t.lost.push_back(f.index);
            t.window.lost(f.order, t.sendCounter, false);
        } else {
            break;
        }
    }
    h.roundTripMs = t.window.roundTripMs();
    h.budget = t.window.window();
    wakeFileWorker();
    return 1;
}

}  // namespace qlterminal::file
