// The C exports of transport instances, terminals and data.

#include <new>

#include "terminal/log/log_writer.h"
#include "terminal/sessions/message_pump.h"
#include "terminal/sessions/session_calls.h"
#include "terminal/transport/transport_log.h"
#include "terminal/sessions/udp_instance.h"

using namespace qlterminal;

namespace {

// Exposes the terminal as C functions over an opaque UdpInstance handle. NVX_UDP_Init builds and
// opens an Instance, starts its workers and any file and cabinet services whose factories are set,
// and returns the Instance pointer itself as the handle; NVX_UDP_Destroy shuts it down and deletes
// it, so no call may follow Destroy on that handle. Each other export that takes a handle forwards
// through guarded to the matching session call, which maps a null handle to a chosen result and
// any exception to -1. kUnknown is the null-handle result of the two status queries.
constexpr std::uint8_t kUnknown = STATUS_UNKNOWN;

// Returns onNull without calling f when the handle is null; otherwise runs f on the Instance
// behind the handle and turns any exception into -1, so even a status query whose session call
// throws returns -1 rather than its unknown status.
template <class F>
std::int32_t guarded(UdpInstance* handle, std::int32_t onNull, F f) {
    if (!handle) return onNull;
    try {
        return f(*FromHandle(handle));
    } catch (...) {
        return -1;  // nothing escapes a C boundary
    }
}

}  // namespace

