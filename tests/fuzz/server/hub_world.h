/*
 * Builds a message hub over an in-memory SQLite store seeded with the demo accounts, plus peers
 * that keep only the latest frame the hub sent them and whether they were closed. World::login
 * runs the challenge-response login in order: it connects the peer, asks for a challenge, decodes
 * it from the peer's last frame past the frame header, and then sends the user number with the MD5
 * of the demo password followed by the challenge.
 */
#pragma once
// The message hub of the server fuzz targets: the demo accounts in memory, and peers that keep the
// last frame sent to them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/cipher.h"
#include "protocol/command_catalogue.h"
#include "protocol/frame.h"
#include "protocol/login_records.h"
#include "services/lumafon-server/demo_seed.h"
#include "services/lumafon-server/message_hub.h"
#include "services/lumafon-server/sqlite_store.h"

namespace lumafon::server::fuzzing {

using namespace orvane;

struct SinkPeer : Peer {
    std::vector<std::uint8_t> last;
    bool closed = false;
    // Each frame replaces the one before, so a caller must read `last` right after the call whose
    // answer it wants.
    void sendFrame(std::vector<std::uint8_t> frame) override { last = std::move(frame); }
    void close(const char*) override { closed = true; }
    std::string describe() const override { return "fuzz"; }
};

struct World {
    SqliteStore store{":memory:", PasswordVault(std::array<std::uint8_t, 32>{7})};
    std::unique_ptr<MessageHub> hub;
    World() {
        SeedDemo(store);
        hub = std::make_unique<MessageHub>(store, HubOptions{"key", {}, std::chrono::seconds(300), {}, std::chrono::milliseconds(3000)}, nullptr);
    }
    void login(const std::shared_ptr<SinkPeer>& p, const char* number) {
        p->state.address = "127.0.0.1";
        hub->connected(p);
        hub->handleFrame(p, BuildFrame(std::vector<std::uint8_t>{CMD_LOGIN_CHALLENGE}));
        auto challenge = DecodePayload<LoginChallenge>(std::span(p->last).subspan(kFrameHeaderSize));
        LoginRequest r;
        r.userNumber = number;
        r.digest = Md5Raw(std::string(kDemoPassword) + challenge->challenge);
        hub->handleFrame(p, BuildFrame(EncodePayload(CMD_LOGIN, r)));
    }
};


}  // namespace lumafon::server::fuzzing
