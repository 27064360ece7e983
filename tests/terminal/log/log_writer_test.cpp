// The process-wide log: line format, refusals, the bounded queue, files by day and their cleanup,
// and the C exports with the real writer thread. The test runs with TZ=UTC.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QLTerminal.h"
#include "terminal/log/alloc_trace.h"
#include "terminal/log/log_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using qlterminal::LogFacility;

// 2026-12-15 11:12:13.045 UTC
const system_clock::time_point kStart = system_clock::time_point(seconds(1797333133)) + milliseconds(45);

// Read in binary mode, so the CR LF endings reach linesOf unchanged.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const fs::path& p) {
    std::vector<std::string> lines;
    const std::string all = readAll(p);
    size_t at = 0;
    // Splits on CR LF; any text after the last CR LF stays out of the result and fails the check
    // below.
    for (size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(all.substr(at, end - at));
    }
    EXPECT_EQ(at, all.size()) << "every line ends with CR LF";
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep parallel runs and separate tests in different folders;
        // remove_all first clears anything left by an earlier run.
        dir = fs::temp_directory_path() / ("qllog-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        base = (dir / "Quorlan.log").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // A log without a writer thread whose clock the test moves.
    std::unique_ptr<LogFacility> manualLog() {
        LogFacility::Options options;
        // The log reads the clock and advance moves it, so both go through clockMutex.
        options.now = [this] {
            std::lock_guard lock(clockMutex);
            return clock;
        };
        // With no writer thread, queued lines reach the file only when the test calls writerPass
        // or close.
        options.runWriter = false;
        return std::make_unique<LogFacility>(options);
    }
    void advance(system_clock::duration d) {
        std::lock_guard lock(clockMutex);
        clock += d;
    }
    fs::path today() const { return base + ".20261215"; }

    fs::path dir;
    std::string base;
    std::mutex clockMutex;
    system_clock::time_point clock = kStart;
};

TEST_F(LogTest, LinesCarryLevelWordAndTimeAndTheTextLiterally) {
    auto log = manualLog();
    ASSERT_EQ(log->init(base.c_str(), 31), 0);
    // Levels 0, 1 and 2 map to INFO, WARN and ERRO; 7, -1 and any other value give OTHE.
    const std::pair<int, const char*> levels[] = {{0, "INFO"}, {1, "WARN"}, {2, "ERRO"}, {7, "OTHE"}, {-1, "OTHE"}};
    for (const auto& [level, word] : levels) ASSERT_EQ(log->write(level, word), 0);
    // write takes the text literally, so % sequences are copied and never expanded.
    ASSERT_EQ(log->write(0, "100%s done %d %n"), 0);
    // format expands printf-style arguments; each line's prefix, [INFO] plus [yyyymmddhhmmss.mmm],
    // is 26 characters.
    ASSERT_EQ(log->format(1, "peer %s:%u", "10.0.0.1", 6000u), 0);
    log->writerPass();
    EXPECT_EQ(linesOf(today()), (std::vector<std::string>{
                                    "[INFO][20261215111213.045]INFO",
                                    "[WARN][20261215111213.045]WARN",
                                    "[ERRO][20261215111213.045]ERRO",
                                    "[OTHE][20261215111213.045]OTHE",
                                    "[OTHE][20261215111213.045]OTHE",
                                    "[INFO][20261215111213.045]100%s done %d %n",
                                    "[WARN][20261215111213.045]peer 10.0.0.1:6000",
                                }));
}

TEST_F(LogTest, RefusesWhenStoppedTooLongOrClosed) {
    auto log = manualLog();
    EXPECT_EQ(log->write(0, "before start"), -1);
    ASSERT_EQ(log->init(base.c_str(), 31), 0);
    EXPECT_EQ(log->write(0, nullptr), -1);
    // write accepts up to 990 characters of text; 991 is refused.
    EXPECT_EQ(log->write(0, std::string(991, 'x').c_str()), -1);
    EXPECT_EQ(log->write(0, std::string(990, 'x').c_str()), 0);
    // For format the limit applies to the format string, not the expanded result, so 991 expanded
    // characters are accepted.
    EXPECT_EQ(log->format(0, "%s", std::string(991, 'x').c_str()), 0);  // the format is short
    EXPECT_EQ(log->format(0, std::string(991, 'x').c_str()), -1);
    log->close();
    EXPECT_EQ(log->write(0, "after close"), -1);
    const auto lines = linesOf(today());
    // No writerPass ran: close itself wrote the two queued lines.
    ASSERT_EQ(lines.size(), 2u);  // close wrote what was pending
    EXPECT_EQ(lines[0].size(), 26u + 990u);
    EXPECT_EQ(lines[1].size(), 26u + 991u);
}

