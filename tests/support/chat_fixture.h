/*
 * Test fixture for conversation code: it wires chat messages and windows to contacts, a recording
 * peer sender, recording alerts, a manual clock, a recording Ui and a history folder, then exposes
 * them all to the test body.
 */
#pragma once
// A conversation environment for tests: contacts, a peer sender that records what it is asked to
// send, an alert queue, a hand-moved clock, a recording Ui and a history folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "client/conversations/chat_messages.h"
#include "client/conversations/chat_window.h"
#include "client/conversations/history_store.h"
#include "platform/recording_ui.h"
#include "tests/support/test_contacts.h"

namespace orvane {

// Stores each request instead of sending it, and sendToPeer always reports success, so tests check
// only what was asked for.
class RecordingPeers : public PeerSender {
public:
    struct Sent {
        std::int32_t to;
        std::vector<std::uint8_t> payload;
        bool forceServer;
    };
    bool connected = true;
    std::vector<Sent> sent;
    // Each id appears once, in the order ensureLink first saw it.
    std::vector<std::int32_t> links;
    // Unlike links, every setRelay call is kept, repeats included.
    std::vector<std::int32_t> relayed;

    bool serverConnected() const override { return connected; }
    void ensureLink(std::int32_t id) override {
        if (std::find(links.begin(), links.end(), id) == links.end()) links.push_back(id);
    }
    bool sendToPeer(std::int32_t id, std::span<const std::uint8_t> payload, bool forceServer) override {
        sent.push_back({id, {payload.begin(), payload.end()}, forceServer});
        return true;
    }
    void setRelay(std::int32_t id) override { relayed.push_back(id); }

    // Picks sent payloads by their first byte; an empty payload never matches any code.
    std::vector<Sent> ofCode(std::uint8_t code) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (!s.payload.empty() && s.payload[0] == code) out.push_back(s);
        return out;
    }
};

class RecordingAlerts : public ChatAlerts {
public:
    // Serial of each window queued, in order, with repeats.
    std::vector<int> windows;
    int systemMessages = 0;
    void queueWindow(ChatWindow& w) override { windows.push_back(w.serial()); }
    void queueSystemMessage() override { ++systemMessages; }
};

class ChatFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t kOwn = 100, kPeer = 200, kThird = 300;

    // The history folder is named after the running test, so tests never share one, and remove_all
    // clears what an earlier run left.
    ChatFixture()
        : folder_(std::filesystem::path(::testing::TempDir()) /
                  ("chat_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))),
          history_(folder_, contacts_),
          env_{ui_, clock_, contacts_, peers_, alerts_, settings_, &history_, nullptr, "Lumafon#2026-LN"},
          windows_(env_),
          messages_(env_, windows_) {
        std::filesystem::remove_all(folder_);
        settings_.programFolder = "/prog";
        contacts_.setOwn(kOwn, "10100", "我");
        contacts_.add(Contact(kPeer, "10200", "小王"));
        contacts_.add(Contact(kThird, "10300", "老李"));
        // Each yield moves the manual clock 10 forward, so code that yields while it loops sees
        // time pass.
        messages_.setYield([this] { clock_.advance(10); });
    }
    ~ChatFixture() override { std::filesystem::remove_all(folder_); }

    ChatWindow& twoPerson(std::int32_t peer = kPeer) {
        // Finds or creates the window for the own id and `peer`.
        return *windows_.FindOrCreateChatWindow(ChatParticipants::pair(kOwn, peer), true);
    }

    std::filesystem::path folder_;
    TestContacts contacts_;
    platform::RecordingUi ui_;
    platform::ManualClock clock_{50000, 46000.5};
    RecordingPeers peers_;
    RecordingAlerts alerts_;
    ChatSettings settings_;
    // Members are built in declaration order: history_ needs folder_ and contacts_, and env_ needs
    // every member above it, so keep this order.
    HistoryStore history_;
    ChatEnvironment env_;
    ChatWindowList windows_;
    ChatMessages messages_;
};

}  // namespace orvane
