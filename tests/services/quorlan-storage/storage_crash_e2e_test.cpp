// quorlan-storage killed with SIGKILL while a terminal shares directories, then started again on
// the same files: every share the storage terminal confirmed is kept, and its database passes its
// integrity check. The terminal is this process, through the library's cabinet interface.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sqlite_integrity.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDirectories = 400;

// quorlan-host and quorlan-storage on 127.0.0.1; the storage's folder and database outlive its runs.
class Servers {
public:
    Servers() {
        for (int i = 0; i < kDirectories; ++i) std::filesystem::create_directories(served() / "alice" / dirName(i));
        std::filesystem::create_directories(served() / "bob");
        host_ = testsupport::ChildProcess(
            {LUMAFON_PROGRAM_DIR "/quorlan-host", "--db", (dir_ / "host.db").string(), "--port", "0", "--bind",
             "127.0.0.1", "--terminal", "alice:a", "--terminal", "bob:b", "--terminal", "store:s:1:5"},
            testsupport::ChildOptions().readLines().errorsTo(dir_ / "host.log").killAtOnce());
        auto line = host_.waitLine(testsupport::startsWith("quorlan-host listening on UDP "), 30s);
        if (!line) throw std::runtime_error("quorlan-host did not start");
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    bool startStorage() {
        storage_ = testsupport::ChildProcess(
            {LUMAFON_PROGRAM_DIR "/quorlan-storage", "--port", std::to_string(port_), "--name", "store", "--password",
             "s", "--root", served().string()},
            testsupport::ChildOptions().readLines().errorsTo(dir_ / "storage.log").killAtOnce());
        return storage_.waitLine(testsupport::startsWith("ready"), 30s).has_value();
    }
    void killStorage() { storage_.stop(std::chrono::milliseconds(0)); }
    std::uint16_t port() const { return port_; }
    std::filesystem::path served() const { return dir_ / "served"; }
    std::filesystem::path db() const { return dir_ / "served.storage.db"; }
    static std::string dirName(int i) { return "d" + std::to_string(i); }

private:
    testsupport::TempDir dir_{"quorlan-storage-crash"};
    testsupport::ChildProcess host_, storage_;
    std::uint16_t port_ = 0;
};

// A cabinet terminal of this process.
class Cabinet {
public:
    explicit Cabinet(std::uint16_t port) : in_(NVX_UDP_Init(0)) {
        started_ = in_ && NVX_UDP_ConnectQuorlan(in_, "127.0.0.1", port, "alice", "a", 1, 0) == 0 &&
                   QL_CAB_Start(in_) == 0 &&
                   next([](const FileMessageHead& h, const std::uint8_t*) { return h.type == QLCAB_EVENT_ROOTS; }, 30s);
    }
    ~Cabinet() {
        if (started_) QL_CAB_Stop(in_);
        if (in_) NVX_UDP_Destroy(in_);
    }
    bool started() const { return started_; }
    // Lists a directory, so that what is in it can be asked for.
    bool list(const std::string& dir) {
        NVXLine q;
        NVXLine_Init(&q, 0, 0);
        QLCab_ListFile(in_, dir.c_str(), &q, 1, nullptr);
        NVXLine_DestroyMembers(&q);
        return next([&](const FileMessageHead& h, const std::uint8_t* body) {
            return h.type == QLCAB_EVENT_LISTING && dir == reinterpret_cast<const char*>(body);
        }, 30s);
    }
    // Shares `dir` with bob: true once the storage terminal confirms it within `timeout`.
    bool share(const std::string& dir, std::chrono::milliseconds timeout) {
        if (QLCab_RequestAddDirAccessUser(in_, dir.c_str(), "bob", nullptr) != 0) return false;
        return next([&](const FileMessageHead& h, const std::uint8_t* body) {
            if (h.type != QLCAB_EVENT_CHANGE) return false;
            CabinetChangeReply c;
            std::memcpy(&c, body, sizeof c);
            return dir == c.path && c.command == 107 && c.result == QLCAB_RESULT_DONE;
        }, timeout);
    }

private:
    // Takes cabinet events until `done` accepts one; false when the time runs out.
    bool next(const std::function<bool(const FileMessageHead&, const std::uint8_t*)>& done,
              std::chrono::milliseconds timeout) {
        std::vector<std::uint8_t> buffer(4096);
        for (const auto until = Clock::now() + timeout; Clock::now() < until;) {
            std::int32_t length = static_cast<std::int32_t>(buffer.size());
            if (QLFILE_QueryRequest(in_, buffer.data(), &length) != 0) {
                std::this_thread::sleep_for(1ms);  // the event queue has nothing to wait on
                continue;
            }
            FileMessageHead h;
            std::memcpy(&h, buffer.data(), sizeof h);
            if (done(h, buffer.data() + sizeof h)) return true;
        }
        return false;
    }

    UdpInstance* in_;
    bool started_ = false;
};

// The directories kept as shared with bob.
std::set<std::string> keptShares(const std::filesystem::path& file) {
    std::set<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT dir FROM shares WHERE grantee = 'bob'", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace

TEST(StorageCrashSafety, AKilledStorageKeepsEveryConfirmedShare) {
    Servers servers;
    std::mt19937 random(std::random_device{}());
    std::set<std::string> confirmed;
    int next = 0;
    for (int round = 0; round < 4 && next < kDirectories; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(servers.startStorage());
        Cabinet cabinet(servers.port());
        ASSERT_TRUE(cabinet.started());
        ASSERT_TRUE(cabinet.list("\\alice"));
        const std::size_t before = confirmed.size();
        std::thread killer([&servers, delay = std::uniform_int_distribution<int>(200, 500)(random)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            servers.killStorage();
        });
        while (next < kDirectories) {
            const std::string dir = "\\alice\\" + Servers::dirName(next++);
            if (!cabinet.share(dir, 2s)) break;
            confirmed.insert(dir);
        }
        killer.join();
        EXPECT_GT(confirmed.size(), before) << "the storage was killed before it confirmed a share";
        EXPECT_EQ(testsupport::integrityOf(servers.db()), "ok");
    }
    ASSERT_FALSE(confirmed.empty());
    ASSERT_TRUE(servers.startStorage()) << "the storage starts again on what it left";
    servers.killStorage();
    const auto kept = keptShares(servers.db());
    for (const auto& dir : confirmed) EXPECT_TRUE(kept.count(dir)) << "confirmed share of " << dir << " was lost";
    EXPECT_EQ(testsupport::integrityOf(servers.db()), "ok");
}
