/* Wave devices (QL_WaveOperation_*, QL_WaveIn_*, QL_WaveOut_*, QL_Wave_Out_Play) and the audio
 * client (QL_AVClient_*).
 *
 * A WaveOperation records and plays 8 kHz 16-bit mono PCM in blocks of 1,280 bytes (640 samples,
 * 80 ms), four blocks queued at each device, through the platform's sound system (PulseAudio; with
 * ORVANE_AUDIO=virtual, WAV files named by ORVANE_AUDIO_IN and ORVANE_AUDIO_OUT). Recorded blocks
 * have the speaker's echo removed and are handed to the wave-in callback on the object's own
 * thread. Device indices count from 0 in the order of the name lists; any index outside the list
 * (the list's length, -1) opens the system's default device. Every call returns -1 for a null
 * object.
 *
 * The audio client logs a terminal in, connects it to one peer terminal and streams G.729A audio
 * both ways as channel data of type 2: every recorded block goes out as 8 coded frames (80 bytes),
 * every such packet received is played. One client per process.
 *
 * Names on other platforms: the audio client's calls are also known with the Windows call-convention
 * decorations _QL_AVClient_Init@4, _QL_AVClient_Start@0 and _QL_AVClient_Stop@0. An ELF linker reads
 * "@" as a symbol version, so this library exports the plain C names QL_AVClient_Init,
 * QL_AVClient_Start and QL_AVClient_Stop. */
#ifndef QLTERMINAL_QL_WAVE_H
#define QLTERMINAL_QL_WAVE_H

#include <stddef.h>
#include <stdint.h>

#include "qlterminal/ql_export.h"
#include "qlterminal/nvx_udp.h"

QL_BEGIN_DECLS

#define QL_WAVE_SAMPLE_RATE 8000
#define QL_WAVE_BLOCK_BYTES 1280
#define QL_WAVE_BUFFERS 4
#define QL_WAVE_NAME_BYTES 256
#define QL_WAVE_MAX_VOLUME 65535

typedef struct WaveOperation WaveOperation;

/* Called on the object's thread with each recorded block (1,280 bytes); must return quickly. */
typedef void (*QL_WaveInCallback)(WaveOperation* object, const uint8_t* block, int32_t bytes);

/* A new object named `name` (copied; may be NULL), devices closed; NULL when its thread cannot be
 * started. */
QL_API WaveOperation* QL_WaveOperation_Init(const char* name);
/* Closes what is still open and frees the object. 0. */
QL_API int32_t QL_WaveOperation_Destroy(WaveOperation* object);
/* NULL removes the callback. 0. */
QL_API int32_t QL_WaveOperation_SetWaveInCallBack(WaveOperation* object, QL_WaveInCallback callback);

/* 0; -1 when that side is open already or the device refuses. */
QL_API int32_t QL_WaveIn_Open(WaveOperation* object, int32_t device);
QL_API int32_t QL_WaveIn_Close(WaveOperation* object);
QL_API int32_t QL_WaveOut_Open(WaveOperation* object, int32_t device);
QL_API int32_t QL_WaveOut_Close(WaveOperation* object);

/* Plays `bytes` bytes of samples: fills the free output blocks, first with the tail kept from the
 * previous call; a tail shorter than a block is kept for the next call, and data left when all four
 * blocks are queued is dropped. Returns the bytes handed to the device (a multiple of 1,280); -1
 * when the output is closed or the arguments are bad. */
QL_API int32_t QL_Wave_Out_Play(WaveOperation* object, const uint8_t* samples, int32_t bytes);

/* Copies the device's name (at most 255 bytes and a NUL) into `name` (256 bytes). 0; -1 for an
 * index outside the device list. */
QL_API int32_t QL_WaveIn_GetDeviceName(WaveOperation* object, int32_t device, char* name);
QL_API int32_t QL_WaveOut_GetDeviceName(WaveOperation* object, int32_t device, char* name);

/* Volumes 0..65535 of the whole device (the sound system's source and sink volume, which other
 * programs share). Input: the device the input has open; -1 while it is closed or the sound system
 * cannot be reached. Output: the device the output has open, else the default one; -1 when the
 * sound system cannot be reached. Set: 0; -1 as for reading, or for a volume outside 0..65535. */
