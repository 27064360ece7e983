/*
 * Tests that events posted to the client event queue run their registered actions on the main
 * loop, and that each event's attached data is destroyed afterwards in every outcome. CountedData
 * increments a global counter from its destructor, so a test can see when the queue releases a
 * payload. waitFor polls a predicate for up to 20 seconds while a background main loop dispatches.
 * Plain events, id events and file events each have their own post call and reach setAction or
 * setFileAction handlers.
 */
#include "client/core/client_events.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace orvane;

namespace {

// Reset at the start of each test that reads it, because two tests share it.
std::atomic<int> g_freed{0};

struct CountedData : EventData {
    explicit CountedData(std::size_t n) : EventData(std::vector<std::uint8_t>(n, 1)) {}
    ~CountedData() override { ++g_freed; }
};

template <class Pred>
bool waitFor(Pred pred) {
    return testsupport::waitUntil(pred, std::chrono::seconds(20));
}

}  // namespace

TEST(ClientEvents, DataIsFreedAfterTheActionWhateverItDid) {
    platform::BackgroundMainLoop main;
    ClientEvents events(main.loop());
    g_freed = 0;
    std::atomic<int> sawData{0};
    // Counts only when the payload is the one posted and nothing has been destroyed yet, which
    // shows the data outlives the action call.
    events.setAction(EVENT_CHAT, [&](const ClientEvent& e) {
        // Still alive while the action runs.
        if (e.data && e.data->bytes.size() == 1150 && g_freed == 0) ++sawData;
    });
    events.setAction(EVENT_TYPING, [](const ClientEvent&) { throw std::runtime_error("action failed"); });

    events.post(EVENT_CHAT, std::make_unique<CountedData>(1150));
    ASSERT_TRUE(waitFor([] { return g_freed.load() == 1; }));
    EXPECT_EQ(sawData, 1);

    struct Case {
        int code;
        const char* why;
    } cases[] = {
        {EVENT_TYPING, "action throws"},
        {EVENT_FILE_PROGRESS, "no action registered (transfer gone)"},
        {99, "unknown code"},
    };
    // Each case waits for exactly one more destruction than before, so a case whose data is never
    // freed times out with its reason attached.
    for (auto& c : cases) {
        int before = g_freed;
        events.post(c.code, std::make_unique<CountedData>(20));
        EXPECT_TRUE(waitFor([&] { return g_freed.load() == before + 1; })) << c.why;
    }
}

TEST(ClientEvents, IdEventsAndFileEventsReachTheirActions) {
    platform::BackgroundMainLoop main;
    ClientEvents events(main.loop());
    std::atomic<std::uint32_t> ended{0};
    std::atomic<bool> onMain{false};
    events.setAction(EVENT_AUDIO_END, [&](const ClientEvent& e) {
        onMain = main.loop().isMainThread();
        ended = e.id;
    });
    std::vector<std::pair<int, std::string>> files;
    std::atomic<int> fileCalls{0};
    events.setFileAction([&](int kind, const std::string& id) {
        files.emplace_back(kind, id);
        ++fileCalls;
    });
    events.postId(EVENT_AUDIO_END, 10042);
    events.postFileEvent(FILE_EVENT_FAILED, "T-9");
    // Kind 7 never reaches the file action. Only the failed and finished events arrive, as kinds 1
    // and 0.
    events.postFileEvent(7, "ignored");
    events.postFileEvent(FILE_EVENT_FINISHED, "T-8");
    ASSERT_TRUE(waitFor([&] { return ended.load() == 10042 && fileCalls.load() == 2; }));
    // The id action ran on the loop's own thread, not on the test thread that posted it.
    EXPECT_TRUE(onMain);
    EXPECT_EQ(files, (std::vector<std::pair<int, std::string>>{{1, "T-9"}, {0, "T-8"}}));
}

// A session that ends while a link-lost event is still queued must not have its action run on a
// torn-down owner; the queued data is still freed.
TEST(ClientEvents, EventsQueuedWhenTheOwnerGoesAwayAreFreedWithoutRunning) {
    auto loop = platform::makeThreadMainLoop();  // not running: events stay queued
    g_freed = 0;
    std::atomic<int> ran{0};
    {
        ClientEvents events(*loop);
        events.setAction(EVENT_CHAT, [&](const ClientEvent&) { ++ran; });
        events.setAction(EVENT_LINK_LOST, [&](const ClientEvent&) { ++ran; });
        events.post(EVENT_CHAT, std::make_unique<CountedData>(1150));
        events.postLinkLost();
    }
    // The loop is pumped only after the event object has gone out of scope, so the queued entries
    // have no owner left. The chat payload is still destroyed, and since link-lost carries no
    // counted data, the count is one.
    loop->pump();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(g_freed, 1);
}