TEST_F(LogTest, LongLinesAreCutTo1020Bytes) {
    auto log = manualLog();
    ASSERT_EQ(log->init(base.c_str(), 31), 0);
    ASSERT_EQ(log->format(0, "%s", std::string(3000, 'y').c_str()), 0);
    log->writerPass();
    const auto lines = linesOf(today());
    ASSERT_EQ(lines.size(), 1u);
    // A 3000-character result is cut so that the prefix and text together make 1020 bytes (994
    // y's), with CR LF after them.
    EXPECT_EQ(lines[0].size(), 1020u);
    EXPECT_EQ(lines[0], "[INFO][20261215111213.045]" + std::string(1020 - 26, 'y'));
}

TEST_F(LogTest, QueueHolds1024LinesAndDropsMoreInOrder) {
    auto log = manualLog();
    ASSERT_EQ(log->init(base.c_str(), 31), 0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(log->write(0, std::to_string(i).c_str()), 0) << i;
    // The 1025th line is refused with -1 and is not queued, so the 1024 earlier lines keep their
    // order.
    EXPECT_EQ(log->write(0, "dropped"), -1);
    EXPECT_EQ(log->pendingLines(), 1024);
    log->writerPass();
    EXPECT_EQ(log->pendingLines(), 0);
    const auto lines = linesOf(today());
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front(), "[INFO][20261215111213.045]0");
    EXPECT_EQ(lines.back(), "[INFO][20261215111213.045]1023");
    EXPECT_EQ(log->write(0, "room again"), 0);
}

TEST_F(LogTest, FilesGoByDayAndOldOnesAreDeletedWhenTheDayChanges) {
    auto log = manualLog();
    // The lambda reads the current test clock each time, so after advance the same count of days
    // back names a different file.
    auto dayFile = [&](int back) { return fs::path(log->fileNameFor(clock - hours(24) * back)); };
    // A keep count below the minimum is raised to 5.
    ASSERT_EQ(log->init(base.c_str(), 3), 0);  // below the minimum: kept as 5
    EXPECT_EQ(log->keepDays(), 5);
    for (int back = 1; back <= 20; ++back) std::ofstream(dayFile(back)) << "old";

    log->writerPass();  // the first pass counts as a change of day
    for (int back = 1; back <= 20; ++back) {
        // The test expects files 1 to 5 days back to stay and those 6 to 15 days back to go; files
        // 16 to 20 days back also stay, so the cleanup reaches only a bounded span of days.
        EXPECT_EQ(fs::exists(dayFile(back)), back < 6 || back > 15) << back << " days back";
    }

    std::ofstream(dayFile(6)) << "made again the same day";
    advance(hours(1));
    // An hour later it is still the same day, so this pass deletes nothing and the recreated file
    // stays.
    log->writerPass();
    EXPECT_TRUE(fs::exists(dayFile(6))) << "no change of day, no cleanup";

    // After 1 + 24 hours the clock reads 12:12:13.045 on the next day, so the line goes to the
    // next day's file and that day's cleanup takes what is now 6 days back.
    advance(hours(24));  // next day: what is now 6 days old goes
    ASSERT_EQ(log->write(0, "tomorrow"), 0);
    log->writerPass();
    EXPECT_FALSE(fs::exists(dayFile(6)));
    EXPECT_TRUE(fs::exists(dayFile(5)));
    EXPECT_EQ(linesOf(base + ".20261216"), std::vector<std::string>{"[INFO][20261216121213.045]tomorrow"});
}

TEST_F(LogTest, StartFailsForLongPathOrUnwritableFolderAndSecondStartKeepsTheFirst) {
    auto log = manualLog();
    // A 503-character base path is refused, as is a folder that does not exist; neither failure
    // leaves the log running.
    EXPECT_EQ(log->init(std::string(503, 'p').c_str(), 31), -1);
    EXPECT_EQ(log->init((dir / "missing" / "Quorlan.log").c_str(), 31), -1);
    EXPECT_FALSE(log->running());
    ASSERT_EQ(log->init(base.c_str(), 31), 0);
    EXPECT_TRUE(fs::exists(today())) << "the start opens today's file";
    // A second init returns success but keeps the first base path.
    EXPECT_EQ(log->init((dir / "Other.log").c_str(), 31), 0);
    EXPECT_EQ(log->basePath(), base);
}

