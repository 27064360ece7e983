// The wave device exports: each checks the object and forwards to it; nothing thrown crosses into C.
#include <new>

#include "terminal/media/wave_operation.h"
#include "qlterminal/ql_wave.h"

namespace {

template <class F>
std::int32_t guarded(WaveOperation* object, F f) {
    // A null handle and a thrown error both give -1, so callers cannot tell them apart.
    if (!object) return -1;
    try {
        return f(*object);
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

// A null name becomes empty. Allocation failure gives null through nothrow, and the try also
// catches throws from the backend and mixer factories or the constructor.
QL_API WaveOperation* QL_WaveOperation_Init(const char* name) {
    try {
        // The sound system as the environment chooses it: PulseAudio, or the virtual devices.
        auto* object = new (std::nothrow) WaveOperation(name ? name : "", platform::audio::makeBackendFromEnvironment(),
                                                        platform::audio::makeMixerFromEnvironment());
        if (!object) return nullptr;
        // A returned handle always has its event thread running. If the thread cannot start, the
        // object is deleted here.
        if (!object->start()) {
            delete object;
            return nullptr;
        }
        return object;
    } catch (...) {
        return nullptr;
    }
}

QL_API std::int32_t QL_WaveOperation_Destroy(WaveOperation* object) {
    return guarded(object, [](WaveOperation& o) {
        // The destructor closes both devices and stops the thread, so the handle must not be used
        // after this returns.
        delete &o;
        return 0;
    });
}

QL_API std::int32_t QL_WaveOperation_SetWaveInCallBack(WaveOperation* object, QL_WaveInCallback callback) {
    return guarded(object, [&](WaveOperation& o) {
        // A null callback is stored as is and stops recorded blocks from being delivered.
        o.setWaveInCallback(callback);
        return 0;
    });
}

QL_API std::int32_t QL_WaveIn_Open(WaveOperation* object, std::int32_t device) {
    return guarded(object, [&](WaveOperation& o) { return o.openInput(device); });
}

QL_API std::int32_t QL_WaveIn_Close(WaveOperation* object) {
    return guarded(object, [](WaveOperation& o) { return o.closeInput(); });
}

QL_API std::int32_t QL_WaveOut_Open(WaveOperation* object, std::int32_t device) {
    return guarded(object, [&](WaveOperation& o) { return o.openOutput(device); });
}

QL_API std::int32_t QL_WaveOut_Close(WaveOperation* object) {
    return guarded(object, [](WaveOperation& o) { return o.closeOutput(); });
}

QL_API std::int32_t QL_Wave_Out_Play(WaveOperation* object, const std::uint8_t* samples, std::int32_t bytes) {
    // Returns the bytes handed to the device in whole 1,280-byte blocks. Less than a block is kept
    // for the next call, and what finds no free block is dropped.
    return guarded(object, [&](WaveOperation& o) { return o.play(samples, bytes); });
}

QL_API std::int32_t QL_WaveIn_GetDeviceName(WaveOperation* object, std::int32_t device, char* name) {
    // name must have room for up to 255 bytes plus the terminator.
    return guarded(object, [&](WaveOperation& o) { return o.inputDeviceName(device, name); });
}

QL_API std::int32_t QL_WaveOut_GetDeviceName(WaveOperation* object, std::int32_t device, char* name) {
    return guarded(object, [&](WaveOperation& o) { return o.outputDeviceName(device, name); });
}

QL_API std::int32_t QL_WaveIn_GetVolume(WaveOperation* object) {
    // Returns -1 unless the input device is open.
    return guarded(object, [](WaveOperation& o) { return o.inputVolume(); });
}

QL_API std::int32_t QL_WaveIn_SetVolume(WaveOperation* object, std::int32_t volume) {
    return guarded(object, [&](WaveOperation& o) { return o.setInputVolume(volume); });
}

QL_API std::int32_t QL_WaveOut_GetVolume(WaveOperation* object) {
    return guarded(object, [](WaveOperation& o) { return o.outputVolume(); });
}

QL_API std::int32_t QL_WaveOut_SetVolume(WaveOperation* object, std::int32_t volume) {
    return guarded(object, [&](WaveOperation& o) { return o.setOutputVolume(volume); });
}

}  // extern "C"
