#pragma once
// Which relayed commands a logged-in user may send to whom, for the commands whose records name no
// sender. A file answer, block, acknowledgement or cancel is handed on only inside a transfer the
// server has seen offered between the two users; a video format or compressor description only
// between two users in a video conversation the server has seen invited; a member addition only
// from a member of the conversation to another member. The offers and invitations themselves name
// their sender, which the hub checks against the session.
//
// Not thread-safe: the hub calls it under its lock.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>

namespace lumafon::server {

class RelayTies {
public:
    // Open transfers and video conversations kept per user; the oldest is forgotten past it.
    static constexpr std::size_t kMaxPerUser = 256;

    // True when `sender` may hand this payload (code byte first, length already checked) on to
    // `receiver`. Commands with a sender field are not judged here and always pass.
    bool allows(std::int32_t sender, std::int32_t receiver, std::span<const std::uint8_t> payload) const;
    // Notes what a relayed payload opens or ends.
    void relayed(std::int32_t sender, std::int32_t receiver, std::span<const std::uint8_t> payload);
    // Forgets everything a user took part in (he went offline).
    void forget(std::int32_t user);

private:
    using Transfer = std::tuple<std::int32_t, std::int32_t, std::string>;  // file sender, receiver, id
    using Pair = std::pair<std::int32_t, std::int32_t>;                    // smaller id first

    static Pair pairOf(std::int32_t a, std::int32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }
    void openTransfer(const Transfer& t);
    void endTransfer(const Transfer& t);
    void openVideo(const Pair& p);
    void endVideo(const Pair& p);

    std::set<Transfer> transfers_;
    std::map<std::int32_t, std::deque<Transfer>> transfersBySender_;
    std::set<Pair> videos_;
    std::map<std::int32_t, std::deque<Pair>> videosByUser_;
};

// A transfer id as records carry it (text[80] at a payload offset), trimmed and in lower case.
std::string TransferIdAt(std::span<const std::uint8_t> payload, std::size_t at);

}  // namespace lumafon::server
