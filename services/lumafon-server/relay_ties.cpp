/*
 * Tracks what relayed payloads have opened and checks the payloads that name no sender against it.
 * relayed() records a transfer when a file offer passes and a video pair when an invitation
 * passes, and drops them on refusal, cancel, done, video cancel or stop. allows() then looks
 * answers, blocks, acknowledgements, cancels and video descriptions up in those sets, and judges
 * member additions only from the participants blocks inside the payload. Each set has per-user
 * deques in arrival order, so at most kMaxPerUser entries are kept per user and the oldest goes
 * first; forget() clears a user from both sets and their deques.
 */
#include "services/lumafon-server/relay_ties.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "protocol/command_catalogue.h"
#include "protocol/relay_fields.h"

namespace lumafon::server {

using namespace orvane;

namespace {

// Payload offsets (code byte at 0) of the fields judged here.
constexpr std::size_t kOfferIdAt = 42;          // CMD_FILE_OFFER: receiver 1, sender 5
constexpr std::size_t kAnswerAcceptedAt = 5;    // CMD_FILE_ANSWER: file sender 1, flag 5, id 6
constexpr std::size_t kAnswerIdAt = 6;
constexpr std::size_t kPeerIdAt = 5;            // CMD_FILE_DATA, CMD_FILE_ACK, CMD_FILE_CANCEL
constexpr std::size_t kDoneIdAt = 9;            // CMD_FILE_DONE: file sender 1, receiver 5, id 9
// Most id bytes read; a larger length byte is clamped to this.
constexpr std::size_t kIdWidth = 80;
constexpr std::uint16_t kAddedAt = 4;           // CMD_CONVERSATION_MEMBERS data offsets
constexpr std::uint16_t kBeforeAt = 72;
constexpr std::int32_t kMaxParticipants = 16;

// Any id that PayloadId cannot give is read as 0.
std::int32_t idAt(std::span<const std::uint8_t> payload, std::uint16_t dataOffset) {
    return PayloadId(payload, dataOffset).value_or(0);
}

// The ids of a participants block (count, then 16 ids) at a data offset; empty when malformed.
std::vector<std::int32_t> participantsAt(std::span<const std::uint8_t> payload, std::uint16_t dataOffset) {
    // A count below 1 or above 16 makes the whole block empty, whatever ids follow.
    const std::int32_t count = idAt(payload, dataOffset);
    if (count < 1 || count > kMaxParticipants) return {};
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < count; ++i)
        ids.push_back(idAt(payload, static_cast<std::uint16_t>(dataOffset + 4 + 4 * i)));
    return ids;
}

// The added block only has to be well formed; its ids are not compared with anything. Sender and
// receiver must both appear in the members-before block and differ, so an empty or malformed
// before block refuses.
bool memberAddition(std::int32_t sender, std::int32_t receiver, std::span<const std::uint8_t> payload) {
    if (participantsAt(payload, kAddedAt).empty()) return false;
    const auto before = participantsAt(payload, kBeforeAt);
    auto has = [&](std::int32_t id) { return std::find(before.begin(), before.end(), id) != before.end(); };
    return sender != receiver && has(sender) && has(receiver);
}

}  // namespace

