#pragma once
// A measured transport is two connected endpoints, A and B, on loopback that carry reliable
// datagrams. The harness measures every registered transport with the same payloads and prints
// the figures with their ratio to the baseline (the first registered, ENet) of the same run.
//
// To add a transport, implement ReliablePair in a source of this target and register it:
//   static bench::Registrar registrar("NVX_UDP_SendData", [] { return std::make_unique<MyPair>(); });

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

enum class Side { A, B };

class ReliablePair {
public:
    virtual ~ReliablePair() = default;
    // Sets up both endpoints and connects them; false with *error set when that fails.
    virtual bool connect(std::string* error) = 0;
    // Queues one reliable datagram from `from` to the other side; false when refused.
    virtual bool send(Side from, const std::uint8_t* data, std::size_t size) = 0;
    // Waits up to `timeout` for the next datagram that arrived at `at`; false on time-out.
    virtual bool receive(Side at, std::vector<std::uint8_t>& out, std::chrono::milliseconds timeout) = 0;
    // Tears both endpoints down.
    virtual void close() = 0;
};

using Factory = std::function<std::unique_ptr<ReliablePair>()>;

struct Registrar {
    Registrar(std::string name, Factory factory, bool baseline = false);
};

struct Figures {
    double packetsPerSecond = 0;
    double rttMedianUs = 0;
    double rttP99Us = 0;
    std::size_t delivered = 0, sent = 0;
    bool ok = false;
    std::string error;
};

struct Settings {
    std::size_t throughputPackets = 20000;
    std::size_t window = 128;              // datagrams in flight during the throughput run
    std::size_t latencyRounds = 2000;
    std::chrono::milliseconds receiveTimeout{5000};
};

// Throughput (A to B, `window` in flight) and ping-pong round trips for one payload size.
Figures measure(ReliablePair& pair, std::size_t payload, const Settings& settings);

struct Entry {
    std::string name;
    Factory factory;
};
// The registered transports, the baseline first.
std::vector<Entry>& transports();

}  // namespace bench