extern "C" {

// Returns null when allocation fails, when opening the port fails, or when any step throws; the
// services are created only after the workers have started.
QL_API UdpInstance* NVX_UDP_Init(std::uint16_t port) {
    try {
        // The log beside the host program; a failure here does not stop the instance.
        StartDefaultLog();
        processLog().setWaitHook(&PumpMessages);
        auto* in = new (std::nothrow) Instance();
        if (!in) return nullptr;
        // A failed open deletes the half-made instance here, because the caller receives no handle
        // it could pass to Destroy.
        if (!in->open(port)) {
            delete in;
            return nullptr;
        }
        in->startWorkers();
        if (gFileServiceFactory) in->fileService = gFileServiceFactory(*in);
        if (gCabinetServiceFactory) in->cabinetService = gCabinetServiceFactory(*in);
        Log(LOG_INFO, "NVX_UDP_Init port[%u] local address[%s]", in->port(), in->identity().localAddress.c_str());
        return reinterpret_cast<UdpInstance*>(in);
    } catch (...) {
        return nullptr;
    }
}

// Returns -1 only for a null handle, otherwise 0. Exceptions from the shutdown and from stopping
// the relogin thread are swallowed so that teardown always continues; stopRelogin joins the
// thread, which runs LoginToHost on this instance, before the instance is deleted.
QL_API std::int32_t NVX_UDP_Destroy(UdpInstance* handle) {
    if (!handle) return -1;
    Instance* in = FromHandle(handle);
    Log(LOG_INFO, "NVX_UDP_Destroy port[%u]", in->port());
    try {
        TerminalShutdown(*in);
        in->stopRelogin();
    } catch (...) {
    }
    // Both services are stopped before the workers stop, and released only after that, before the
    // instance itself is deleted.
    if (in->cabinetService) in->cabinetService->stop();
    if (in->fileService) in->fileService->stop();
    in->stopWorkers();
    in->cabinetService.reset();
    in->fileService.reset();
    delete in;
    return 0;
}

// Takes no handle and always returns 0.
QL_API std::int32_t NVX_UDP_SetMessagePump(NVX_UDP_MessagePump pump, void* context) {
    SetMessagePump(pump, context);
    return 0;
}

QL_API std::int32_t NVX_UDP_ConnectQuorlan(UdpInstance* h, const char* host, std::uint16_t port, const char* name,
                                           const char* password, std::int32_t role, std::int32_t extra) {
    return guarded(h, -1, [&](Instance& in) { return ConnectQuorlan(in, host, port, name, password, role, extra); });
}

QL_API std::int32_t NVX_UDP_DisConnectFromQuorlan(UdpInstance* h) {
    return guarded(h, -1, [&](Instance& in) { return DisConnectFromQuorlan(in); });
}

QL_API std::int32_t NVX_UDP_GetServerStatus(UdpInstance* h) {
    return guarded(h, -1, [&](Instance& in) { return in.ownStatus(); });
}

QL_API std::int32_t NVX_UDP_GetTerminalInfo(UdpInstance* h, const char* name, TerminalQuery* out, std::uint8_t flag) {
    return guarded(h, -1, [&](Instance& in) { return GetTerminalInfo(in, name, out, flag); });
}

QL_API std::int32_t NVX_UDP_ConnectTerminal(UdpInstance* h, const char* name) {
    return guarded(h, -1, [&](Instance& in) { return ConnectTerminal(in, name); });
}

QL_API std::int32_t NVX_UDP_ConnectTerminalByProxy(UdpInstance* h, const char* name) {
    return guarded(h, -1, [&](Instance& in) { return ConnectTerminalByProxy(in, name); });
}

QL_API std::int32_t NVX_UDP_ConnectServiceTerminal(UdpInstance* h, std::int32_t kind, TerminalQuery* out) {
    return guarded(h, -1, [&](Instance& in) { return ConnectServiceTerminal(in, kind, out); });
}

QL_API std::int32_t NVX_UDP_GetTerminalStatus(UdpInstance* h, const char* name) {
    // A null handle yields STATUS_UNKNOWN here and in GetTerminalIsLAN, while an exception thrown
    // by the call still yields -1.
    return guarded(h, kUnknown, [&](Instance& in) { return GetTerminalStatus(in, name); });
}

QL_API std::int32_t NVX_UDP_GetTerminalIsLAN(UdpInstance* h, const char* name) {
    return guarded(h, kUnknown, [&](Instance& in) { return GetTerminalIsLAN(in, name); });
}

QL_API std::int32_t NVX_UDP_GetConnectedTerminalInfo(UdpInstance* h, const char* name, TerminalInfo* out) {
    return guarded(h, -1, [&](Instance& in) { return GetConnectedTerminalInfo(in, name, out); });
}

QL_API std::int32_t NVX_UDP_DisConnectFromTerminal(UdpInstance* h, const char* name) {
    // A null name returns -1 without sending any logoff.
    return guarded(h, -1, [&](Instance& in) { return name ? DisConnectFromTerminal(in, name) : -1; });
}

QL_API std::int32_t NVX_UDP_TerminalAddNotify(UdpInstance* h, const char* text) {
    return guarded(h, -1, [&](Instance& in) { return TerminalNotify(in, COMMAND_TERMINAL_ADD_NOTIFY, text); });
}

QL_API std::int32_t NVX_UDP_TerminalDeleteNotify(UdpInstance* h, const char* text) {
    return guarded(h, -1, [&](Instance& in) { return TerminalNotify(in, COMMAND_TERMINAL_DELETE_NOTIFY, text); });
}

QL_API std::int32_t NVX_UDP_TerminalShutdown(UdpInstance* h) {
    return guarded(h, -1, [&](Instance& in) { return TerminalShutdown(in); });
}

// The third pointer argument is not used here or by SendSystemData.
QL_API std::int32_t NVX_UDP_SendData(UdpInstance* h, const DataPacket* packet, std::uint8_t*) {
    return guarded(h, -1, [&](Instance& in) { return SendData(in, packet); });
}

QL_API std::int32_t NVX_UDP_SendSystemData(UdpInstance* h, const DataPacket* packet, std::uint8_t*) {
    return guarded(h, -1, [&](Instance& in) { return SendSystemData(in, packet); });
}

QL_API std::int32_t NVX_UDP_SendP2PData(UdpInstance* h, const DataPacket* packet, std::uint8_t* work) {
    // Unlike SendData, a null third argument makes this return -1 without sending; the pointer
    // itself is not passed on.
    return guarded(h, -1, [&](Instance& in) { return work ? SendP2PData(in, packet) : -1; });
}

QL_API std::int32_t NVX_UDP_GetData(UdpInstance* h, std::uint8_t* buffer, std::int32_t* length) {
    // Returns -3 when no packet is queued; *length is in-out, the buffer size in and the copied
    // byte count out.
    return guarded(h, -1, [&](Instance& in) { return GetData(in, buffer, length); });
}

QL_API std::int32_t NVX_UDP_WaitData(UdpInstance* h, std::int32_t milliseconds) {
    // A negative time is treated as zero; returns 0 when waitData reports data and -3 otherwise.
    return guarded(h, -1, [&](Instance& in) { return WaitData(in, milliseconds); });
}

}  // extern "C"
