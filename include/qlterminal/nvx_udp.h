/* Transport instances, terminals and data (NVX_UDP_*). */
#ifndef QLTERMINAL_NVX_UDP_H
#define QLTERMINAL_NVX_UDP_H

#include <stdint.h>

#include "qlterminal/ql_export.h"

QL_BEGIN_DECLS

/* A transport instance: one UDP socket, a login to the service host and links to terminals. */
typedef struct UdpInstance UdpInstance;

#pragma pack(push, 1)

/* A terminal as the service host describes it. Numbers in host order once received. */
typedef struct TerminalInfo {
    char name[32];
    char publicAddress[32];
    uint16_t publicPort;
    char lanAddress[32];
    uint16_t lanPort;
    int32_t linkType;        /* 2 = service host, 10 = service terminal, others = terminals */
    uint8_t key[16];
    char connectionId[32];
    int32_t valueA;
    char textA[32];
    int32_t valueB;
    char textB[32];          /* own record: the terminal that stores offline files */
    int32_t valueC;
    uint8_t unused[8];
} TerminalInfo;

/* A pending or answered terminal query. */
typedef struct TerminalQuery {
    int32_t done;            /* 1 when the service host answered */
    TerminalInfo info;
} TerminalQuery;

/* Head of application data; the names field and the data follow it directly. */
typedef struct DataPacket {
    int32_t dataType;        /* 4 = file protocol, 6 from the service host = system message */
    char sender[32];         /* set by the library when sending */
    int32_t namesLength;     /* N: recipients separated by tabs, at most 1,024 bytes */
    int32_t dataLength;      /* D: at least 1 */
    /* char names[N]; uint8_t data[D]; */
} DataPacket;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TerminalInfo) == 236, "TerminalInfo is 236 bytes");
static_assert(sizeof(TerminalQuery) == 240, "TerminalQuery is 240 bytes");
static_assert(sizeof(DataPacket) == 44, "DataPacket head is 44 bytes");
#else
_Static_assert(sizeof(TerminalInfo) == 236, "TerminalInfo is 236 bytes");
_Static_assert(sizeof(TerminalQuery) == 240, "TerminalQuery is 240 bytes");
_Static_assert(sizeof(DataPacket) == 44, "DataPacket head is 44 bytes");
#endif

/* Instance. Port 0 takes the first free port from 6000 up. NULL on failure. */
QL_API UdpInstance* NVX_UDP_Init(uint16_t port);
QL_API int32_t NVX_UDP_Destroy(UdpInstance* instance);

/* Blocking calls (login, queries, connections) call this pump every few milliseconds on the
 * thread that registered it, so that a caller's event loop keeps running during the call.
 * NULL removes it. */
typedef void (*NVX_UDP_MessagePump)(void* context);
QL_API int32_t NVX_UDP_SetMessagePump(NVX_UDP_MessagePump pump, void* context);

/* Service host. */
QL_API int32_t NVX_UDP_ConnectQuorlan(UdpInstance* instance, const char* host, uint16_t port, const char* name,
                                      const char* password, int32_t role, int32_t extra);
QL_API int32_t NVX_UDP_DisConnectFromQuorlan(UdpInstance* instance);
QL_API int32_t NVX_UDP_GetServerStatus(UdpInstance* instance);

/* Terminals. Status: 1 created, 2 half-open, 3 connected, 4 connected through a relay, 255 unknown. */
QL_API int32_t NVX_UDP_GetTerminalInfo(UdpInstance* instance, const char* name, TerminalQuery* out, uint8_t flag);
QL_API int32_t NVX_UDP_ConnectTerminal(UdpInstance* instance, const char* name);
QL_API int32_t NVX_UDP_ConnectTerminalByProxy(UdpInstance* instance, const char* name);
QL_API int32_t NVX_UDP_ConnectServiceTerminal(UdpInstance* instance, int32_t kind, TerminalQuery* out);
QL_API int32_t NVX_UDP_GetTerminalStatus(UdpInstance* instance, const char* name);
QL_API int32_t NVX_UDP_GetTerminalIsLAN(UdpInstance* instance, const char* name);
QL_API int32_t NVX_UDP_GetConnectedTerminalInfo(UdpInstance* instance, const char* name, TerminalInfo* out);
QL_API int32_t NVX_UDP_DisConnectFromTerminal(UdpInstance* instance, const char* name);
QL_API int32_t NVX_UDP_TerminalAddNotify(UdpInstance* instance, const char* text);
QL_API int32_t NVX_UDP_TerminalDeleteNotify(UdpInstance* instance, const char* text);
QL_API int32_t NVX_UDP_TerminalShutdown(UdpInstance* instance);

/* Application data. `packet` points to a DataPacket head followed by names and data; `work` is a
 * 65,536-byte buffer or NULL (required for NVX_UDP_SendP2PData). */
QL_API int32_t NVX_UDP_SendData(UdpInstance* instance, const DataPacket* packet, uint8_t* work);
QL_API int32_t NVX_UDP_SendSystemData(UdpInstance* instance, const DataPacket* packet, uint8_t* work);
QL_API int32_t NVX_UDP_SendP2PData(UdpInstance* instance, const DataPacket* packet, uint8_t* work);
/* Copies the oldest received packet (head, names, data) into `buffer`, cut to `*length`. -3: none. */
QL_API int32_t NVX_UDP_GetData(UdpInstance* instance, uint8_t* buffer, int32_t* length);
/* Waits up to `milliseconds` until a received packet is queued for NVX_UDP_GetData, so that a
 * caller need not poll. 0: one is queued; -3: none came in time; -1: no instance. */
QL_API int32_t NVX_UDP_WaitData(UdpInstance* instance, int32_t milliseconds);

QL_END_DECLS

#endif
