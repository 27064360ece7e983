// quorlan-storage killed with SIGKILL while a terminal shares directories, uploads files to its
// cabinet or leaves offline files, then started again on the same files: every share, upload and
// offline file the storage terminal confirmed is kept whole, and its database passes its integrity
// check. The terminal is this process, through the library's cabinet and file interfaces.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
        std::filesystem::create_directories(served() / "alice" / "up");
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
    std::filesystem::path scratch() const { return dir_.path(); }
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

    // Uploads `local` to `path` of the cabinet: true once the storage terminal reports it stored.
    bool upload(const std::filesystem::path& local, const std::string& path, std::chrono::milliseconds timeout) {
        char id[33] = {};
        if (QLCab_RequestSendFile(in_, local.c_str(), path.c_str(), id, nullptr) != 0) return false;
        return next([&](const FileMessageHead& h, const std::uint8_t* body) {
            if (h.type != QLCAB_EVENT_CHANGE) return false;
            CabinetChangeReply c;
            std::memcpy(&c, body, sizeof c);
            return path == c.path && c.command == QLCAB_COMMAND_UPLOAD_STORED && c.result == QLCAB_RESULT_DONE;
        }, timeout);
    }
    // Leaves `local` for `recipient`: true once the storage terminal has taken all of it.
    bool leaveOffline(const std::string& recipient, const std::filesystem::path& local,
                      std::chrono::milliseconds timeout, std::string* fileId = nullptr) {
        char id[33] = {};
        if (QLOffLine_SendFile(in_, recipient.c_str(), local.c_str(), id) != 0) return false;
        bool completed = false;
        next([&](const FileMessageHead& h, const std::uint8_t*) {
            // The sending side's end of this transfer: completed, or refused, stopped, aborted, failed.
            if (h.type < QLFILE_EVENT_REFUSED || h.type > QLFILE_EVENT_FAILED || h.flag != 0 ||
                std::strncmp(h.fileId, id, sizeof h.fileId) != 0)
                return false;
            completed = h.type == QLFILE_EVENT_COMPLETED;
            return true;
        }, timeout);
        if (fileId) *fileId = id;
        return completed;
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

// The offline files kept for `recipient`: their names and stored copies.
std::map<std::string, std::filesystem::path> keptOffline(const std::filesystem::path& file, const std::string& recipient) {
    std::map<std::string, std::filesystem::path> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name, path FROM offline WHERE recipient = ?", -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(s, 1, recipient.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(s) == SQLITE_ROW)
                out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of `size` bytes that differ from those of any other seed.
std::filesystem::path writeFile(const std::filesystem::path& file, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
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

// Uploads and offline files alternate while the storage is killed at a random moment: each one
// the storage confirmed (an upload reported stored, an offline file whose transfer completed at
// the sender) is there after the restart, byte for byte.
TEST(StorageCrashSafety, AKilledStorageKeepsEveryConfirmedUploadAndOfflineFile) {
    Servers servers;
    std::mt19937 random(std::random_device{}());
    std::map<std::string, std::filesystem::path> uploads, offline;  // cabinet path or name -> what was sent
    std::map<std::string, std::string> offlineIds;                     // name -> transfer id
    int next = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(servers.startStorage());
        Cabinet cabinet(servers.port());
        ASSERT_TRUE(cabinet.started());
        ASSERT_TRUE(cabinet.list("\\alice\\up"));
        const std::size_t before = uploads.size() + offline.size();
        std::thread killer([&servers, delay = std::uniform_int_distribution<int>(300, 900)(random)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            servers.killStorage();
        });
        for (bool confirmed = true; confirmed; ++next) {
            const std::string name = "f" + std::to_string(next) + ".bin";
            const auto local = writeFile(servers.scratch() / name, 20000 + 997 * (next % 7), next);
            if (next % 2 == 0) {
                const std::string path = "\\alice\\up\\" + name;
                if ((confirmed = cabinet.upload(local, path, 3s))) uploads[name] = local;
            } else if ((confirmed = cabinet.leaveOffline("bob", local, 3s, &offlineIds[name]))) {
                offline[name] = local;
            }
        }
        killer.join();
        EXPECT_GT(uploads.size() + offline.size(), before) << "the storage was killed before it confirmed a file";
        EXPECT_EQ(testsupport::integrityOf(servers.db()), "ok");
    }
    ASSERT_FALSE(uploads.empty());
    ASSERT_FALSE(offline.empty());
    ASSERT_TRUE(servers.startStorage()) << "the storage starts again on what it left";
    servers.killStorage();
    for (const auto& [name, local] : uploads)
        EXPECT_EQ(contentOf(servers.served() / "alice" / "up" / name), contentOf(local)) << "confirmed upload " << name;
    // Every offline file its sender saw finish keeps its row and a whole stored copy: the sender
    // hears "finished" only once the storage's copy is in place.
    const auto kept = keptOffline(servers.db(), "bob");
    for (const auto& [name, local] : offline) {
        auto it = kept.find(name);
        if (it == kept.end()) {
            const auto copy = servers.served().string() + ".offline/" + offlineIds[name] + ".file";
            ADD_FAILURE() << "confirmed offline file " << name << " was lost; its stored copy "
                          << (std::filesystem::exists(copy) ? "is in place" : "is missing");
            continue;
        }
        EXPECT_EQ(contentOf(it->second), contentOf(local)) << "stored copy of offline file " << name;
    }
    EXPECT_EQ(testsupport::integrityOf(servers.db()), "ok");
}
