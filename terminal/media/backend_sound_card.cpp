/*
 * Adapts a platform audio backend into a mediastreamer2 sound card with one capture filter and one
 * playback filter. The card holds the factory, the backend and the device numbers, and
 * createReader and createWriter copy the backend and a device number into each filter's own state.
 * The reader's backend callback fills a bounded deque under a mutex, and each ticker pass moves
 * every queued block onward as one message. The writer gathers incoming sound in a bufferizer and,
 * paced by the ticker's clock, hands the backend one block per block period, with silence where
 * sound is short. Both filters open their device in preprocess and close it in postprocess.
 */
#include "terminal/media/backend_sound_card.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msqueue.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>

namespace qlterminal::media {

namespace {

namespace pa = platform::audio;

// Recorded blocks kept while the stream's ticker is late: 400 ms, older ones are dropped.
constexpr std::size_t kMaxRecordedBlocks = 20;
// Received sound kept ahead of the device: 200 ms, older sound is dropped to keep the delay low.
constexpr std::size_t kMaxPendingBytes = 10 * pa::kBlockBytes;

// Deleted by uninitCard through card->data, while each filter keeps its own shared reference to
// the backend.
struct CardData {
    MSFactory* factory = nullptr;
    std::shared_ptr<pa::Backend> backend;
    int inputDevice = 0, outputDevice = 0;
};

// The format is fixed by the backend: any other rate is refused with -1 and nothing changes.
int setRate(MSFilter*, void* arg) { return *static_cast<int*>(arg) == pa::kSampleRate ? 0 : -1; }
int getRate(MSFilter*, void* arg) {
    *static_cast<int*>(arg) = pa::kSampleRate;
    return 0;
}
int setChannels(MSFilter*, void* arg) { return *static_cast<int*>(arg) == 1 ? 0 : -1; }
int getChannels(MSFilter*, void* arg) {
    *static_cast<int*>(arg) = 1;
    return 0;
}

// Both filter descriptions share this table, and the zero entry ends it.
MSFilterMethod gFormatMethods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, setRate},
    {MS_FILTER_GET_SAMPLE_RATE, getRate},
    {MS_FILTER_SET_NCHANNELS, setChannels},
    {MS_FILTER_GET_NCHANNELS, getChannels},
    {0, nullptr},
};

// --- capture ---

struct Reader {
    std::shared_ptr<pa::Backend> backend;
    int device = 0;
    bool open = false;
    std::mutex lock;  // blocks, filled by the backend's thread
    std::deque<std::vector<std::uint8_t>> blocks;
};

// The callback runs on the backend's thread. With 20 blocks already queued, the 21st pushes out
// the oldest. If opening fails, process still runs and simply emits nothing.
void readerPreprocess(MSFilter* f) {
    auto* r = static_cast<Reader*>(f->data);
    r->open = r->backend->openInput(r->device, [r](std::span<const std::uint8_t> block) {
        std::lock_guard l(r->lock);
        if (r->blocks.size() >= kMaxRecordedBlocks) r->blocks.pop_front();
        r->blocks.emplace_back(block.begin(), block.end());
    });
    if (!r->open) ms_warning("sound card: the capture device %d cannot be opened", r->device);
}

// Swapping under the lock keeps it held only for the swap, not while messages are allocated and
// copied.
void readerProcess(MSFilter* f) {
    auto* r = static_cast<Reader*>(f->data);
    std::deque<std::vector<std::uint8_t>> blocks;
    {
        std::lock_guard l(r->lock);
        blocks.swap(r->blocks);
    }
    for (const auto& b : blocks) {
        mblk_t* m = allocb(b.size(), 0);
        std::memcpy(m->b_wptr, b.data(), b.size());
        m->b_wptr += b.size();
        ms_queue_put(f->outputs[0], m);
    }
}

// Clearing after closeInput drops blocks that were recorded but not yet sent, so a later start
// does not replay old sound.
void readerPostprocess(MSFilter* f) {
    auto* r = static_cast<Reader*>(f->data);
    if (r->open) r->backend->closeInput();  // waits for the backend's thread: no callback after this
    r->open = false;
    std::lock_guard l(r->lock);
    r->blocks.clear();
}

void readerUninit(MSFilter* f) { delete static_cast<Reader*>(f->data); }

MSFilterDesc gReaderDesc = {
    MS_FILTER_PLUGIN_ID, "LumafonSoundRead", "Platform audio capture", MS_FILTER_OTHER, nullptr, 0, 1,
    nullptr, readerPreprocess, readerProcess, readerPostprocess, readerUninit, gFormatMethods, 0,
};

// --- playback ---

struct Writer {
    std::shared_ptr<pa::Backend> backend;
    int device = 0;
    bool open = false;
    MSBufferizer pending;
    std::uint64_t nextPlay = 0;  // ticker time (ms) of the next block
};

