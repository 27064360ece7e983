#include "client/core/reader_thread.h"

#include <algorithm>
#include <cstring>

#include "protocol/command_catalogue.h"

namespace orvane {

TClientHandleThread::TClientHandleThread(ReaderContext context)
    : ctx_(context), frame_(kFrameBufferSize), payload_(kFrameBufferSize) {
    // One preallocated slot per slot group, so the reader path allocates nothing.
    for (std::uint16_t code = 0; code < 256; ++code) {
        const DispatchEntry* e = FindDispatch(static_cast<std::uint8_t>(code));
        if (!e || e->where != HandOver::Main) continue;
        if (slots_.size() <= e->slotGroup) slots_.resize(e->slotGroup + 1u);
        auto& slot = slots_[e->slotGroup];
        slot.reserve(std::max(slot.capacity(), e->slotSize));
    }
}

TClientHandleThread::~TClientHandleThread() {
    if (thread_.joinable()) {
        stopRequest_ = true;
        ctx_.link.disconnect();
        pauseWake_.notify_all();
        thread_.join();
    }
}

void TClientHandleThread::start() {
    state_ = State::Reading;
    thread_ = std::thread([this] { run(); });
}

void TClientHandleThread::stop() {
    stopRequest_ = true;
    ctx_.link.disconnect();
    pauseWake_.notify_all();
    while (!stopped_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ctx_.loop.isMainThread()) ctx_.loop.pump();
        stopRequest_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

void TClientHandleThread::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(pauseMutex_);
    pauseWake_.wait_for(lock, duration, [this] { return stopRequest_.load(); });
}

void TClientHandleThread::run() {
    while (!stopRequest_) {
        if (!ctx_.link.connected()) break;
        std::size_t frameSize = 0;
        if (!readFrame(frameSize)) {
            // A link that is down ends the loop at once; only a failed read on a live link waits.
            if (ctx_.link.connected()) pause(kReadErrorPause);
            continue;
        }
        if (!CheckFrame(frame_.data(), static_cast<std::int64_t>(frameSize))) continue;
        std::size_t length = frameSize - kFrameOverhead;
        std::memcpy(payload_.data(), frame_.data() + kFrameHeaderSize, length);
        try {
            dispatch(payload_.data(), length);
        } catch (...) {
            state_ = State::Reading;
            pause(kHandlerErrorPause);
        }
    }
    // The server closed the link (or it broke) while nobody asked the reader to stop: that is a
    // loss of the link like any other, reported now rather than at the next keep-alive.
    if (!stopRequest_) ctx_.events.postLinkLost();
    state_ = State::Ended;
    stopped_ = true;
}

bool TClientHandleThread::readFrame(std::size_t& frameSize) {
    if (!ctx_.link.readExact(frame_.data(), kFrameHeaderSize)) return false;
    std::uint32_t length = FramePayloadLength(frame_.data());
    if (static_cast<std::uint64_t>(length) + kFrameOverhead >= kFrameBufferSize) {
        // The payload cannot be held; reading on would take its bytes for the next header. The
        // loop then ends and reports the link lost.
        ctx_.link.disconnect();
        return false;
    }
    if (!ctx_.link.readExact(frame_.data() + kFrameHeaderSize, length + 2u)) return false;
    frameSize = length + kFrameOverhead;
    return true;
}

void TClientHandleThread::dispatch(const std::uint8_t* payload, std::size_t length) {
    if (!AcceptsPayload(Link::ToClient, payload, length)) return;
    const DispatchEntry* entry = FindDispatch(payload[0]);
    if (!entry) return;
    std::span<const std::uint8_t> data(payload + 1, length - 1);

    switch (entry->where) {
        case HandOver::Reader:
            if (payload[0] == CMD_FILE_BLOCK_MAP) {
                if (ctx_.transfers) ApplyBlockMap(*ctx_.transfers, data);
            } else if (auto handler = ctx_.handlers.get(payload[0])) {
                (*handler)(data);
            }
            break;
        case HandOver::Posted:
            if (payload[0] == CMD_CONFIG_CHANGED)
                ctx_.events.post(EVENT_CONFIG_CHANGED, EventDataPtr());
            else if (payload[0] == CMD_MEETING_INVITE)
                ctx_.events.post(EVENT_MEETING_INVITE, data.first(std::min(data.size(), kMeetingInviteCopySize)));
            break;
        case HandOver::Main:
            if (auto handler = ctx_.handlers.get(payload[0])) {
                auto& slot = slots_[entry->slotGroup];
                std::size_t size = entry->slotSize && payload[0] == CMD_CHAT ? entry->slotSize : data.size();
                slot.assign(size, 0);
                std::memcpy(slot.data(), data.data(), std::min(size, data.size()));
                std::span<const std::uint8_t> slotData(slot.data(), size);
                state_ = State::HandingOver;
                // Looked up again on the main thread: an owner that removed its handler there
                // (and is gone) while the frame waited is not called.
                ctx_.loop.invoke([&, code = payload[0]] {
                    if (auto current = ctx_.handlers.get(code)) (*current)(slotData);
                });
                state_ = State::Reading;
            }
            break;
    }
    ctx_.lastReceiveTick = ctx_.clock.tickMs();
}

}  // namespace orvane
