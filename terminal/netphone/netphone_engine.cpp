// The net phone engine: one registered context, the call-control exports and the engine thread
// that takes the gateway's signalling blocks and watches the gateway.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "terminal/netphone/signalling/call_state.h"
#include "terminal/netphone/media_streams.h"
#include "terminal/netphone/signalling/signal_channel.h"
#include "terminal/sessions/udp_instance.h"
#include "qlterminal/ql_file.h"
#include "qlterminal/ql_netphone.h"

namespace qlterminal::netphone {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kGatewayKind = 10;
constexpr std::int32_t kTerminalRole = 1;
constexpr std::int32_t kStatusConnected = 3;
constexpr std::int32_t kStatusRelayed = 4;

struct Engine {
    std::mutex registration;               // context, instance and thread changes
    NetphoneContext* context = nullptr;
    UdpInstance* instance = nullptr;
    std::uint32_t instanceNumber = 0;
    std::atomic<bool> busy{false};         // call control exports do not overlap
    // The call fields of the context: taken by the engine thread while it handles signalling and
    // checks the gateway, and by the call-control exports and the main thread's media starts, so
    // that neither side reads what the other is half way through writing. Never held while
    // waiting for the engine thread to end; taken after `registration` where both are held.
    std::recursive_mutex call;
    std::atomic<bool> stopping{false};
    std::atomic<int> threads{0};
    std::mutex exitLock;                   // with `exited`: the engine thread has left its loop
    std::condition_variable exited;
    std::mutex idleLock;                   // with `idleWake`: the engine thread's wait for work
    std::condition_variable idleWake;
    bool eventQueued = false;              // a file event came since the last look; under idleLock
    std::thread thread;
    MediaStreams media;
};

Engine& engine() {
    static Engine e;
    return e;
}

// Holds the busy flag for the time of one call-control export.
class BusyGuard {
public:
    BusyGuard() : held_(!engine().busy.exchange(true)) {}
    ~BusyGuard() {
        if (held_) engine().busy = false;
    }
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// Wakes the engine thread: a file event was queued, the instance changed or the engine stops.
void wakeEngine() {
    Engine& e = engine();
    {
        std::lock_guard l(e.idleLock);
        e.eventQueued = true;
    }
    e.idleWake.notify_all();
}

UdpInstance* instanceOf(const NetphoneContext& c) {
    Engine& e = engine();
    return e.instance && c.instanceHandle == e.instanceNumber ? e.instance : nullptr;
}

bool gatewayConnected(UdpInstance* in, const std::string& gateway) {
    TerminalInfo info{};
    if (gateway.empty() || NVX_UDP_GetConnectedTerminalInfo(in, gateway.c_str(), &info) != 0) return false;
    const int status = NVX_UDP_GetTerminalStatus(in, gateway.c_str());
    return status == kStatusConnected || status == kStatusRelayed;
}

// Signalling is taken only from service terminals: anyone else could end or fake calls.
bool fromGateway(UdpInstance* in, const std::string& sender, std::string& publicAddress) {
    TerminalInfo info{};
    if (NVX_UDP_GetConnectedTerminalInfo(in, sender.c_str(), &info) != 0 || info.linkType != kGatewayKind) return false;
    publicAddress = GetText(info.publicAddress, sizeof info.publicAddress);
    return true;
}

void handleBlock(NetphoneContext& c, UdpInstance* in, const Bytes& data, const std::string& sender) {
    auto block = DecodeBlock(data.data(), data.size());
    std::string address;
    if (!block || !fromGateway(in, sender, address)) return;
    BlockOutcome out = ApplyBlock(c, *block, sender, address);
    // A call the gateway ended carries no sound any more.
    if (out.handled && !CallCarriesSound(c.callState)) engine().media.stopAll(c);
    if (out.refuseBusy) SendBlock(in, EncodeCallBody(kHangupIncoming, out.refusal), sender, AfterSend::WaitThenStop);
}

void logIn(const NetphoneContext& c, UdpInstance* in) {
    NVX_UDP_ConnectQuorlan(in, GetText(c.serviceHost, sizeof c.serviceHost).c_str(),
                           static_cast<std::uint16_t>(c.servicePort & 0xffff),
                           GetText(c.terminalName, sizeof c.terminalName).c_str(),
                           GetText(c.password, sizeof c.password).c_str(), kTerminalRole, 0);
}

void engineThread(NetphoneContext* c) {
    Engine& e = engine();
    auto lastLogin = Clock::now(), lastCheck = Clock::now();
    while (!e.stopping) {
        UdpInstance* in = instanceOf(*c);
        bool did = false;
        // Without an instance, only SetInstance or the stop wakes the thread.
        auto nextDue = Clock::now() + std::chrono::hours(1);
        if (in) {
            FromHandle(in)->fileEventWake = &wakeEngine;
            {
                std::lock_guard callLock(e.call);
                while (!e.stopping && TakeSignalEvent(in, [&](const std::string& sender, const Bytes& data) {
                           handleBlock(*c, in, data, sender);
                       }))
                    did = true;
            }
            // The sign-in blocks: it runs without the call lock, so that a stop can abort it.
            const bool credentials = c->terminalName[0] && c->password[0];
            const auto loginEvery = credentials ? std::chrono::seconds(1) : std::chrono::seconds(20);
            if (Clock::now() - lastLogin >= loginEvery) {
                lastLogin = Clock::now();
                if (credentials) logIn(*c, in);
                did = true;
            }
            if (Clock::now() - lastCheck >= std::chrono::seconds(1)) {
                std::lock_guard callLock(e.call);
                lastCheck = Clock::now();
                const std::uint8_t s = c->callState;
                if (s != NETPHONE_STATE_IDLE && !gatewayConnected(in, GetText(c->gatewayName, sizeof c->gatewayName))) {
                    ApplyGatewayLost(*c);
                    // Nothing comes from the gateway's media address any more.
                    if (c->callState != s) e.media.stopAll(*c);
                }
                did = true;
            }
            // At least once a second: the sign-in name and password are written into the context
            // without a call that could wake this thread.
            nextDue = std::min(lastLogin + loginEvery, lastCheck + std::chrono::seconds(1));
        }
        if (!did) {
            // Sleeps until a signalling block (a file event) comes, the instance changes or the
            // next sign-in or gateway check is due.
            std::unique_lock l(e.idleLock);
            e.idleWake.wait_until(l, nextDue, [&] { return e.stopping || e.eventQueued; });
            e.eventQueued = false;
        }
    }
    if (UdpInstance* in = instanceOf(*c)) FromHandle(in)->fileEventWake = nullptr;
    {
        std::lock_guard l(e.exitLock);
        --e.threads;
    }
    e.exited.notify_all();
}

// Ends the call: tells the gateway, releases the streams, state 0.
void hangUp(NetphoneContext& c, UdpInstance* in) {
    const std::string gateway = GetText(c.gatewayName, sizeof c.gatewayName);
    if (in && !gateway.empty() && NVX_UDP_GetTerminalStatus(in, gateway.c_str()) == kStatusConnected) {
        const Bytes block = c.callState > 9
                                ? EncodeCallBody(kHangupIncoming, CallBody{GetText(c.number, sizeof c.number),
                                                                           GetText(c.terminalName, 32), gateway, 13})
                                : EncodeHangupOutgoing();
        // The link to the gateway stays up: a call placed right after a disconnect could lose the
        // new link to the gateway's late log-off handling, and the next call reuses it.
        SendBlock(in, block, gateway, AfterSend::WaitThenStop);
    }
    engine().media.stopAll(c);
    ApplyHungUp(c);
}

// Makes the instance's blocking calls (a sign-in to a host that does not answer) give up.
void abortWaits(UdpInstance* in) {
    if (in) FromHandle(in)->abort = true;
}

// Stops the engine thread within about a second whatever it is doing: a sign-in or another
// blocking call of the instance is told to give up (again each round, as a sign-in that begins
// meanwhile clears the flag).
void stopThread(Engine& e, UdpInstance* in) {
    {
        std::lock_guard l(e.idleLock);
        e.stopping = true;
    }
    e.idleWake.notify_all();
    std::unique_lock l(e.exitLock);
    while (e.threads > 0) {
        abortWaits(in);
        e.exited.wait_for(l, std::chrono::milliseconds(50), [&] { return e.threads == 0; });
    }
    l.unlock();
    if (e.thread.joinable()) e.thread.join();
    e.stopping = false;
}

}  // namespace

}  // namespace qlterminal::netphone

