#pragma once
// NetphoneContext: the 381-byte record the client owns for the whole run and shares with the
// terminal library's net-phone engine. The engine's threads write the state and reason; the client
// fills names, number, devices and video windows. Texts are single-byte and NUL-terminated.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace netphone {

#pragma pack(push, 1)
struct NetphoneContext {
    char terminalName[32];       // 0
    char password[32];           // 32
    char serverHost[32];         // 64: dotted address text
    std::int32_t serverPort;     // 96
    char phoneNumber[50];        // 100
    std::int32_t waveInDevice;   // 150
    std::int32_t waveOutDevice;  // 154
    std::uint8_t callState;      // 158
    std::int32_t audioPayload;   // 159
    std::int32_t reason;         // 163
    char gatewayName[32];        // 167
    std::uint32_t udpInstance;   // 199
    std::int32_t localAudioPort; // 203
    char remoteAudioHost[32];    // 207
    std::int32_t remoteAudioPort;  // 239
    std::uint8_t lock[24];       // 243
    std::int32_t videoDevice;    // 267
    std::uint32_t remoteVideoWindow;  // 271
    std::uint32_t localVideoWindow;   // 275
    std::int32_t videoPayload;   // 279
    std::int32_t videoWidth;     // 283
    std::int32_t videoHeight;    // 287
    float videoFrameRate;        // 291
    char remoteVideoHost[32];    // 295
    std::int32_t remoteVideoPort;  // 327
    std::int32_t localVideoPort;   // 331
    std::int32_t gatewayValueA;  // 335
    std::int32_t gatewayValueB;  // 339
    std::uint8_t gatewayValueC[4];  // 343
    std::uint8_t audioStartRequested;  // 347
    std::uint32_t audioStream;   // 348
    std::uint32_t audioProfile;  // 352
    std::uint32_t audioSession;  // 356
    std::uint32_t audioEvents;   // 360
    std::uint8_t videoStartRequested;  // 364
    std::uint32_t videoStream;   // 365
    std::uint32_t videoProfile;  // 369
    std::uint32_t videoSession;  // 373
    std::uint32_t videoEvents;   // 377
};
#pragma pack(pop)

static_assert(sizeof(NetphoneContext) == 381);
static_assert(offsetof(NetphoneContext, password) == 32);
static_assert(offsetof(NetphoneContext, serverHost) == 64);
static_assert(offsetof(NetphoneContext, serverPort) == 96);
static_assert(offsetof(NetphoneContext, phoneNumber) == 100);
static_assert(offsetof(NetphoneContext, waveInDevice) == 150);
static_assert(offsetof(NetphoneContext, waveOutDevice) == 154);
static_assert(offsetof(NetphoneContext, callState) == 158);
static_assert(offsetof(NetphoneContext, audioPayload) == 159);
static_assert(offsetof(NetphoneContext, reason) == 163);
static_assert(offsetof(NetphoneContext, gatewayName) == 167);
static_assert(offsetof(NetphoneContext, udpInstance) == 199);
static_assert(offsetof(NetphoneContext, localAudioPort) == 203);
static_assert(offsetof(NetphoneContext, remoteAudioHost) == 207);
static_assert(offsetof(NetphoneContext, remoteAudioPort) == 239);
static_assert(offsetof(NetphoneContext, lock) == 243);
static_assert(offsetof(NetphoneContext, videoDevice) == 267);
static_assert(offsetof(NetphoneContext, remoteVideoWindow) == 271);
static_assert(offsetof(NetphoneContext, localVideoWindow) == 275);
static_assert(offsetof(NetphoneContext, videoPayload) == 279);
static_assert(offsetof(NetphoneContext, videoWidth) == 283);
static_assert(offsetof(NetphoneContext, videoHeight) == 287);
static_assert(offsetof(NetphoneContext, videoFrameRate) == 291);
static_assert(offsetof(NetphoneContext, remoteVideoHost) == 295);
static_assert(offsetof(NetphoneContext, remoteVideoPort) == 327);
static_assert(offsetof(NetphoneContext, localVideoPort) == 331);
static_assert(offsetof(NetphoneContext, gatewayValueA) == 335);
static_assert(offsetof(NetphoneContext, gatewayValueB) == 339);
static_assert(offsetof(NetphoneContext, gatewayValueC) == 343);
static_assert(offsetof(NetphoneContext, audioStartRequested) == 347);
static_assert(offsetof(NetphoneContext, audioStream) == 348);
static_assert(offsetof(NetphoneContext, audioEvents) == 360);
static_assert(offsetof(NetphoneContext, videoStartRequested) == 364);
static_assert(offsetof(NetphoneContext, videoStream) == 365);
static_assert(offsetof(NetphoneContext, videoEvents) == 377);

// Copies text into a fixed field, cut to leave room for the terminator; the rest is zeroed.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// The text of a fixed field up to its terminator, never past its end.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace netphone