// The byte at `at` is the id's length and the text follows it.
std::string TransferIdAt(std::span<const std::uint8_t> payload, std::size_t at) {
    if (payload.size() <= at) return {};
    // Clamped to kIdWidth and to the bytes left: with a 50-byte payload, at 42 and a length byte
    // of 20, this gives min(20, 80, 7) = 7, so bytes 43 to 49 are copied.
    const std::size_t length = std::min<std::size_t>({payload[at], kIdWidth, payload.size() - at - 1});
    std::string id(payload.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   payload.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
    // An empty or whitespace-only id becomes empty, which openTransfer never records, so such a
    // transfer never allows anything.
    const auto b = id.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    id = id.substr(b, id.find_last_not_of(" \t\r\n") - b + 1);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

bool RelayTies::allows(std::int32_t sender, std::int32_t receiver, std::span<const std::uint8_t> payload) const {
    // payload[0] is read unchecked; the caller guarantees a non-empty payload.
    switch (payload[0]) {
        case CMD_FILE_ANSWER:  // the file's receiver answers its sender
            // The key is (file sender, file receiver, id), and an answer travels back to the
            // file's sender, so the relay's receiver comes first here.
            return transfers_.count({receiver, sender, TransferIdAt(payload, kAnswerIdAt)}) > 0;
        case CMD_FILE_ACK:     // the file's receiver acknowledges to its sender
            return transfers_.count({receiver, sender, TransferIdAt(payload, kPeerIdAt)}) > 0;
        case CMD_FILE_DATA:    // the file's sender to its receiver
        case CMD_FILE_CANCEL:
            return transfers_.count({sender, receiver, TransferIdAt(payload, kPeerIdAt)}) > 0;
        case CMD_VIDEO_FORMAT:
        case CMD_VIDEO_CODEC:
            // pairOf orders the two ids, so either side of the video conversation may send.
            return videos_.count(pairOf(sender, receiver)) > 0;
        case CMD_CONVERSATION_MEMBERS:
            return memberAddition(sender, receiver, payload);
        default:
            return true;
    }
}

// Called after a payload has been handed on; codes not listed here change nothing.
void RelayTies::relayed(std::int32_t sender, std::int32_t receiver, std::span<const std::uint8_t> payload) {
    switch (payload[0]) {
        case CMD_FILE_OFFER:
            openTransfer({sender, receiver, TransferIdAt(payload, kOfferIdAt)});
            return;
        case CMD_FILE_ANSWER:
            // A refusal ends the transfer; the flag is 0 (or '0' from a peer that writes text flags).
            if (payload.size() > kAnswerAcceptedAt && (payload[kAnswerAcceptedAt] == 0 || payload[kAnswerAcceptedAt] == '0'))
                endTransfer({receiver, sender, TransferIdAt(payload, kAnswerIdAt)});
            return;
        case CMD_FILE_CANCEL:
            endTransfer({sender, receiver, TransferIdAt(payload, kPeerIdAt)});
            return;
        // A done travels from the file's receiver to its sender, hence the reversed key.
        case CMD_FILE_DONE:
            endTransfer({receiver, sender, TransferIdAt(payload, kDoneIdAt)});
            return;
        case CMD_VIDEO_INVITE:
            openVideo(pairOf(sender, receiver));
            return;
        case CMD_VIDEO_CANCEL:
        case CMD_VIDEO_STOP:
            endVideo(pairOf(sender, receiver));
            return;
        default:
            return;
    }
}

// An empty id or a transfer already open is ignored, so the deque never holds duplicates. When a
// sender's 257th transfer arrives, his oldest is dropped from both the deque and transfers_.
void RelayTies::openTransfer(const Transfer& t) {
    if (std::get<2>(t).empty() || !transfers_.insert(t).second) return;
    auto& order = transfersBySender_[std::get<0>(t)];
    order.push_back(t);
    if (order.size() > kMaxPerUser) {
        transfers_.erase(order.front());
        order.pop_front();
    }
}

// Nothing happens unless the transfer was open; the deque removal is a linear scan.
void RelayTies::endTransfer(const Transfer& t) {
    if (!transfers_.erase(t)) return;
    auto& order = transfersBySender_[std::get<0>(t)];
    order.erase(std::remove(order.begin(), order.end(), t), order.end());
}

// The pair is queued for both users and each user's deque is capped on its own, so either user's
// overflow can end the oldest pair in videos_.
void RelayTies::openVideo(const Pair& p) {
    if (!videos_.insert(p).second) return;
    for (auto user : {p.first, p.second}) {
        auto& order = videosByUser_[user];
        order.push_back(p);
        if (order.size() > kMaxPerUser) {
            videos_.erase(order.front());
            order.pop_front();
        }
    }
}

void RelayTies::endVideo(const Pair& p) {
    if (!videos_.erase(p)) return;
    for (auto user : {p.first, p.second}) {
        auto& order = videosByUser_[user];
        order.erase(std::remove(order.begin(), order.end(), p), order.end());
    }
}

// Transfers are removed whether the user was file sender or receiver, and each removed one is also
// taken out of its file sender's deque.
void RelayTies::forget(std::int32_t user) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (std::get<0>(*it) == user || std::get<1>(*it) == user) {
            auto& order = transfersBySender_[std::get<0>(*it)];
            order.erase(std::remove(order.begin(), order.end(), *it), order.end());
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
    // Only after the loop, which may have used this deque through the reference above.
    transfersBySender_.erase(user);
    for (auto it = videos_.begin(); it != videos_.end();) {
        if (it->first == user || it->second == user) {
            const auto other = it->first == user ? it->second : it->first;
            // The other user's deque is cleaned here; the user's own deque goes whole below.
            auto& order = videosByUser_[other];
            order.erase(std::remove(order.begin(), order.end(), *it), order.end());
            it = videos_.erase(it);
        } else {
            ++it;
        }
    }
    videosByUser_.erase(user);
}

}  // namespace lumafon::server
