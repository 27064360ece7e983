// The audio client: one registered AVClientRecord per process. Start logs the terminal in,
// connects it to the peer and streams: the wave object's recording callback encodes each block
// and sends it to the peer, a receive thread plays what the peer sends, refuses file offers and
// notices when the peer is gone.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/media/audio_packets.h"
#include "terminal/media/speech_media.h"
#include "terminal/media/wave_operation.h"
#include "qlterminal/ql_file.h"
#include "qlterminal/ql_wave.h"

namespace qlterminal::media {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kTerminalRole = 1;
constexpr std::size_t kSendBufferBytes = 4096;
constexpr std::size_t kWorkBytes = 65536;  // what NVX_UDP_SendP2PData asks for
constexpr std::size_t kReceiveBytes = 65536 + 2048;
constexpr auto kPeerCheck = std::chrono::seconds(1);
constexpr std::int32_t kIdleWaitMs = 10;
constexpr std::uint8_t kStateThree = 3;
constexpr std::uint8_t kStateFour = 4;

struct Client {
    std::mutex lock;                // registration and everything set up by Start and undone by Stop
    std::atomic<bool> busy{false};  // a start or stop runs
    AVClientRecord* record = nullptr;
    UdpInstance* instance = nullptr;
    std::uint32_t instanceNumber = 0;
    WaveOperation* wave = nullptr;
    std::uint32_t waveNumber = 0;

    // Set up by Start before the callback and the receive thread exist, released by Stop after
    // both have ended: the callback and the thread read them without the lock.
    std::string own, peer;
    SpeechCoder coder;
    std::vector<std::uint8_t> sendBuffer;
    std::vector<std::uint8_t> work;
    std::atomic<bool> connected{false};  // the peer was connected by this client

