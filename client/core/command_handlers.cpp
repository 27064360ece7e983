/*
 * Holds the fixed dispatch table of accepted commands and a compile-time index from code byte to
 * table row. It also holds the handler table that modules fill. FindDispatch tells the reader
 * where a command goes, and get gives it the handler to run.
 */
#include "client/core/command_handlers.h"

#include <array>

#include "protocol/command_catalogue.h"
#include "protocol/frame.h"

namespace orvane {
namespace {

constexpr HandOver kMain = HandOver::Main;
constexpr HandOver kReader = HandOver::Reader;
constexpr HandOver kPosted = HandOver::Posted;

// Slot sizes are the data lengths (payload length minus the code byte).
constexpr DispatchEntry kDispatch[] = {
    {CMD_LOGIN_RESULT, kMain, 82, 1},
    {CMD_GROUP_LIST, kMain, 68, 2},
    {CMD_USER_LIST, kMain, 259, 3},
    {CMD_STATE, kMain, 259, 4},
    {CMD_NICKNAME, kMain, 259, 4},  // shares the presence slot
    {CMD_KEEPALIVE, kReader, 0, 0},
    {CMD_PEER_ENDPOINTS, kMain, 48, 5},
    {CMD_TYPING, kMain, 81, 6},
    {CMD_CHAT, kMain, kChatSlotSize, 7},
    {CMD_CHAT_RECEIPT, kMain, 20, 8},
    {CMD_CONVERSATION_MEMBERS, kMain, 140, 9},
    {CMD_FILE_OFFER, kMain, 340, 10},
    {CMD_FILE_CANCEL, kMain, 85, 11},
    {CMD_FILE_INTERRUPT, kMain, 89, 12},
    {CMD_FILE_ANSWER, kMain, 126, 13},
    {CMD_FILE_DATA, kReader, 0, 0},
    {CMD_FILE_ACK, kMain, 105, 14},
    {CMD_FILE_BLOCK_MAP, kReader, 0, 0},
    {CMD_FILE_DONE, kMain, 89, 15},
    {CMD_AUDIO_INVITE, kMain, 116, 16},
    {CMD_AUDIO_ANSWER, kMain, 49, 17},
    {CMD_AUDIO_CANCEL, kMain, 8, 18},
    {CMD_AUDIO_DATA, kMain, 1040, 19},
    {CMD_AUDIO_STOP, kMain, 8, 20},
    {CMD_VIDEO_INVITE, kMain, 156, 21},
    {CMD_VIDEO_ANSWER, kMain, 89, 22},
    {CMD_VIDEO_CANCEL, kMain, 8, 23},
    {CMD_VIDEO_STOP, kMain, 8, 24},
    {CMD_VIDEO_FORMAT, kMain, 260, 25},
    {CMD_VIDEO_CODEC, kMain, 260, 26},
    {CMD_VIDEO_DATA, kMain, 1053, 27},
    {CMD_MEDIA_TIMEOUT, kMain, 11, 28},
    {CMD_CONFIG_CHANGED, kPosted, 0, 0},
    {CMD_MEETING_INVITE, kPosted, 0, 0},
    {CMD_LOGIN_CHALLENGE, kReader, 0, 0},
    {CMD_SEARCH_RESULT, kMain, 613, 29},
    // The largest accepted user-details frame fills the receive buffer.
    {CMD_USER_INFO, kMain, kMaxPayloadLength - 1, 30},
};

// Built at compile time: each of the 256 possible code bytes maps to its row in kDispatch, or to
// -1 when the reader does not accept it. A code listed twice would keep its later row.
constexpr auto kIndex = [] {
    std::array<std::int16_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kDispatch); ++i) index[kDispatch[i].code] = static_cast<std::int16_t>(i);
    return index;
}();

}  // namespace

const DispatchEntry* FindDispatch(std::uint8_t code) {
    auto i = kIndex[code];
    // A code byte always falls inside the 256 index entries, so any byte can be looked up without
    // a range check.
    return i < 0 ? nullptr : &kDispatch[i];
}

void CommandHandlers::set(std::uint8_t code, Handler handler) {
    // The handler is wrapped before the lock is taken, which keeps the allocation out of the
    // critical section.
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    handlers_[code] = std::move(shared);
}

std::shared_ptr<const CommandHandlers::Handler> CommandHandlers::get(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    // Returns a shared copy, so a handler that is removed or replaced meanwhile stays alive until
    // the caller has finished running it outside the lock.
    return handlers_[code];
}

}  // namespace orvane
