/*
 * Carries messages over one peer link held in a SocketRecord. Incoming bytes enter through
 * FeedStream, which cuts them into short or long frames. Short frames and whole-message datagrams
 * become queued messages directly. Long-frame fragments enter a sorted reorder queue, where
 * placeholders mark gaps. HandlePack then reassembles complete runs in sequence order, requests
 * resends for placeholders, opens each queued message and passes it to the dispatcher, whose reply
 * leaves through SendFragments. Sent fragments are kept in a bounded history so that resend
 * requests from the peer can be answered.
 */
#include "terminal/transport/socket_record.h"

#include <algorithm>
#include <cstring>

#include "terminal/transport/transport_log.h"

namespace qlterminal {

std::string AddressKey(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

// Copies the identity, state, key and counter fields from `o`. The queues, stream buffers,
// fallback keys and fragment size are not touched.
void SocketRecord::copyLeadingFields(const SocketRecord& o) {
    connectionId = o.connectionId;
    relayFlag = o.relayFlag;
    relayTerminal = o.relayTerminal;
    linkType = o.linkType;
    remoteAddress = o.remoteAddress;
    remotePort = o.remotePort;
    remoteSocketAddress = o.remoteSocketAddress;
    lanAddress = o.lanAddress;
    lanPort = o.lanPort;
    lanFlag = o.lanFlag;
    state = o.state;
    challenge = o.challenge;
    scrambleKey = o.scrambleKey;
    user = o.user;
    password = o.password;
    connectedTick = o.connectedTick;
    hasDelivered = o.hasDelivered;
    lastDeliveredSequence = o.lastDeliveredSequence;
    peerClock = o.peerClock;
    messagesReceived = o.messagesReceived;
    bytesReceived = o.bytesReceived;
    lastReceiveTick = o.lastReceiveTick;
    firstReceiveTick = o.firstReceiveTick;
    resyncTick = o.resyncTick;
    relayActivityTick = o.relayActivityTick;
    sendSequence = o.sendSequence;
    bytesSent = o.bytesSent;
    lastSendTick = o.lastSendTick;
    firstSendTick = o.firstSendTick;
    lastResendRequestTick = o.lastResendRequestTick;
}

namespace {

// 65536 data bytes plus the 50-byte long-frame overhead is the largest frame that parse accepts,
// so the stream buffer is capped at that size.
constexpr std::size_t kStreamLimit = kMaxMessage + longframe::Overhead;  // one largest frame fits
// parse stops once fewer than 12 bytes remain and waits for more input.
constexpr std::size_t kMinFrameBytes = 12;

// ---- sending -------------------------------------------------------------------------------

void sendFrame(SocketRecord& r, Bytes& frame, LinkIo& io, bool keepCopy) {
    // The datagram goes out first; the copy kept afterwards is what answerResendRequest sends
    // again.
    io.sendDatagram(r, frame.data(), frame.size());
    if (!keepCopy) return;
    // History is trimmed first by age and then by count, so it stays under kRecordQueueLimit
    // before the new copy is added. The age test uses an unsigned tick difference, which survives
    // clock wrap-around.
    const std::uint32_t now = io.now();
    while (!r.sendHistory.empty() && now - r.sendHistory.front().tick > kHistoryKeepMs) r.sendHistory.pop_front();
    while (r.sendHistory.size() >= kRecordQueueLimit) r.sendHistory.pop_front();
    r.sendHistory.push_back({now, getBE32(&frame[msg::Sequence]), getBE16(&frame[msg::Index]), frame});
}

// ---- receiving: reorder queue ----------------------------------------------------------------

bool before(const ReorderEntry& a, std::uint32_t seq, std::uint16_t index) {
    // Equal keys count as before, so a new entry lands after an existing one with the same
    // sequence and index. acceptFragment relies on this to find the older copy directly in front
    // of the new one.
    return a.sequence < seq || (a.sequence == seq && a.index <= index);
}

// Inserts in (sequence, index) order walking back from the tail; false when the queue is full.
std::list<ReorderEntry>::iterator insertSorted(SocketRecord& r, ReorderEntry entry, bool& ok) {
    // Fragments mostly arrive in order, so the backward walk usually stops at once. Whole-message
    // placeholders have index 0, so they sort ahead of every fragment of their sequence.
    ok = false;
    if (r.reorderQueue.size() >= kRecordQueueLimit) return r.reorderQueue.end();
    auto it = r.reorderQueue.end();
    while (it != r.reorderQueue.begin()) {
        auto prev = std::prev(it);
        if (before(*prev, entry.sequence, entry.index)) break;
        it = prev;
    }
    ok = true;
    return r.reorderQueue.insert(it, std::move(entry));
}

// A placeholder with index 0 and count 0 stands for a whole unseen message; any other index stands
// for one fragment.
bool addPlaceholder(SocketRecord& r, std::uint32_t seq, std::uint16_t index, std::uint16_t count,
                    std::uint32_t tick) {
    ReorderEntry p;
    p.kind = PACK_MISSING;
    p.sequence = seq;
    p.index = index;
    p.count = count;
    p.tick = tick;
    bool ok;
    insertSorted(r, std::move(p), ok);
    if (!ok) return false;
    if (index)
        Log(LOG_WARN, "Missing pack[%u/%u/%u] from [%s:%u]", index, seq, count, r.remoteAddress.c_str(),
            r.remotePort);
    else
        Log(LOG_WARN, "Missing pack[%u] from [%s:%u]", seq, r.remoteAddress.c_str(), r.remotePort);
    return true;
}

// Placeholders for the fragments `from`..`to` of a message; false once an insert was refused.
bool addFragmentPlaceholders(SocketRecord& r, std::uint32_t seq, unsigned from, unsigned to, std::uint16_t count,
                             std::uint32_t tick, unsigned except = 0) {
    // The range is inclusive and empty when `from` > `to`. `except` skips the fragment that just
    // arrived; its default of 0 never matches, because indices start at 1.
    for (unsigned i = from; i <= to; ++i) {
        if (i == except) continue;
        if (!addPlaceholder(r, seq, static_cast<std::uint16_t>(i), count, tick)) return false;
    }
    return true;
}

bool addMessagePlaceholders(SocketRecord& r, std::uint32_t from, std::uint32_t to, std::uint32_t tick) {
    // The `s >= from` test ends the loop if ++s wraps past the largest sequence. Example: the
    // range 5..7 adds whole-message placeholders 5, 6 and 7.
    for (std::uint32_t s = from; s <= to && s >= from; ++s)
        if (!addPlaceholder(r, s, 0, 0, tick)) return false;
    return true;
}

bool withinWindow(const SocketRecord& r, std::uint32_t seq) {
    const std::uint32_t base = r.hasDelivered ? r.lastDeliveredSequence : 0;
    // The difference is unsigned, so a sequence behind the base wraps to a huge value and fails.
    // Example: base 100 and sequence 105 give 5, which is inside the window.
    return seq - base < kHalfQueue;
}

void acceptFragment(SocketRecord& r, const std::uint8_t* f, std::size_t size, LinkIo& io) {
    const std::uint32_t now = io.now();
    ReorderEntry e;
    e.kind = PACK_DATA;
    e.sequence = getBE32(f + msg::Sequence);
    e.count = getBE16(f + msg::Count);
    e.index = getBE16(f + msg::Index);
    e.tick = now;
    e.frame.assign(f, f + size);
    // The tick fields of the stored copy are overwritten with the local arrival time.
    putBE32(&e.frame[msg::Tick1], now);
    putBE32(&e.frame[msg::Tick2], now);

    // A fragment of an already delivered message is a duplicate on every link; index 0 or beyond
    // the count cannot be placed.
    const bool stale = r.hasDelivered && e.sequence <= r.lastDeliveredSequence;
    if (stale || e.index == 0 || e.index > e.count) {
        Log(LOG_INFO, "Ignore pack[%u/%u/%u] from [%s:%u]", e.index, e.sequence, e.count, r.remoteAddress.c_str(),
            r.remotePort);
        return;
    }
    const std::uint32_t seq = e.sequence;
    const std::uint16_t index = e.index, count = e.count;
    bool ok;
    auto it = insertSorted(r, std::move(e), ok);
    if (!ok) return;
    // Placeholders are made only on a connected service-host link. On other links fragments are
    // stored and reassembled once all of them are present.
    const bool gapDetection = r.serviceHostLink() && r.state == LinkState::Connected;

    if (it != r.reorderQueue.begin()) {
        auto prev = std::prev(it);
        // Because of the ordering in `before`, a same-sequence entry directly in front is either
        // an older copy of this fragment or the whole-message placeholder. Either one is replaced
        // by the new fragment.
        if (prev->sequence == seq && (prev->index == index || prev->index == 0)) {
            const bool wholePlaceholder = prev->index == 0;
            r.reorderQueue.erase(prev);
            // Replacing a whole-message placeholder reveals the fragment count, so fragments
            // 1..count other than this one get their own placeholders.
            if (wholePlaceholder && gapDetection && count > 1)
                addFragmentPlaceholders(r, seq, 1, count, count, now, index);
            Log(LOG_INFO, "Got resend pack[%u/%u/%u] from [%s:%u]", index, seq, count, r.remoteAddress.c_str(),
                r.remotePort);
            return;
        }
    }
    if (!gapDetection) return;

    // Gaps before the new fragment.
    const ReorderEntry* prev = it != r.reorderQueue.begin() ? &*std::prev(it) : nullptr;
    // A partly seen earlier message in front is missing its later fragments. Example: fragment 2
    // of 3 of message 9 ahead of fragment 1 of message 10 adds a placeholder for 9/3.
    if (prev && prev->sequence != seq && prev->index != 0 && prev->kind != PACK_CONSUMED) {
        if (!addFragmentPlaceholders(r, prev->sequence, prev->index + 1u, prev->count, prev->count, now)) return;
    }
    // With no entry in front, the last delivered sequence is the reference. Example: last
    // delivered 7 and new sequence 10 add whole-message placeholders 8 and 9.
    bool prevKnown = prev != nullptr || r.hasDelivered;
    std::uint32_t prevSeq = prev ? prev->sequence : r.lastDeliveredSequence;
    if (prevKnown && seq != prevSeq && seq != prevSeq + 1 && seq > prevSeq && withinWindow(r, seq)) {
        if (!addMessagePlaceholders(r, prevSeq + 1, seq - 1, now)) return;
    }
    // Fragments of this message between the one held in front (or fragment 1) and this index are
    // missing. Example: holding fragment 1 and receiving fragment 4 adds placeholders 2 and 3.
    const unsigned firstIndex = (prev && prev->sequence == seq) ? prev->index + 1u : 1u;
    if (index > 1 && !addFragmentPlaceholders(r, seq, firstIndex, index - 1u, count, now)) return;

    // Gaps after it.
    auto next = std::next(it);
    // A following fragment of the same message bounds the gap; if its index is just one above, the
    // range is empty.
    if (next != r.reorderQueue.end() && next->sequence == seq) {
        addFragmentPlaceholders(r, seq, index + 1u, next->index > 0 ? next->index - 1u : 0u, count, now);
    } else {
        // With no later fragment of this message, every remaining fragment up to its count is
        // missing, and so is every whole message up to the next held sequence.
        const bool hasNext = next != r.reorderQueue.end();
        const std::uint32_t nextSeq = hasNext ? next->sequence : 0;
        if (!addFragmentPlaceholders(r, seq, index + 1u, count, count, now)) return;
        if (hasNext && nextSeq != seq + 1 && nextSeq > seq && withinWindow(r, nextSeq))
            addMessagePlaceholders(r, seq + 1, nextSeq - 1, now);
    }
}

void answerResendRequest(SocketRecord& r, const std::uint8_t* f, LinkIo& io) {
    // Index 0 asks for every kept fragment of the sequence. The walk goes newest first and stops
    // at the first mismatch after a match, because the fragments of one message were recorded one
    // after another. On relay links matches are found but nothing is sent.
    r.lastResendRequestTick = io.now();
    const std::uint32_t seq = getBE32(f + msg::Sequence);
    const std::uint16_t index = getBE16(f + msg::Index);
    bool matched = false;
    for (auto it = r.sendHistory.rbegin(); it != r.sendHistory.rend(); ++it) {
        const bool match = it->sequence == seq && (index == 0 || it->index == index);
        if (!match) {
            if (matched) break;
            continue;
        }
        matched = true;
        if (r.relayFlag) continue;
        io.sendDatagram(r, it->frame.data(), it->frame.size());
        Log(LOG_INFO, "Resend Pack[%u/%u/%u] from [%s:%u]", it->index, seq, getBE16(&it->frame[msg::Count]),
            r.remoteAddress.c_str(), r.remotePort);
    }
}

// A message built from a short frame, already unscrambled.
QueuedMessage messageFromShortFrame(const SocketRecord& r, const std::uint8_t* f, std::size_t L, LinkIo& io) {
    const std::uint32_t now = io.now();
    const std::uint16_t word = getBE16(f + shortframe::Command);
    // A set ChannelBit turns the word into a channel number. The message becomes
    // COMMAND_DATA_CHANNEL, and its payload gets an 8-byte prefix holding the channel and the data
    // length. Example: word 0x8003 with 100 data bytes gives channel 3, payload 108 and a 164-byte
    // message.
    const bool channel = word & shortframe::ChannelBit;
    const std::size_t payload = channel ? L + 8 : L;
    QueuedMessage q;
    q.opened = true;
    Bytes& m = q.message;
    m.assign(payload + msg::Overhead, 0);
    putBE16(&m[msg::Magic], PACK_MAGIC);
    std::memcpy(&m[msg::ConnectionId], r.connectionId.data(), std::min<std::size_t>(r.connectionId.size(), 16));
    std::memcpy(&m[msg::Sequence], f + shortframe::Sequence, 4);
    putBE16(&m[msg::Count], 1);
    putBE16(&m[msg::Index], 1);
    putBE32(&m[msg::Tick1], now);
    putBE32(&m[msg::Tick2], now);
    // The length field counts from the command word to the trailer, 2 + 4 + payload bytes.
    // Checksum, salt and clock stay zero, because an opened message is never checked.
    putBE32(&m[msg::Length], static_cast<std::uint32_t>(payload + 6));
    putBE16(&m[msg::Command], channel ? std::uint16_t{COMMAND_DATA_CHANNEL} : static_cast<std::uint16_t>(word & 0x7FFF));
    putBE32(&m[msg::PayloadLength], static_cast<std::uint32_t>(payload));
    std::uint8_t* out = &m[msg::Payload];
    if (channel) {
        putBE32(out, word & 0x7FFF);
        putBE32(out + 4, static_cast<std::uint32_t>(L));
        out += 8;
    }
    // Bytes that `io` has already unscrambled are used when present; otherwise they are copied and
    // unscrambled here with the record's key.
    if (const std::uint8_t* plain = L ? io.unscrambled(f + shortframe::Data, L, r.scrambleKey) : nullptr) {
        std::memcpy(out, plain, L);
    } else if (L) {
        std::memcpy(out, f + shortframe::Data, L);
        Unscramble(out, L, r.scrambleKey.data());
    }
    putBE16(&m[msg::Payload + payload], PACK_TRAILER);
    return q;
}

void queueMessage(SocketRecord& r, QueuedMessage q) {
    // When the message queue is full, the message is dropped without notice.
    if (r.messageQueue.size() >= kRecordQueueLimit) return;
    r.messageQueue.push_back(std::move(q));
}

void handleFrame(SocketRecord& r, const std::uint8_t* f, std::size_t size, bool wholeMessage, LinkIo& io) {
    // Byte 2 is zero in a short frame; in a long frame it holds the first character of the
    // connection id.
    if (f[2] == 0) {
        queueMessage(r, messageFromShortFrame(r, f, size - shortframe::Overhead, io));
        return;
    }
    // In whole-message mode each frame is a complete scrambled message, and it is checked later by
    // OpenMessage.
    if (wholeMessage) {
        queueMessage(r, QueuedMessage{Bytes(f, f + size), false});
        return;
    }
    // A frame with a bad checksum, or of a kind other than resend request or data, is dropped.
    if (!LongFrameChecksumOk(f, size)) return;
    if (f[msg::Kind] == PACK_RESEND_REQUEST) answerResendRequest(r, f, io);
    else if (f[msg::Kind] == PACK_DATA) acceptFragment(r, f, size, io);
}

std::size_t findMagic(const Bytes& b, std::size_t from) {
    for (std::size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0x9F && b[i + 1] == 0x9E) return i;
    return b.empty() ? 0 : b.size() - 1;  // keep the last byte: it may start a magic
}

void parse(SocketRecord& r, bool wholeMessage, LinkIo& io) {
    std::size_t pos = 0;
    Bytes& b = r.stream;
    while (b.size() - pos >= kMinFrameBytes) {
        const std::uint8_t* p = b.data() + pos;
        const std::size_t avail = b.size() - pos;
        bool bad = getBE16(p) != PACK_MAGIC;
        std::size_t frameSize = 0;
        if (!bad) {
            if (p[2] == 0) {
                // A short frame's size is its length field plus 13. Example: length 20 gives 33
                // bytes, with the trailer at offset 31.
                frameSize = std::size_t{getBE16(p + shortframe::Length)} + shortframe::Overhead;
            } else if (avail < longframe::Header) {
                frameSize = longframe::Header + 2;  // length not readable yet
            } else {
                const std::uint32_t L = getBE32(p + msg::Length);
                // A length over 65536 cannot belong to a frame, so the magic is treated as a false
                // match.
                if (L > longframe::MaxData) bad = true;
                else frameSize = std::size_t{L} + longframe::Overhead;
            }
        }
        if (!bad && avail < frameSize) {
            const std::uint32_t now = io.now();
            // The wait clock starts at the first incomplete attempt. Because 0 means unset, a
            // reading of 0 is stored as 1. If the rest has not arrived after kResyncAfterMs, the
            // frame counts as bad and is skipped.
            if (r.resyncTick == 0) r.resyncTick = now ? now : 1;
            if (now - r.resyncTick < kResyncAfterMs) break;  // wait for the rest
            bad = true;
        }
        if (!bad && getBE16(p + frameSize - 2) != PACK_TRAILER) bad = true;
        if (bad) {
            Log(LOG_ERRO, "Relocate frame header[%s:%u][%s].", r.remoteAddress.c_str(), r.remotePort, r.user.c_str());
            // Scanning resumes at the next magic after this position, and the bytes in between are
            // dropped.
            std::size_t next = findMagic(b, pos + 1);
            pos = next;
            r.resyncTick = 0;
            continue;
        }
        r.resyncTick = 0;
        handleFrame(r, p, frameSize, wholeMessage, io);
        pos += frameSize;
    }
    if (pos) b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace

void FeedStream(SocketRecord& r, const std::uint8_t* data, std::size_t size, bool wholeMessage, LinkIo& io) {
    r.held.insert(r.held.end(), data, data + size);
    while (!r.held.empty()) {
        // Only as many held bytes as fit under kStreamLimit are moved, and the rest waits in
        // `held` for the next round.
        const std::size_t room = kStreamLimit - std::min(kStreamLimit, r.stream.size());
        const std::size_t take = std::min(room, r.held.size());
        if (take == 0) {
            // A full buffer that does not parse: give it up rather than stall the record.
            r.stream.clear();
            continue;
        }
        r.stream.insert(r.stream.end(), r.held.begin(), r.held.begin() + static_cast<std::ptrdiff_t>(take));
        r.held.erase(r.held.begin(), r.held.begin() + static_cast<std::ptrdiff_t>(take));
        parse(r, wholeMessage, io);
    }
    // Once more than 1024 bytes are unused, the buffer is copied to one with matching capacity of
    // at least 1024, so a single large burst does not pin memory.
    if (r.stream.capacity() > 1024 && r.stream.capacity() - r.stream.size() > 1024) {
        Bytes shrunk(r.stream);
        shrunk.reserve(std::max<std::size_t>(1024, r.stream.size()));
        r.stream.swap(shrunk);
    }
}

namespace {

// Reassembles the run [first, last) of one sequence when complete.
bool complete(std::list<ReorderEntry>::iterator first, std::list<ReorderEntry>::iterator last) {
    // A run is complete only when it is exactly data fragments 1..count, all with the same count.
    // Example: count 3 with indices 1, 2 and 3 leaves expect at 4, and 4 - 1 == 3.
    const std::uint16_t count = first->count;
    unsigned expect = 1;
    for (auto it = first; it != last; ++it, ++expect)
        if (it->kind != PACK_DATA || it->index != expect || it->count != count) return false;
    return expect - 1 == count;
}

Bytes reassemble(std::list<ReorderEntry>::iterator first, std::list<ReorderEntry>::iterator last) {
    // Fragment 1 supplies the first 36 bytes, the header up to the length field. Each fragment
    // then adds its data from offset 48 (frame size less 50), and the trailer closes the message.
    // Example: a 200-byte message carries 162 data bytes; at fragment size 100 that is two frames,
    // rebuilt to 36 + 162 + 2 bytes.
    Bytes m(first->frame.begin(), first->frame.begin() + 36);
    for (auto it = first; it != last; ++it) {
        const std::size_t L = it->frame.size() - longframe::Overhead;
        if (m.size() + L + 2 > kMaxMessage + longframe::Overhead) break;
        m.insert(m.end(), it->frame.begin() + longframe::Header, it->frame.begin() + longframe::Header + L);
        it->kind = PACK_CONSUMED;
    }
    m.push_back(0xF9);
    m.push_back(0xE9);
    return m;
}

void deliverReordered(SocketRecord& r, LinkIo& io) {
    auto& q = r.reorderQueue;
    const std::uint32_t now = io.now();
    // Gaps may be skipped on any link other than the service-host link, after the oldest entry has
    // waited kSkipGapsAfterMs, or once the queue is half full.
    const bool skipAllowed = !r.serviceHostLink() || (!q.empty() && now - q.front().tick >= kSkipGapsAfterMs) ||
                             q.size() >= kHalfQueue;
    // nextInTurn lets a run delivered or skipped in this pass admit the run after it, because
    // lastDeliveredSequence only moves in HandlePack.
    std::uint32_t nextInTurn = r.lastDeliveredSequence + 1;
    auto it = q.begin();
    while (it != q.end()) {
        auto last = it;
        while (last != q.end() && last->sequence == it->sequence) ++last;
        // On the service-host link a message is only taken in turn: a sequence that was never seen
        // (no placeholder revealed it) holds the later ones back like a gap does.
        const bool inTurn = !r.serviceHostLink() || !r.hasDelivered || it->sequence == r.lastDeliveredSequence + 1 ||
                            it->sequence == nextInTurn;
        if (inTurn && complete(it, last)) {
            nextInTurn = it->sequence + 1;
            queueMessage(r, QueuedMessage{reassemble(it, last), false});
        } else if (skipAllowed && last != q.end()) {
            for (auto e = it; e != last; ++e) e->kind = PACK_CONSUMED;
            nextInTurn = last->sequence;
        } else {
            break;
        }
        it = last;
    }
    // Purge old, delivered and consumed entries.
    for (auto e = q.begin(); e != q.end();) {
        // Entries older than kPurgeAfterMs are dropped even while still missing, which also ends
        // their resend requests.
        const bool old = now - e->tick > kPurgeAfterMs;
        const bool delivered = r.hasDelivered && e->sequence <= r.lastDeliveredSequence;
        if (old || delivered || e->kind == PACK_CONSUMED) e = q.erase(e);
        else ++e;
    }
    if (!r.serviceHostLink() || r.relayFlag) return;
    int sent = 0;
    for (auto& e : q) {
        // At most kResendRequestsPerPass requests go out per call, and a placeholder is asked for
        // again only after kResendRequestEveryMs.
        if (e.kind != PACK_MISSING || sent >= kResendRequestsPerPass) continue;
        if (e.lastRequest != 0 && now - e.lastRequest < kResendRequestEveryMs) continue;
        // A request is a bare 50-byte long frame with length 0 and the trailer at 48. Tick 1 holds
        // when the gap was found; tick 2 holds the previous request time, or 0 on the first
        // request.
        Bytes req(longframe::Overhead, 0);
        putBE16(&req[0], PACK_MAGIC);
        std::memcpy(&req[msg::ConnectionId], r.connectionId.data(), std::min<std::size_t>(r.connectionId.size(), 16));
        req[msg::Kind] = PACK_RESEND_REQUEST;
        putBE32(&req[msg::Sequence], e.sequence);
        putBE16(&req[msg::Count], e.count);
        putBE16(&req[msg::Index], e.index);
        putBE32(&req[msg::Tick1], e.tick);
        putBE32(&req[msg::Tick2], e.lastRequest);
        putBE16(&req[longframe::Header], PACK_TRAILER);
        SealLongFrame(req.data(), req.size());
        io.sendDatagram(r, req.data(), req.size());
        // Zero means never requested, so a clock reading of 0 is stored as 1.
        e.lastRequest = now ? now : 1;
        ++sent;
    }
}

bool openQueued(SocketRecord& r, QueuedMessage& q) {
    if (q.opened) return true;
    // OpenMessage changes the bytes even when it fails, so the received form is restored from this
    // copy before each fallback key is tried.
    Bytes copy = q.message;
    if (OpenMessage(q.message.data(), q.message.size(), r.scrambleKey.data())) return true;
    for (const Key16& k : r.fallbackKeys) {
        q.message = copy;
        if (OpenMessage(q.message.data(), q.message.size(), k.data())) return true;
    }
    return false;
}

}  // namespace

int HandlePack(SocketRecord& r, LinkIo& io, const Dispatcher& dispatch) {
    // Reassembly runs first, so completed long-frame messages join the queue before dispatch.
    deliverReordered(r, io);
    int handled = 0;
    while (!r.messageQueue.empty()) {
        QueuedMessage q = std::move(r.messageQueue.front());
        r.messageQueue.pop_front();
        // A message that no key opens, or that the dispatcher rejects, is dropped without touching
        // the counters or the delivered mark.
        if (!openQueued(r, q)) continue;
        Bytes reply;
        const int rt = dispatch(r, q.message.data(), q.message.size(), reply);
        if (rt < 0) {
            Log(LOG_ERRO, "NVX_UDP_HandlePack:Error pack[%s:%d].", r.remoteAddress.c_str(), r.remotePort);
            continue;
        }
        const std::uint32_t now = io.now();
        r.lastReceiveTick = now;
        if (r.firstReceiveTick == 0) r.firstReceiveTick = now;
        const std::uint32_t seq = MessageSequence(q.message.data());
        // Short frames arrive unordered; never move the delivered mark backwards.
        if (!r.hasDelivered || seq > r.lastDeliveredSequence) r.lastDeliveredSequence = seq;
        r.hasDelivered = true;
        r.peerClock = MessageClock(q.message.data());
        r.messagesReceived++;
        // Length + 48 is the message size less its trailer. Example: a 100-byte payload has length
        // 106, so 154 of its 156 bytes are counted.
        r.bytesReceived += getBE32(&q.message[msg::Length]) + 48;
        if (!reply.empty()) SendFragments(r, reply, true, io);
        ++handled;
    }
    return handled;
}

std::size_t SendFragments(SocketRecord& r, Bytes& message, bool reliable, LinkIo& io) {
    // A buffer shorter than a message with an empty payload is not sent, and 0 is returned.
    if (message.size() < msg::Overhead) return 0;
    // The caller's buffer is changed, since the connection id is written into it.
    SetConnectionId(message.data(), r.connectionId);
    if (r.relayFlag) {
        // On relay links the whole message goes to `io`, and counters and history are skipped.
        io.queueRelay(r, message);
        return message.size();
    }
    const std::uint32_t now = io.now();
    r.lastSendTick = now;
    if (r.firstSendTick == 0) r.firstSendTick = now;
    r.bytesSent += static_cast<std::uint32_t>(message.size());
    std::size_t S = kUnreliableFragmentSize;
    // Reliable sends on other links use the record's fragment size, but never less than the
    // default.
    if (reliable) S = r.serviceHostLink() ? kDefaultFragmentSize : std::max(r.fragmentSize, kDefaultFragmentSize);
    // Copies are kept only on the service-host link, so only there can a resend request be
    // answered.
    for (Bytes& f : BuildLongFrames(message, S, now)) sendFrame(r, f, io, r.serviceHostLink());
    return message.size();
}

void SendFramesUnrecorded(SocketRecord& r, Bytes& message, std::size_t fragmentSize, LinkIo& io) {
    // Unlike SendFragments, this does no size check, has no relay branch, and records no counters
    // or history, so these frames cannot be sent again on request.
    SetConnectionId(message.data(), r.connectionId);
    for (Bytes& f : BuildLongFrames(message, fragmentSize, io.now())) sendFrame(r, f, io, false);
}

}  // namespace qlterminal