using namespace qlterminal::netphone;

extern "C" {

QL_API std::int32_t QL_Netphone_Init(NetphoneContext* context) {
    Engine& e = engine();
    std::lock_guard l(e.registration);
    if (!context || e.context) return -1;
    std::memset(context, 0, sizeof *context);
    context->callState = NETPHONE_STATE_IDLE;
    context->audioPayloadType = context->videoPayloadType = -1;
    context->waveInDevice = context->waveOutDevice = context->cameraIndex = -1;
    std::lock_guard callLock(e.call);
    e.context = context;
    return 0;
}

QL_API std::int32_t QL_Netphone_SetInstance(UdpInstance* instance) {
    Engine& e = engine();
    std::lock_guard l(e.registration);
    if (!e.context) return -1;
    if (!instance) {
        // The caller takes its instance back (before destroying it): nothing may reach it any more.
        if (e.instance) qlterminal::FromHandle(e.instance)->fileEventWake = nullptr;
        e.instance = nullptr;
        e.instanceNumber = 0;
        std::lock_guard callLock(e.call);
        e.context->instanceHandle = 0;
        return 0;
    }
    static std::atomic<std::uint32_t> numbers{0};
    if (e.instance != instance) {
        e.instance = instance;
        e.instanceNumber = ++numbers;
    }
    {
        std::lock_guard callLock(e.call);
        e.context->instanceHandle = e.instanceNumber;
    }
    wakeEngine();  // a waiting engine thread takes the instance now
    return 0;
}

QL_API std::int32_t QL_Netphone_Start(void) {
    Engine& e = engine();
    std::lock_guard l(e.registration);
    if (!e.context) return -1;
    if (e.threads > 0) return 0;
    ++e.threads;
    try {
        e.thread = std::thread(engineThread, e.context);
    } catch (...) {
        --e.threads;
        return -1;
    }
    return 0;
}

QL_API std::int32_t QL_Netphone_Stop(void) {
    Engine& e = engine();
    std::lock_guard l(e.registration);
    if (!e.context) return -1;
    UdpInstance* in = instanceOf(*e.context);
    {
        std::lock_guard callLock(e.call);
        if (e.context->callState != NETPHONE_STATE_IDLE) hangUp(*e.context, in);
    }
    // The gateway link is closed with the hang-up here (calls keep it between them): the shutdown
    // below waits a second for log-offs of terminal links it still finds open.
    const std::string gateway = GetText(e.context->gatewayName, sizeof e.context->gatewayName);
    if (in && !gateway.empty() && NVX_UDP_GetTerminalStatus(in, gateway.c_str()) != 0)
        NVX_UDP_DisConnectFromTerminal(in, gateway.c_str());
    stopThread(e, in);
    if (in) NVX_UDP_TerminalShutdown(in);
    return 0;
}

QL_API std::int32_t QL_Netphone_Free(void) {
    BusyGuard busy;
    if (!busy) return -1;
    Engine& e = engine();
    if (!e.context) return -1;
    QL_Netphone_Stop();
    std::lock_guard l(e.registration);
    std::lock_guard callLock(e.call);
    e.context->callState = NETPHONE_STATE_IDLE;
    e.context = nullptr;
    e.instance = nullptr;
    return 0;
}

QL_API std::int32_t QL_Netphone_Call(void) {
    BusyGuard busy;
    Engine& e = engine();
    std::lock_guard callLock(e.call);
    NetphoneContext* c = e.context;
    UdpInstance* in = c ? instanceOf(*c) : nullptr;
    if (!busy || !in) return -1;
    NVX_UDP_ConnectQuorlan(in, GetText(c->serviceHost, 32).c_str(), static_cast<std::uint16_t>(c->servicePort & 0xffff),
                           GetText(c->terminalName, 32).c_str(), GetText(c->password, 32).c_str(), kTerminalRole, 0);
    c->audioPayloadType = c->videoPayloadType = -1;
    c->reason = NETPHONE_REASON_NONE;
    SetText(c->gatewayName, sizeof c->gatewayName, "");
    TerminalQuery q{};
    if (NVX_UDP_GetServerStatus(in) != kStatusConnected || NVX_UDP_ConnectServiceTerminal(in, kGatewayKind, &q) != 0) {
        c->reason = NETPHONE_REASON_NOT_PLACED;
        return -1;
    }
    const std::string gateway = GetText(q.info.name, sizeof q.info.name);
    SetText(c->gatewayName, sizeof c->gatewayName, gateway);
    const bool lan = NVX_UDP_GetTerminalIsLAN(in, gateway.c_str()) == 1;
    const std::string address = GetText(lan ? q.info.lanAddress : q.info.publicAddress, 32);
    SetText(c->remoteAudioAddress, sizeof c->remoteAudioAddress, address);
    SetText(c->remoteVideoAddress, sizeof c->remoteVideoAddress, address);
    c->callState = NETPHONE_STATE_DIALLING;
    SendBlock(in,
              EncodePlaceCall(PlaceCall{GetText(c->terminalName, 32), GetText(c->password, 32),
                                        GetText(c->number, 49)}),
              gateway, AfterSend::Return);
    return 0;
}

QL_API std::int32_t QL_Netphone_AcceptCall(void) {
    BusyGuard busy;
    std::lock_guard callLock(engine().call);
    NetphoneContext* c = engine().context;
    UdpInstance* in = c ? instanceOf(*c) : nullptr;
    if (!busy || !in) return -1;
    const std::string gateway = GetText(c->gatewayName, sizeof c->gatewayName);
    SendBlock(in,
              EncodeCallBody(kAnswer, CallBody{GetText(c->number, 32), GetText(c->terminalName, 32), gateway, 12}),
              gateway, AfterSend::WaitThenStop);
    ApplyAnswered(*c);
    return 0;
}

QL_API std::int32_t QL_Netphone_Hangup(void) {
    BusyGuard busy;
    std::lock_guard callLock(engine().call);
    NetphoneContext* c = engine().context;
    if (!busy || !c || c->callState == NETPHONE_STATE_IDLE) return -1;
    hangUp(*c, instanceOf(*c));
    return 0;
}

QL_API std::int32_t QL_Netphone_DialKey(char key) {
    BusyGuard busy;
    std::lock_guard callLock(engine().call);
    NetphoneContext* c = engine().context;
    if (!busy || !c || c->callState != NETPHONE_STATE_CONNECTED) return -1;
    return engine().media.sendTone(*c, key);
}

QL_API std::int32_t QL_Netphone_ReadContext(NetphoneContext* copy) {
    // Only the call lock: a stop holds the registration while it waits for the engine thread.
    Engine& e = engine();
    std::lock_guard callLock(e.call);
    if (!e.context || !copy) return -1;
    if (copy != e.context) std::memcpy(copy, e.context, sizeof *copy);
    return 0;
}

QL_API std::int32_t QL_MainThreadProcess(void) {
    std::lock_guard callLock(engine().call);
    NetphoneContext* c = engine().context;
    if (!c) return -1;
    engine().media.startRequested(*c);
    return 0;
}

}  // extern "C"
