#pragma once
// The gateway's RTP side: one UDP socket per call leg. A leg learns its peer from the first
// packet that arrives and keeps it, dropping packets from other sources (the engine does not
// announce its port; a SIP leg is told its peer from the SDP and latches onto the first packet
// from that address or port) and then plays a tone, echoes what it receives, or forwards it to a partner leg
// (a bridged call), transcoding when the two legs' codecs differ and renumbering telephone
// events to the partner's payload type. Every key pressed on a leg (an RTP telephone event) is
// reported once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>

#include "audio_codecs.h"
#include "rtp_packet.h"

namespace quorlan_gateway {

enum class LegMedia { Silent, Tone, Echo, Bridge };

// Called on the legs' thread with the leg's id and the key.
using KeyFn = std::function<void(const std::string& id, char key)>;
// A line about a leg's addresses and packet counts, for tracing where media goes (called on any thread).
using MediaLogFn = std::function<void(const std::string& line)>;

class RtpLegs {
public:
    // `payloadType` is every new leg's codec: kPcmuPayloadType, kPcmaPayloadType or kG729PayloadType.
    explicit RtpLegs(std::string bindAddress, double toneHz = 440.0, int payloadType = kPcmuPayloadType,
                     KeyFn onKey = {}, MediaLogFn log = {});
    ~RtpLegs();
    // Opens a leg on a free even port from `firstPort` up (starting at a random one) of
    // `address` (empty: the legs' bind address); its port, or 0.
    std::uint16_t open(const std::string& id, LegMedia media, std::uint16_t firstPort = 7000,
                       const std::string& address = {});
    void setMedia(const std::string& id, LegMedia media, const std::string& partner = {});
    // The codec a leg speaks and the payload type of its telephone events (-1: none; events
    // bridged to it are dropped).
    void setCodec(const std::string& id, int payloadType, int eventPayloadType);
    // A leg's peer, known beforehand (from SDP): it sends there until it latches onto the first
    // packet from that address or port.
    void setPeer(const std::string& id, const sockaddr_in& peer);
    void close(const std::string& id);
    // Packets received and sent on a leg so far.
    std::uint64_t received(const std::string& id);
    std::uint64_t sent(const std::string& id);

private:
    struct Leg;
    void run();
    void sendTone(Leg& leg);
    void forward(Leg& from, const RtpView& rtp, std::span<const std::uint8_t> packet);
    void sendTo(Leg& leg, const sockaddr_in& to, const std::uint8_t* data, std::size_t size);
    // Makes the thread take the legs again (a leg opened, closed or changed) or see stop_.
    void wake();

    std::string bind_;
    double toneHz_;
    int payloadType_;
    KeyFn onKey_;
    MediaLogFn log_;
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Leg>> legs_;
    std::atomic<bool> stop_{false};
    int wake_ = -1;  // an eventfd the thread waits on beside the legs' sockets
    std::thread thread_;
};

}  // namespace quorlan_gateway
