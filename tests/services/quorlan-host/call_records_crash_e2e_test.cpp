// quorlan-host killed with SIGKILL while a terminal reports calls, then started again on the same
// files: every report the host acknowledged is kept once, none twice, and the database passes its
// integrity check.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "services/quorlan-host/call_records.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sqlite_integrity.h"
#include "tests/support/raw_terminal.h"

namespace {

using namespace qlterminal;
using namespace std::chrono_literals;
using testsupport::RawTerminal;

const std::string kProgram = std::string(LUMAFON_PROGRAM_DIR) + "/quorlan-host";

// quorlan-host on 127.0.0.1 with its store in a folder that outlives each run.
class Host {
public:
    Host() { start(); }
    void start() {
        std::vector<std::string> argv = {kProgram, "--db", db().string(), "--port", "0", "--bind", "127.0.0.1",
                                         "--terminal", "alice:secret-a"};
        process_ = testsupport::ChildProcess(
            argv, testsupport::ChildOptions().readLines().errorsTo(dir_ / "host.log").killAtOnce());
        auto line = process_.waitLine(testsupport::startsWith("quorlan-host listening on UDP "), 30s);
        if (!line) throw std::runtime_error("quorlan-host did not start");
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    void kill() { process_.stop(std::chrono::milliseconds(0)); }
    std::uint16_t port() const { return port_; }
    std::filesystem::path db() const { return dir_ / "host.db"; }

private:
    testsupport::TempDir dir_{"quorlan-host-crash"};
    testsupport::ChildProcess process_;
    std::uint16_t port_ = 0;
};

// A call record whose called number is `serial`, so each report can be told apart.
Bytes callRecord(int serial) {
    Bytes r(quorlan::kCallRecordSize, 0);
    std::memcpy(r.data(), "8001", 4);
    const std::string number = "call-" + std::to_string(serial);
    std::memcpy(r.data() + 32, number.data(), number.size());
    return r;
}

// The called numbers of the kept call records, with how often each is kept.
std::map<std::string, int> keptReports(const std::filesystem::path& file) {
    std::map<std::string, int> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT text2 FROM call_reports WHERE kind = 'cdr'", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) ++out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))];
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace

TEST(CallRecordsCrashSafety, AKilledHostKeepsEveryAcknowledgedReportOnce) {
    Host host;
    std::mt19937 random(std::random_device{}());
    std::set<std::string> acknowledged;
    int serial = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        char id[17];
        std::snprintf(id, sizeof id, "%016x", 0xc0de00 + round);
        RawTerminal t("127.0.0.1", host.port(), id);
        ASSERT_TRUE(t.begin("alice"));
        ASSERT_TRUE(t.login("secret-a"));
        const Key16 key = t.sessionKey("secret-a");
        std::thread killer([&host, delay = std::uniform_int_distribution<int>(20, 150)(random)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            host.kill();
        });
        for (;;) {
            std::vector<std::string> batch;
            for (int i = 0; i < 5; ++i) {
                t.sendMessage(COMMAND_REPORT_CDR, callRecord(++serial), key);
                batch.push_back("call-" + std::to_string(serial));
            }
            // The service-host link is handled in order: the answer to a query comes after the
            // reports before it were kept.
            t.sendMessage(COMMAND_REQUEST_TERMINALS, NamePayload("alice"), key);
            if (!t.waitMessage(COMMAND_REQUEST_TERMINALS_REPLY, key, 2s)) break;
            acknowledged.insert(batch.begin(), batch.end());
        }
        killer.join();
        EXPECT_EQ(testsupport::integrityOf(host.db()), "ok");
        host.start();
    }
    ASSERT_FALSE(acknowledged.empty());
    host.kill();
    const auto kept = keptReports(host.db());
    for (const auto& [number, times] : kept) EXPECT_EQ(times, 1) << number << " kept twice";
    for (const auto& number : acknowledged) EXPECT_TRUE(kept.count(number)) << "acknowledged " << number << " was lost";
    EXPECT_EQ(testsupport::integrityOf(host.db()), "ok");
}