    std::thread receiver;
    std::atomic<bool> stopReceiving{false};
};

Client& client() {
    static Client c;
    return c;
}

std::uint32_t nextNumber() {
    static std::atomic<std::uint32_t> numbers{0};
    std::uint32_t n = ++numbers;
    return n ? n : ++numbers;
}

std::string text(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

void setState(AVClientRecord* r, std::uint8_t state) {
    std::atomic_ref<std::uint8_t>(r->state).store(state);
}
std::uint8_t stateOf(AVClientRecord* r) {
    return std::atomic_ref<std::uint8_t>(r->state).load();
}

// Holds the busy mark for the time of a start or a stop.
class BusyMark {
public:
    BusyMark() : held_(!client().busy.exchange(true)) {}
    ~BusyMark() {
        if (held_) client().busy = false;
    }
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// The wave object's recording callback, on its thread.
void sendBlock(WaveOperation*, const std::uint8_t* block, std::int32_t bytes) {
    Client& c = client();
    if (!block || bytes <= 0 || !c.instance) return;
    const auto packet = EncodeAudioPacket(c.coder, c.peer, {block, static_cast<std::size_t>(bytes)});
    if (packet.empty() || packet.size() > c.sendBuffer.size()) return;
    std::memcpy(c.sendBuffer.data(), packet.data(), packet.size());
    NVX_UDP_SendP2PData(c.instance, reinterpret_cast<const DataPacket*>(c.sendBuffer.data()), c.work.data());
}

// The audio client accepts no files: offers are refused, every other transfer stopped.
void dropFileEvent(UdpInstance* in, const std::vector<std::uint8_t>& event, std::size_t length) {
    if (length < sizeof(FileMessageHead)) return;
    FileMessageHead head;
    std::memcpy(&head, event.data(), sizeof head);
    head.fileId[sizeof head.fileId - 1] = 0;
    if (head.type == QLFILE_EVENT_OFFER) {
        FileRecord offer{};
        std::memcpy(&offer, event.data() + sizeof head, std::min(sizeof offer, length - sizeof head));
        offer.sender[sizeof offer.sender - 1] = 0;
        QLFILE_RefuseFile(in, head.fileId, offer.sender);
    } else {
        QLFILE_StopFile(in, head.fileId);
    }
}

void receive(AVClientRecord* r, UdpInstance* in, WaveOperation* wave) {
    Client& c = client();
    std::vector<std::uint8_t> packet(kReceiveBytes), event(kReceiveBytes);
    auto lastCheck = Clock::now();
    while (!c.stopReceiving) {
        bool did = false;
        auto length = static_cast<std::int32_t>(packet.size());
        if (NVX_UDP_GetData(in, packet.data(), &length) == 0) {
            did = true;
            if (auto frames = AudioFrames({packet.data(), static_cast<std::size_t>(length)})) {
                const auto samples = DecodeAudioFrames(c.coder, *frames);
                QL_Wave_Out_Play(wave, samples.data(), static_cast<std::int32_t>(samples.size()));
            }
        }
        length = static_cast<std::int32_t>(event.size());
        const std::int32_t rt = QLFILE_QueryRequest(in, event.data(), &length);
        if (rt == 0) {
            did = true;
            dropFileEvent(in, event, static_cast<std::size_t>(length));
        } else if (rt == -1 && static_cast<std::size_t>(length) > event.size()) {
            event.resize(static_cast<std::size_t>(length));  // taken on the next turn
        }
        if (Clock::now() - lastCheck >= kPeerCheck) {
            lastCheck = Clock::now();
            TerminalInfo info{};
            if (NVX_UDP_GetConnectedTerminalInfo(in, c.peer.c_str(), &info) != 0) break;
        }
        // Sound ends the wait at once. File events (only dropped here) and the stop have no wake-up
        // of their own, so the wait is bounded: they are seen within kIdleWaitMs.
        if (!did) NVX_UDP_WaitData(in, kIdleWaitMs);
    }
    const std::uint8_t s = stateOf(r);
    if (s == AVCLIENT_STATE_RUNNING)
        setState(r, AVCLIENT_STATE_ENDED);
    else if (s == kStateThree)
        setState(r, kStateFour);
}

// Undoes whatever Start set up, in the reverse order, and unregisters the record. Lock held.
void stopLocked(Client& c) {
    AVClientRecord* r = c.record;
    if (c.instance && c.connected) NVX_UDP_DisConnectFromTerminal(c.instance, c.peer.c_str());
    c.connected = false;
    if (c.wave) {
        c.wave->closeInput();
        c.wave->closeOutput();
        c.wave->setWaveInCallback(nullptr);
    }
    c.sendBuffer.clear();
    c.sendBuffer.shrink_to_fit();
    if (c.receiver.joinable()) {
        c.stopReceiving = true;
        c.receiver.join();
    }
    c.stopReceiving = false;
    ql_g729a_destroy_encoder(c.coder.encoder);
    ql_g729a_destroy_decoder(c.coder.decoder);
    ql_denoise_destroy(c.coder.suppressor);
    c.coder = {};
    c.work.clear();
    c.work.shrink_to_fit();
    if (r) {
        setState(r, AVCLIENT_STATE_IDLE);
        r->encoder = r->decoder = r->sendBuffer = r->noiseSuppressor = 0;
    }
    c.record = nullptr;
    c.instance = nullptr;
    c.wave = nullptr;
    c.instanceNumber = c.waveNumber = 0;
    c.own.clear();
    c.peer.clear();
}

// Codecs, buffers, receive thread and devices. False when any of them fails.
bool startMedia(Client& c, AVClientRecord* r) {
    c.coder.encoder = ql_g729a_init_encoder();
    c.coder.decoder = ql_g729a_init_decoder();
    c.coder.suppressor = ql_denoise_init();
    if (!c.coder.encoder || !c.coder.decoder || !c.coder.suppressor) return false;
    c.sendBuffer.assign(kSendBufferBytes, 0);
    c.work.assign(kWorkBytes, 0);
    r->encoder = nextNumber();
    r->decoder = nextNumber();
    r->noiseSuppressor = nextNumber();
    r->sendBuffer = nextNumber();
    setState(r, AVCLIENT_STATE_RUNNING);
    // The decoder exists before the first packet can arrive.
    try {
        c.receiver = std::thread(receive, r, c.instance, c.wave);
    } catch (...) {
        return false;
    }
    c.wave->setWaveInCallback(sendBlock);
    return c.wave->openInput(r->waveInDevice) == 0 && c.wave->openOutput(r->waveOutDevice) == 0;
}

}  // namespace
}  // namespace qlterminal::media

using namespace qlterminal::media;

extern "C" {

QL_API std::int32_t QL_AVClient_Init(AVClientRecord* record) {
    Client& c = client();
    std::lock_guard l(c.lock);
    if (!record || c.record) return -1;
    std::memset(record, 0, sizeof *record);
    record->waveInDevice = record->waveOutDevice = -1;
    record->reserved3 = -1;
    c.record = record;
    return 0;
}

QL_API std::int32_t QL_AVClient_SetWaveOperation(WaveOperation* object) {
    Client& c = client();
    std::lock_guard l(c.lock);
    if (!c.record || !object || c.receiver.joinable()) return -1;
    if (c.wave != object) {
        c.wave = object;
        c.waveNumber = nextNumber();
    }
    c.record->waveOperation = c.waveNumber;
    return 0;
}

QL_API std::int32_t QL_AVClient_SetInstance(UdpInstance* instance) {
    Client& c = client();
    std::lock_guard l(c.lock);
    if (!c.record || !instance || c.receiver.joinable()) return -1;
    if (c.instance != instance) {
        c.instance = instance;
        c.instanceNumber = nextNumber();
    }
    c.record->instanceHandle = c.instanceNumber;
    return 0;
}

QL_API std::int32_t QL_AVClient_Start(void) {
    BusyMark busy;
    if (!busy) return -1;
    Client& c = client();
    std::lock_guard l(c.lock);
    AVClientRecord* r = c.record;
    if (!r || c.receiver.joinable()) return -1;
    const bool haveInstance = c.instance && r->instanceHandle == c.instanceNumber;
    const bool haveWave = c.wave && r->waveOperation == c.waveNumber;
    const std::string own = text(r->terminalName, sizeof r->terminalName);
    const std::string peer = text(r->peerName, sizeof r->peerName);
    // The peer's name and terminator go in the packets' names field, which holds at most 31 bytes.
    if (!haveInstance || !haveWave || own.empty() || peer.empty() || own == peer || peer.size() > 30) return -1;
    try {
        c.own = own;
        c.peer = peer;
        r->failed = 0;
        const std::string host = text(r->serviceHost, sizeof r->serviceHost);
        const std::string password = text(r->password, sizeof r->password);
        if (NVX_UDP_ConnectQuorlan(c.instance, host.c_str(), r->servicePort, own.c_str(), password.c_str(),
                                   kTerminalRole, 0) != 0 ||
            NVX_UDP_ConnectTerminal(c.instance, peer.c_str()) != 0) {
            r->failed = 1;
            stopLocked(c);
            return -1;
        }
        c.connected = true;
        if (!startMedia(c, r)) {
            stopLocked(c);
            return -2;
        }
        return 0;
    } catch (...) {
        stopLocked(c);
        return -2;
    }
}

QL_API std::int32_t QL_AVClient_Stop(void) {
    BusyMark busy;
    if (!busy) return -1;
    Client& c = client();
    std::lock_guard l(c.lock);
    if (!c.record) return -1;
    stopLocked(c);
    return 0;
}

}  // extern "C"