QL_API int32_t QL_WaveIn_GetVolume(WaveOperation* object);
QL_API int32_t QL_WaveIn_SetVolume(WaveOperation* object, int32_t volume);
QL_API int32_t QL_WaveOut_GetVolume(WaveOperation* object);
QL_API int32_t QL_WaveOut_SetVolume(WaveOperation* object, int32_t volume);

#pragma pack(push, 1)

/* The audio client's record, allocated by the caller. Texts are NUL-terminated. Fields that hold
 * handles are 4 bytes wide: they carry the library's 32-bit handle numbers, not pointers;
 * QL_AVClient_SetWaveOperation and QL_AVClient_SetInstance write those of the caller's objects. */
typedef struct AVClientRecord {
    char terminalName[32];
    char password[32];
    char serviceHost[32];        /* dotted address or name */
    uint16_t servicePort;
    uint8_t reserved1[2];
    char peerName[32];           /* at most 30 characters */
    uint8_t reserved2[18];
    int32_t waveInDevice;        /* -1 after init */
    int32_t waveOutDevice;       /* -1 after init */
    uint32_t waveOperation;      /* set by QL_AVClient_SetWaveOperation */
    uint32_t encoder;            /* library, while running */
    uint32_t decoder;            /* library, while running */
    uint32_t sendBuffer;         /* library, while running */
    int32_t reserved3;           /* -1 after init */
    uint8_t reserved4[16];
    uint32_t noiseSuppressor;    /* library, while running */
    uint8_t state;               /* AVCLIENT_STATE_* */
    uint8_t reserved5[4];
    int32_t failed;              /* 1 when the login or the connection to the peer failed */
    uint32_t instanceHandle;     /* set by QL_AVClient_SetInstance */
    uint8_t reserved6[24];
} AVClientRecord;

#pragma pack(pop)

QL_STATIC_ASSERT(sizeof(AVClientRecord) == 235, "AVClientRecord is 235 bytes");
QL_STATIC_ASSERT(offsetof(AVClientRecord, servicePort) == 96, "port at 96");
QL_STATIC_ASSERT(offsetof(AVClientRecord, peerName) == 100, "peer at 100");
QL_STATIC_ASSERT(offsetof(AVClientRecord, waveInDevice) == 150, "wave-in device at 150");
QL_STATIC_ASSERT(offsetof(AVClientRecord, waveOperation) == 158, "wave object at 158");
QL_STATIC_ASSERT(offsetof(AVClientRecord, reserved3) == 174, "reserved value at 174");
QL_STATIC_ASSERT(offsetof(AVClientRecord, noiseSuppressor) == 194, "noise suppressor at 194");
QL_STATIC_ASSERT(offsetof(AVClientRecord, state) == 198, "state at 198");
QL_STATIC_ASSERT(offsetof(AVClientRecord, failed) == 203, "failure at 203");
QL_STATIC_ASSERT(offsetof(AVClientRecord, instanceHandle) == 207, "instance at 207");

enum {
    AVCLIENT_STATE_IDLE = 0,
    AVCLIENT_STATE_RUNNING = 1,
    AVCLIENT_STATE_ENDED = 5     /* the peer went away; 4 for a client that ended from state 3 */
};

/* Registers `record` (cleared, devices -1). 0; -1 for NULL or when a client is registered. */
QL_API int32_t QL_AVClient_Init(AVClientRecord* record);
/* Hands the registered client the wave object or the transport instance it uses and writes its
 * handle number into the record. 0; -1 when no client is registered or the argument is NULL. */
QL_API int32_t QL_AVClient_SetWaveOperation(WaveOperation* object);
QL_API int32_t QL_AVClient_SetInstance(UdpInstance* instance);
/* Logs in, connects to the peer and starts streaming. 0 streaming; -1 refused (a start or stop in
 * progress, no client, no instance or wave object, an own or peer name that is empty or the same)
 * or the login or connection failed; -2 the codecs or devices could not be set up. After -1 for a
 * failed login or connection and after -2 the client is stopped and unregistered. */
QL_API int32_t QL_AVClient_Start(void);
/* Ends the call, closes the devices and unregisters the record (Init is needed again). 0; -1 when no
 * client is registered or a start or stop is in progress. */
QL_API int32_t QL_AVClient_Stop(void);

QL_END_DECLS

#endif