void writerPreprocess(MSFilter* f) {
    auto* w = static_cast<Writer*>(f->data);
    w->open = w->backend->openOutput(w->device, nullptr);
    if (!w->open) ms_warning("sound card: the playback device %d cannot be opened", w->device);
    // Starting at the current ticker time makes the first process call play a block at once.
    w->nextPlay = f->ticker->time;
}

// If two block periods have passed since nextPlay, the loop runs twice and plays two blocks,
// keeping the device in step with the stream's clock.
void writerProcess(MSFilter* f) {
    auto* w = static_cast<Writer*>(f->data);
    ms_bufferizer_put_from_queue(&w->pending, f->inputs[0]);
    const std::size_t avail = ms_bufferizer_get_avail(&w->pending);
    // The oldest bytes go first. For example, twelve blocks' worth available becomes ten, with the
    // first two skipped.
    if (avail > kMaxPendingBytes) ms_bufferizer_skip_bytes(&w->pending, static_cast<int>(avail - kMaxPendingBytes));
    std::uint8_t block[pa::kBlockBytes];
    while (f->ticker->time >= w->nextPlay) {
        w->nextPlay += pa::kBlockMs;
        // A full block is read or nothing. A short remainder is taken below and padded with zeros.
        const std::size_t got = ms_bufferizer_read(&w->pending, block, sizeof block) ? sizeof block : 0;
        if (got == 0) {
            // Less than a block: what there is, then silence.
            const std::size_t part = ms_bufferizer_get_avail(&w->pending);
            ms_bufferizer_read(&w->pending, block, part);
            std::memset(block + part, 0, sizeof block - part);
        }
        // nextPlay advances even without an open device, so pending sound keeps draining and does
        // not pile up.
        if (w->open) w->backend->play(block);
    }
}

void writerPostprocess(MSFilter* f) {
    auto* w = static_cast<Writer*>(f->data);
    if (w->open) w->backend->closeOutput();
    w->open = false;
    ms_bufferizer_flush(&w->pending);
}

void writerUninit(MSFilter* f) {
    auto* w = static_cast<Writer*>(f->data);
    // Frees any buffered messages still held before the state is deleted.
    ms_bufferizer_flush(&w->pending);
    delete w;
}

MSFilterDesc gWriterDesc = {
    MS_FILTER_PLUGIN_ID, "LumafonSoundWrite", "Platform audio playback", MS_FILTER_OTHER, nullptr, 1, 0,
    nullptr, writerPreprocess, writerProcess, writerPostprocess, writerUninit, gFormatMethods, 0,
};

// --- the card ---

MSFilter* createReader(MSSndCard* card) {
    auto* d = static_cast<CardData*>(card->data);
    MSFilter* f = ms_factory_create_filter_from_desc(d->factory, &gReaderDesc);
    if (!f) return nullptr;
    // The state is made only after the filter exists, so a failed create allocates nothing.
    // readerUninit deletes it.
    auto* r = new Reader;
    r->backend = d->backend;
    r->device = d->inputDevice;
    f->data = r;
    return f;
}

MSFilter* createWriter(MSSndCard* card) {
    auto* d = static_cast<CardData*>(card->data);
    MSFilter* f = ms_factory_create_filter_from_desc(d->factory, &gWriterDesc);
    if (!f) return nullptr;
    auto* w = new Writer;
    // Must run before any process, postprocess or uninit call, since all of them use the
    // bufferizer.
    ms_bufferizer_init(&w->pending);
    w->backend = d->backend;
    w->device = d->outputDevice;
    f->data = w;
    return f;
}

void uninitCard(MSSndCard* card) {
    delete static_cast<CardData*>(card->data);
    card->data = nullptr;
}

// Only the reader, writer and uninit hooks are set, and every other hook stays zeroed.
MSSndCardDesc gCardDesc = [] {
    MSSndCardDesc d{};
    d.driver_type = "Lumafon";
    d.create_reader = createReader;
    d.create_writer = createWriter;
    d.uninit = uninitCard;
    return d;
}();

}  // namespace

MSSndCard* NewBackendSoundCard(MSFactory* factory, std::shared_ptr<pa::Backend> backend, int inputDevice,
                               int outputDevice) {
    MSSndCard* card = ms_snd_card_new(&gCardDesc);
    if (!card) return nullptr;
    card->name = ms_strdup(backend->name().c_str());
    card->capabilities = MS_SND_CARD_CAP_CAPTURE | MS_SND_CARD_CAP_PLAYBACK;
    card->data = new CardData{factory, std::move(backend), inputDevice, outputDevice};
    // A new card is owned by nobody yet: the caller's reference, so the stream's own ones do not
    // destroy it under the caller.
    return ms_snd_card_ref(card);
}

}  // namespace qlterminal::media
