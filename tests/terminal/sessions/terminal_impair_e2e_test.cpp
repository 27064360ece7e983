// Fault injection: udp-impair between a terminal and quorlan-host drops, duplicates, reorders and
// delays datagrams both ways; messages on the service-host link still arrive complete, once and in
// order (gaps are asked for again).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QLTerminal.h"
#include "host_process.h"

namespace {

std::vector<std::uint8_t> systemPacket(std::uint32_t number, std::size_t size) {
    std::vector<std::uint8_t> b(sizeof(DataPacket) + size);
    DataPacket head{};
    head.dataType = 7;
    head.dataLength = static_cast<std::int32_t>(size);
    std::memcpy(b.data(), &head, sizeof head);
    for (std::size_t i = 0; i < size; ++i) b[sizeof head + i] = static_cast<std::uint8_t>(number + i);
    std::memcpy(b.data() + sizeof head, &number, 4);
    return b;
}

}  // namespace

TEST(TerminalImpairedLink, ServiceHostLinkDeliversCompleteAndInOrder) {
    e2e::Host host({"alice:a"}, {}, {"--echo-system-data"});
    e2e::Process relay({UDP_IMPAIR_PATH, "--target", "127.0.0.1:" + std::to_string(host.port()), "--bind",
                        "127.0.0.1", "--port", "0", "--seed", "11", "--loss", "0.08", "--dup", "0.1", "--reorder",
                        "0.2", "--jitter", "5"});
    const std::string listening = relay.waitFor("listening ");
    ASSERT_FALSE(listening.empty());
    const auto relayPort = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(' ') + 1)));

    UdpInstance* alice = NVX_UDP_Init(0);
    ASSERT_NE(alice, nullptr);
    ASSERT_EQ(NVX_UDP_ConnectQuorlan(alice, "127.0.0.1", relayPort, "alice", "a", 1, 0), 0);

    // Messages of one to four fragments in bursts of five; the next burst waits for the echoes of
    // the last (beyond half the reorder queue in flight the receiver may give a gap up by design).
    constexpr std::uint32_t kCount = 120;
    std::vector<std::uint8_t> buf(70000);
    std::uint32_t received = 0;
    auto drain = [&] {
        std::int32_t len = static_cast<std::int32_t>(buf.size());
        while (NVX_UDP_GetData(alice, buf.data(), &len) == 0) {
            DataPacket head;
            std::memcpy(&head, buf.data(), sizeof head);
            const std::uint8_t* data = buf.data() + sizeof head + head.namesLength;
            std::uint32_t number;
            std::memcpy(&number, data, 4);
            EXPECT_EQ(number, received) << "out of order, lost or duplicated";
            EXPECT_EQ(static_cast<std::size_t>(head.dataLength), 8 + (number * 997) % 5000);
            for (std::int32_t i = 4; i < head.dataLength; ++i)
                if (data[i] != static_cast<std::uint8_t>(number + static_cast<std::uint32_t>(i))) {
                    ADD_FAILURE() << "damaged message " << number;
                    break;
                }
            received = number + 1;
            len = static_cast<std::int32_t>(buf.size());
        }
    };
    bool all = true;
    for (std::uint32_t n = 0; n < kCount && all; n += 5) {
        for (std::uint32_t k = n; k < n + 5; ++k) {
            auto p = systemPacket(k, 8 + (k * 997) % 5000);
            ASSERT_EQ(NVX_UDP_SendSystemData(alice, reinterpret_cast<DataPacket*>(p.data()), nullptr), 0);
        }
        all = e2e::eventually([&] {
            drain();
            return received >= n + 5;
        }, 60);
    }
    EXPECT_TRUE(all) << "received " << received << " of " << kCount;
    EXPECT_EQ(NVX_UDP_GetServerStatus(alice), 3);
    EXPECT_EQ(NVX_UDP_Destroy(alice), 0);
}
