#pragma once
// What the dial pad needs besides the engine: the ring tone player, the volume of the devices in
// use and the USB handset. Each has a null form for machines without it.

#include <cstdint>
#include <string>

namespace netphone {

// The main window's ring player: plays a file once; the poll starts it again while it rings.
class RingPlayer {
public:
    virtual ~RingPlayer() = default;
    virtual bool playing() const = 0;
    virtual void play(const std::string& file) = 0;
    virtual void stop() = 0;
};

class NullRingPlayer : public RingPlayer {
public:
    bool playing() const override { return false; }
    void play(const std::string&) override {}
    void stop() override {}
};

// Volumes of the call's devices, 0 to 65535, as the sound system's mixer keeps them.
class PhoneMixer {
public:
    virtual ~PhoneMixer() = default;
    // Chooses the devices of the call (device indices of the settings).
    virtual void selectDevices(int waveIn, int waveOut) = 0;
    virtual std::uint32_t microphoneVolume() = 0;
    virtual std::uint32_t speakerVolume() = 0;
    virtual void setMicrophoneVolume(std::uint32_t volume) = 0;
    // Sets both the speakers and the wave-out volume.
    virtual void setSpeakerVolume(std::uint32_t volume) = 0;
};

// Keeps the volumes in memory: the stand-in where no mixer is reachable.
class MemoryMixer : public PhoneMixer {
public:
    void selectDevices(int, int) override {}
    std::uint32_t microphoneVolume() override { return microphone; }
    std::uint32_t speakerVolume() override { return speaker; }
    void setMicrophoneVolume(std::uint32_t v) override { microphone = v; }
    void setSpeakerVolume(std::uint32_t v) override { speaker = v; }
    std::uint32_t microphone = 49152, speaker = 49152;
};

// The USB handset's notices. Texts of more than 31 characters are not sent.
class Handset {
public:
    virtual ~Handset() = default;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void signedIn() = 0;
    virtual void signedOut() = 0;
    virtual void incomingCall(const std::string& number) = 0;
    virtual void dialling(const std::string& number) = 0;
    virtual void connected() = 0;
    virtual void balance(std::int32_t fen) = 0;
    virtual void idle(const std::string& number) = 0;
};

// No handset driver exists on this platform: the dial pad works alone and nothing is sent.
class NullHandset : public Handset {
public:
    void open() override {}
    void close() override {}
    void signedIn() override {}
    void signedOut() override {}
    void incomingCall(const std::string&) override {}
    void dialling(const std::string&) override {}
    void connected() override {}
    void balance(std::int32_t) override {}
    void idle(const std::string&) override {}
};

}  // namespace netphone
