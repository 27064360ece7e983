// The server-link reader fed with arbitrary bytes through a real socket: every accepted command
// must reach its handler with the data the dispatch promises, and the reader must end cleanly.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "client/core/reader_thread.h"
#include "protocol/command_catalogue.h"

using namespace orvane;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Harness {
    platform::BackgroundMainLoop main;
    ClientEvents events{main.loop()};
    CommandHandlers handlers;
    platform::ManualClock clock;
    TransferTable transfers;
    std::mutex endMutex;
    std::condition_variable ended;
    int linksLost = 0;  // guarded by endMutex

    Harness() {
        for (int code = 0; code < 256; ++code) {
            const DispatchEntry* entry = FindDispatch(static_cast<std::uint8_t>(code));
            if (!entry) continue;
            handlers.set(static_cast<std::uint8_t>(code), [this, entry](std::span<const std::uint8_t> data) {
                if (entry->where == HandOver::Main) {
                    require(main.loop().isMainThread());
                    if (entry->code == CMD_CHAT) require(data.size() == kChatSlotSize);
                }
                require(data.size() <= kMaxPayloadLength);
                // Touch every byte so the sanitizer sees any read past the data.
                volatile std::uint8_t sum = 0;
                for (auto b : data) sum = static_cast<std::uint8_t>(sum + b);
            });
        }
        events.setAction(EVENT_MEETING_INVITE, [](const ClientEvent& e) {
            require(e.data && e.data->bytes.size() == kMeetingInviteCopySize);
        });
        // The reader reports the end of the stream as a lost link, on the main thread.
        events.setAction(EVENT_LINK_LOST, [this](const ClientEvent&) {
            std::lock_guard lock(endMutex);
            ++linksLost;
            ended.notify_all();
        });
        auto transfer = std::make_shared<TransferBlocks>();
        transfer->blockMap.assign(64, '0');
        transfers.add("T", transfer);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* harness = new Harness;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    ServerLink link(harness->events);
    link.attach(fds[0]);
    std::atomic<std::uint32_t> tick{0};
    TClientHandleThread reader(
        ReaderContext{link, harness->main.loop(), harness->handlers, harness->events, harness->clock, tick,
                      &harness->transfers});
    // The whole input goes into the socket at once when it fits; a writer thread sends the rest.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::fcntl(fds[1], F_SETFL, 0);
    int lostBefore;
    {
        std::lock_guard lock(harness->endMutex);
        lostBefore = harness->linksLost;
    }
    reader.start();
    if (done < size) {
        std::thread writer([&] {
            while (done < size) {
                ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        });
        writer.join();
    }
    ::shutdown(fds[1], SHUT_WR);
    // End of stream ends the reader by itself and reports the lost link; the stop routine then
    // runs on the main thread.
    {
        std::unique_lock lock(harness->endMutex);
        harness->ended.wait(lock, [&] { return harness->linksLost != lostBefore; });
    }
    // The reader marks itself ended right after the report; the stop routine would otherwise wait
    // a whole pumping interval for that.
    while (!reader.stopped()) std::this_thread::yield();
    harness->main.loop().invoke([&] { reader.stop(); });
    ::close(fds[1]);
    return 0;
}