TEST_F(LogTest, FileThatCannotBeOpenedLosesNoLine) {
    const fs::path sub = dir / "sub";
    fs::create_directories(sub);
    auto log = manualLog();
    const std::string subBase = (sub / "Quorlan.log").string();
    ASSERT_EQ(log->init(subBase.c_str(), 31), 0);
    fs::remove_all(sub);
    ASSERT_EQ(log->write(0, "first"), 0);
    ASSERT_EQ(log->write(0, "second"), 0);
    log->writerPass();
    // The pass could not open the file in the removed folder, so both lines stay queued instead of
    // being dropped.
    EXPECT_EQ(log->pendingLines(), 2);
    fs::create_directories(sub);
    log->writerPass();
    EXPECT_EQ(linesOf(subBase + ".20261215"), (std::vector<std::string>{"[INFO][20261215111213.045]first",
                                                                       "[INFO][20261215111213.045]second"}));
    // Closing while the file stays unreachable still ends.
    fs::remove_all(sub);
    // The write is accepted, but at close the folder is gone: close must still end and stop the
    // log.
    ASSERT_EQ(log->write(0, "lost at close"), 0);
    log->close();
    EXPECT_FALSE(log->running());
}

TEST_F(LogTest, WrittenLinesAreMirrored) {
    auto log = manualLog();
    ASSERT_EQ(log->init(base.c_str(), 31), 0);
    std::vector<std::string> texts;
    NVXDispEventControl control{[](void* context, const char* text, int32_t length) {
                                    static_cast<std::vector<std::string>*>(context)->emplace_back(
                                        text, static_cast<size_t>(length));
                                },
                                &texts};
    log->mirror().set(&control);
    log->write(2, "shown");
    log->writerPass();
    // The mirror receives the same formatted line ending in a single newline rather than CR LF.
    EXPECT_EQ(texts, std::vector<std::string>{"[ERRO][20261215111213.045]shown\n"});
}

// The C exports on the library's one log, with the real writer thread.
TEST_F(LogTest, ExportsQueueLinesThatTheWriterThreadWritesAndCloseFlushes) {
    // The exports work on the one log of the process; before it starts, writes are refused with
    // -1.
    EXPECT_EQ(NVX_UDP_LogWrite(0, "not running"), -1);
    ASSERT_EQ(NVX_UDP_LogInit(base.c_str(), 3), 0);
    EXPECT_EQ(NVX_UDP_LogInit((dir / "Second.log").c_str(), 3), 0);
    // This log uses the real clock, so the file name comes from system_clock::now.
    const fs::path file = qlterminal::processLog().fileNameFor(system_clock::now());
    ASSERT_EQ(NVX_UDP_LogWrite(0, "through %s the export"), 0);
    // The real writer thread writes the file on its own schedule, so the test polls for up to 30
    // s.
    const auto deadline = steady_clock::now() + seconds(30);
    while (readAll(file).find("the export") == std::string::npos && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_NE(readAll(file).find("]through %s the export\r\n"), std::string::npos);

    void* block = qlterminal::NWDBG_malloc(16, "caller.c", 42);
    // A realloc to size 0 returns null; both calls are logged with the caller's file and line, and
    // the second pointer shows as 0x0.
    block = qlterminal::NWDBG_realloc(block, 0, "caller.c", 43);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(NVX_UDP_LogWrite(1, "pending at close"), 0);
    // close writes the still-queued line before it returns, so the file can be read straight
    // after.
    EXPECT_EQ(NVX_UDP_LogClose(), 0);
    const std::string all = readAll(file);
    EXPECT_NE(all.find("]pending at close\r\n"), std::string::npos);
    EXPECT_NE(all.find("[INFO]["), std::string::npos);
    EXPECT_NE(all.find("]NWDBG_malloc:file:caller.c,line:42,pointer:"), std::string::npos);
    EXPECT_NE(all.find("]NWDBG_realloc:file:caller.c,line:43,pointer1:0x"), std::string::npos);
    EXPECT_NE(all.find(",pointer2:0x0\r\n"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("Second.log", 0), std::string::npos) << "second start ignored";
    }
    // After close, writes are refused, and a second close still returns 0.
    EXPECT_EQ(NVX_UDP_LogWrite(0, "closed"), -1);
    EXPECT_EQ(NVX_UDP_LogClose(), 0);
}

}  // namespace
