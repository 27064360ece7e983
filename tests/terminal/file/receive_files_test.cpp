// The receiver's temporary files: a fresh start, resume from the journal, the order of data and
// journal, and moving the data into place.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "terminal/file/receive_files.h"

using qlterminal::file::ReceiveFiles;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("receive-files-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

const std::string kId = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(ReceiveFiles, FreshStartThenResumeFromTheJournal) {
    TempDir dir;
    const std::string dest = (dir.path / "out.bin").string();
    std::vector<std::uint8_t> states;
    bool resumed = true;
    {
        auto f = ReceiveFiles::Open(dest, kId, 2500, 1024, states, resumed);
        ASSERT_TRUE(f);
        EXPECT_FALSE(resumed);
        EXPECT_EQ(states, std::vector<std::uint8_t>(3, 0));
        EXPECT_EQ(fs::file_size(dir.path / (kId + ".tp2")), 2500u);
        EXPECT_EQ(readAll(dir.path / (kId + ".tp1")), std::string(3, '\0'));
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
        blocks.emplace_back(2, std::vector<std::uint8_t>(452, 'c'));
        blocks.emplace_back(0, std::vector<std::uint8_t>(1024, 'a'));
        ASSERT_TRUE(f->write(blocks, 1024));
    }
    EXPECT_EQ(readAll(dir.path / (kId + ".tp1")), std::string("1\0" "1", 3));
    {
        auto f = ReceiveFiles::Open(dest, kId, 2500, 1024, states, resumed);
        ASSERT_TRUE(f);
        EXPECT_TRUE(resumed);
        EXPECT_EQ(states, (std::vector<std::uint8_t>{'1', 0, '1'}));
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
        blocks.emplace_back(1, std::vector<std::uint8_t>(1024, 'b'));
        ASSERT_TRUE(f->write(blocks, 1024));
    }
    ASSERT_TRUE(ReceiveFiles::MoveIntoPlace(dest, kId));
    EXPECT_EQ(readAll(dest), std::string(1024, 'a') + std::string(1024, 'b') + std::string(452, 'c'));
    EXPECT_FALSE(fs::exists(dir.path / (kId + ".tp1")));
    EXPECT_FALSE(fs::exists(dir.path / (kId + ".tp2")));
}

TEST(ReceiveFiles, AJournalOfAnotherBlockCountStartsOver) {
    TempDir dir;
    const std::string dest = (dir.path / "out.bin").string();
    std::ofstream(dir.path / (kId + ".tp1")) << "11111";
    std::ofstream(dir.path / (kId + ".tp2")) << "stale";
    std::vector<std::uint8_t> states;
    bool resumed = true;
    auto f = ReceiveFiles::Open(dest, kId, 4096, 1024, states, resumed);
    ASSERT_TRUE(f);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(states, std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(readAll(dir.path / (kId + ".tp1")), std::string(4, '\0'));
}

// An offer made again on a fresh link may come in other blocks than the first (the sender sizes
// them from the link's measured MTU): what was received carries over instead of starting again.
TEST(ReceiveFiles, AJournalInOtherBlocksCarriesOver) {
    struct Case {
        std::uint32_t before, after;
        std::string journal;           // of the first offer, 5000 bytes
        std::vector<bool> doneAfter;   // blocks of the second offer taken as received
    };
    const std::vector<Case> cases = {
        // 512-byte blocks, the first four and the seventh done: 1024-byte blocks 0 and 1 are whole.
        {512, 1024, std::string("1111\0\0" "1\0\0\0", 10), {true, true, false, false, false}},
        // 1024-byte blocks 0 and 4 (the short last one) done: 512-byte blocks 0, 1 and 8, 9.
        {1024, 512, std::string("1\0\0\0" "1", 5), {true, true, false, false, false, false, false, false, true, true}},
        // every block done: every block done after, the last short one included.
        {768, 1280, std::string(7, '1'), {true, true, true, true}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string dest = (dir.path / "out.bin").string();
        std::vector<std::uint8_t> states;
        bool resumed = false;
        {
            auto f = ReceiveFiles::Open(dest, kId, 5000, c.before, states, resumed);
            ASSERT_TRUE(f);
        }
        std::ofstream(dir.path / (kId + ".tp1"), std::ios::binary | std::ios::trunc) << c.journal;
        auto f = ReceiveFiles::Open(dest, kId, 5000, c.after, states, resumed);
        ASSERT_TRUE(f);
        EXPECT_TRUE(resumed) << c.before << " -> " << c.after;
        std::vector<bool> done;
        for (auto s : states) done.push_back(s == qlterminal::file::kBlockDone);
        EXPECT_EQ(done, c.doneAfter) << c.before << " -> " << c.after;
        EXPECT_EQ(fs::file_size(dir.path / (kId + ".tp1")), c.doneAfter.size()) << "the journal is in the new blocks";
    }
}

TEST(ReceiveFiles, OnlyTheDataFileMissingIsNoResume) {
    TempDir dir;
    const std::string dest = (dir.path / "out.bin").string();
    std::ofstream(dir.path / (kId + ".tp1")) << "111";
    std::vector<std::uint8_t> states;
    bool resumed = true;
    ASSERT_TRUE(ReceiveFiles::Open(dest, kId, 3000, 1024, states, resumed));
    EXPECT_FALSE(resumed) << "a journal without its data must not be trusted";
    EXPECT_EQ(states, std::vector<std::uint8_t>(3, 0));
}

TEST(ReceiveFiles, TemporaryFilesLiveBesideTheDestination) {
    EXPECT_EQ(ReceiveFiles::TempPath("/srv/in/a.txt", kId, ".tp2"), "/srv/in/" + kId + ".tp2");
    EXPECT_EQ(ReceiveFiles::TempPath("a.txt", kId, ".tp1"), kId + ".tp1");
}
