/* The net phone engine (QL_Netphone_*): calls through a telephone gateway terminal (kind 10).
 *
 * The caller owns one NetphoneContext, registers it with QL_Netphone_Init, fills in names, host,
 * port and devices, and polls the state and reason fields that the engine writes from its thread
 * through QL_Netphone_ReadContext, which copies them under the engine's lock.
 * Fields that hold handles are 4 bytes wide: they carry 32-bit handle numbers of the library, not
 * pointers (QL_Netphone_SetInstance writes the instance's number). */
#ifndef QLTERMINAL_QL_NETPHONE_H
#define QLTERMINAL_QL_NETPHONE_H

#include <stddef.h>
#include <stdint.h>

#include "qlterminal/ql_export.h"
#include "qlterminal/nvx_udp.h"

QL_BEGIN_DECLS

#pragma pack(push, 1)

typedef struct NetphoneContext {
    char terminalName[32];
    char password[32];
    char serviceHost[32];        /* dotted address or name */
    int32_t servicePort;         /* the low 16 bits are used */
    char number[50];             /* the current call's number; the engine's for an incoming call */
    int32_t waveInDevice;        /* -1 after init */
    int32_t waveOutDevice;       /* -1 after init */
    uint8_t callState;           /* NETPHONE_STATE_* or a gateway's own value up to 10 */
    int32_t audioPayloadType;    /* -1 none */
    int32_t reason;              /* NETPHONE_REASON_* or a gateway's own value */
    char gatewayName[32];
    uint32_t instanceHandle;     /* set by QL_Netphone_SetInstance */
    int32_t localAudioPort;
    char remoteAudioAddress[32];
    int32_t remoteAudioPort;
    uint8_t lock[24];
    int32_t cameraIndex;         /* -1 after init */
    uint32_t remoteVideoWindow;
    uint32_t localVideoWindow;
    int32_t videoPayloadType;    /* -1 none */
    int32_t videoWidth;
    int32_t videoHeight;
    float videoFrameRate;
    char remoteVideoAddress[32];
    int32_t remoteVideoPort;
    int32_t localVideoPort;
    int32_t gatewayValueA;
    int32_t gatewayValueB;
    uint8_t gatewayValueC[4];
    uint8_t audioStartRequested;
    uint32_t audioStream;
    uint32_t audioProfile;
    uint32_t audioSession;
    uint32_t audioEventQueue;
    uint8_t videoStartRequested;
    uint32_t videoStream;
    uint32_t videoProfile;
    uint32_t videoSession;
    uint32_t videoEventQueue;
} NetphoneContext;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(NetphoneContext) == 381, "NetphoneContext is 381 bytes");
QL_STATIC_ASSERT(offsetof(NetphoneContext, number) == 100, "number at 100");
QL_STATIC_ASSERT(offsetof(NetphoneContext, callState) == 158, "call state at 158");
QL_STATIC_ASSERT(offsetof(NetphoneContext, reason) == 163, "reason at 163");
QL_STATIC_ASSERT(offsetof(NetphoneContext, gatewayName) == 167, "gateway name at 167");
QL_STATIC_ASSERT(offsetof(NetphoneContext, instanceHandle) == 199, "instance at 199");
QL_STATIC_ASSERT(offsetof(NetphoneContext, remoteAudioAddress) == 207, "remote audio address at 207");
QL_STATIC_ASSERT(offsetof(NetphoneContext, lock) == 243, "lock at 243");
QL_STATIC_ASSERT(offsetof(NetphoneContext, videoPayloadType) == 279, "video payload type at 279");
QL_STATIC_ASSERT(offsetof(NetphoneContext, videoFrameRate) == 291, "frame rate at 291");
QL_STATIC_ASSERT(offsetof(NetphoneContext, gatewayValueA) == 335, "value A at 335");
QL_STATIC_ASSERT(offsetof(NetphoneContext, audioStartRequested) == 347, "audio start at 347");
QL_STATIC_ASSERT(offsetof(NetphoneContext, videoStartRequested) == 364, "video start at 364");
QL_STATIC_ASSERT(offsetof(NetphoneContext, videoEventQueue) == 377, "video event queue at 377");

/* Call states. */
enum {
    NETPHONE_STATE_IDLE = 0,
    NETPHONE_STATE_DIALLING = 1,
    NETPHONE_STATE_RINGING_FAR = 2,
    NETPHONE_STATE_CONNECTED = 3,
    NETPHONE_STATE_LOST_AFTER_CONNECT = 4,
    NETPHONE_STATE_LOST_BEFORE_CONNECT = 5,
    NETPHONE_STATE_INCOMING_RINGING = 11,
    NETPHONE_STATE_INCOMING_CONNECTED = 12,
    NETPHONE_STATE_INCOMING_ENDED = 13
};

/* Reason codes the engine itself sets; gateways report others. */
enum {
    NETPHONE_REASON_NONE = 0,
    NETPHONE_REASON_NOT_PLACED = 1,
    NETPHONE_REASON_FAR_SIDE_GONE = 6
};

/* 0 on success, -1 on refusal. */
QL_API int32_t QL_Netphone_Init(NetphoneContext* context);
/* Hands the engine the instance it signals through and stores its handle number in the context.
 * A null instance takes the instance back (after QL_Netphone_Stop, before NVX_UDP_Destroy), so that
 * a later stop or free does not reach a destroyed instance. -1 without a registered context. */
QL_API int32_t QL_Netphone_SetInstance(UdpInstance* instance);
QL_API int32_t QL_Netphone_Start(void);
QL_API int32_t QL_Netphone_Stop(void);
QL_API int32_t QL_Netphone_Free(void);
QL_API int32_t QL_Netphone_Call(void);
QL_API int32_t QL_Netphone_AcceptCall(void);
QL_API int32_t QL_Netphone_Hangup(void);
QL_API int32_t QL_Netphone_DialKey(char key);
/* Copies the registered context into `copy` under the lock the engine's threads write its call
 * fields with (state, reason, number, gateway, media): a poller reads a consistent record instead
 * of fields half written. 0; -1 without a registered context or for a null copy. */
QL_API int32_t QL_Netphone_ReadContext(NetphoneContext* copy);
/* Starts the requested media streams; call it from the thread that owns the user interface. */
QL_API int32_t QL_MainThreadProcess(void);

/* Call records and channel status for the service host. 0; -1 for a null instance. */
QL_API int32_t NVX_UDP_ReportCDR(UdpInstance* instance, const uint8_t* record174);
QL_API int32_t NVX_UDP_ReportChannelStatus(UdpInstance* instance, int32_t value1, int32_t value2);

QL_END_DECLS

#endif
