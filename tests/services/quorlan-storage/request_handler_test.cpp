// The storage terminal's request handling on a real folder: path attacks are refused without
// touching anything outside the served folder, rights follow ownership and shares, and changes do
// what they say.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "terminal/cabinet/cabinet_blocks.h"
#include "request_handler.h"

namespace cab = qlterminal::cabinet;
using namespace quorlan::storage;

namespace {

// Each test starts from a fresh tree under a temp base: served/alice/docs/a.txt,
// outside/secret.txt, and two links from the served folder to outside. Refusals the handler
// reports through its callback are collected in refusals.
class RequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Any tree left by an earlier run of this process id is removed first.
        fs::remove_all(base);
        fs::create_directories(base / "served" / "alice" / "docs");
        fs::create_directories(base / "outside");
        write(base / "outside" / "secret.txt", "secret");
        write(base / "served" / "alice" / "docs" / "a.txt", "hello");
        // A link inside the served folder that points out of it.
        fs::create_directory_symlink(base / "outside", base / "served" / "alice" / "escape");
        // A file link inside docs that points at the secret outside.
        fs::create_symlink(base / "outside" / "secret.txt", base / "served" / "alice" / "docs" / "link.txt");
        folder = std::make_unique<CabinetFolder>(base / "served");
        // The database sits beside the served folder, not inside it.
        db = std::make_unique<StorageDb>(base / "served.storage.db");
        handler = std::make_unique<RequestHandler>(*folder, *db, [this](const std::string& l) { refusals.push_back(l); });
    }
    void TearDown() override { fs::remove_all(base); }

    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string read(const fs::path& p) {
        std::ifstream f(p);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    // The result code of the change reply, or -1 for another kind of answer.
    static int resultOf(const Outcome& o) {
        auto b = cab::ParseBlock(o.reply.data(), o.reply.size());
        if (!b) return -1;
        // A block that parses but is not a change reply also gives -1.
        auto c = cab::ParseChangeReply(*b);
        return c ? c->result : -1;
    }
    // who is the sender the handler judges rights by, apart from the owner named inside the block.
    Outcome ask(const std::string& who, const cab::Bytes& block) { return handler->handle(who, block.data(), block.size()); }
    std::string listing(const std::string& who, const std::string& dir) {
        // The owner field is taken from the path, so the request names the owner the path belongs
        // to.
        Outcome o = ask(who, cab::ListRequest(who, cab::OwnerOf(dir), dir));
        auto b = cab::ParseBlock(o.reply.data(), o.reply.size());
        if (!b) return "no reply";
        auto l = cab::ParseListingReply(*b);
        // A reply that is not a listing becomes "refused N", N being the change result; the tests
        // compare against strings such as "refused 1".
        return l ? l->text : "refused " + std::to_string(resultOf(o));
    }

    fs::path base = fs::temp_directory_path() / ("storage-handler-" + std::to_string(getpid()));
    std::unique_ptr<CabinetFolder> folder;
    std::unique_ptr<StorageDb> db;
    std::unique_ptr<RequestHandler> handler;
    std::vector<std::string> refusals;
};

TEST_F(RequestHandlerTest, PathAttacksAreRefusedAndLogged) {
    // 260 characters after the owner's folder make this path over-long.
    const std::string longPath = "\\alice\\" + std::string(260, 'x');
    struct Case {
        const char* name;
        cab::Bytes block;
    };
    const Case cases[] = {
        {"dot-dot", cab::ListRequest("alice", "alice", "\\alice\\..\\..\\outside")},
        {"backslash dot-dot", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\docs\\..\\..\\..\\outside\\secret.txt", "x")},
        {"absolute", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "/etc/passwd", "x")},
        {"slash inside a name", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\docs/../../../outside/secret.txt", "x")},
        {"drive", cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\C:\\windows", "")},
        {"over-long", cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", longPath, "")},
        {"control character", cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\bad\x01name", "")},
        {"newline", cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\bad\nname", "")},
        {"link to a folder outside", cab::ListRequest("alice", "alice", "\\alice\\escape")},
        {"through the link", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\escape\\secret.txt", "x")},
        {"link to a file outside", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\docs\\link.txt", "x")},
        {"write through the link", cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\escape\\planted", "")},
        {"delete through the link", cab::TwoPathRequest(cab::CAB_DELETE_FILE, "alice", "\\alice\\escape\\secret.txt", "")},
        {"rename out through the link", cab::TwoPathRequest(cab::CAB_RENAME_FILE, "alice", "\\alice\\docs\\a.txt", "\\alice\\escape\\a.txt")},
        {"copy into the link", cab::TwoPathRequest(cab::CAB_COPY, "alice", "\\alice\\docs\\a.txt", "\\alice\\escape")},
        {"owner dot-dot", cab::ListRequest("..", "..", "\\..")},
    };
    // refusals is cleared before each case, so every case must log a refusal of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refusals.clear();
        const Outcome o = ask("alice", c.block);
        EXPECT_FALSE(o.offer) << "nothing is offered";
        // A path may be refused as bad or reported as not found; links, for example, may simply
        // not be seen.
        EXPECT_TRUE(resultOf(o) == QLCAB_RESULT_BAD_PATH || resultOf(o) == QLCAB_RESULT_NOT_FOUND) << resultOf(o);
        EXPECT_FALSE(refusals.empty()) << "a refusal is logged";
    }
    // Nothing outside was read, written or removed.
    EXPECT_EQ(read(base / "outside" / "secret.txt"), "secret");
    // The outside folder still has exactly one entry, so nothing was planted, copied or moved into
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "outside"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(base / "served" / "alice" / "docs" / "a.txt"));
    // Links are not listed.
    EXPECT_EQ(listing("alice", "\\alice").find("escape"), std::string::npos);
    EXPECT_EQ(listing("alice", "\\alice\\docs").find("link.txt"), std::string::npos);
}

TEST_F(RequestHandlerTest, UploadsStayInTheSendersOwnTree) {
    // The owner may upload into an existing directory of their own tree. The other calls fail for
    // a different sender, a link, dot-dot, a missing directory or a path that names a directory.
    EXPECT_TRUE(handler->uploadTarget("alice", "\\alice\\docs\\new.bin"));
    EXPECT_FALSE(handler->uploadTarget("bob", "\\alice\\docs\\new.bin")) << "not the owner";
    EXPECT_FALSE(handler->uploadTarget("alice", "\\alice\\escape\\new.bin")) << "through a link";
    EXPECT_FALSE(handler->uploadTarget("alice", "\\alice\\..\\new.bin"));
    EXPECT_FALSE(handler->uploadTarget("alice", "\\alice\\missing\\new.bin")) << "no such directory";
    EXPECT_FALSE(handler->uploadTarget("alice", "\\alice\\docs")) << "a directory is not overwritten";
}

TEST_F(RequestHandlerTest, SharesGiveListingAndDownloadOnly) {
    fs::create_directories(base / "served" / "alice" / "docs" / "deep");
    fs::create_directories(base / "served" / "alice" / "private");
    write(base / "served" / "alice" / "docs" / "deep" / "d.txt", "deep");
    // Before sharing, bob sees nothing.
    EXPECT_EQ(listing("bob", "\\alice"), "refused 1");
    EXPECT_EQ(resultOf(ask("bob", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\docs\\a.txt", "a"))),
              QLCAB_RESULT_DENIED);

    // Alice grants bob access to docs. The outcome reports the change, and the database holds the
    // one pair alice to bob.
    Outcome shared = ask("alice", cab::AccessUserRequest("alice", "\\alice\\docs", "bob", true));
    EXPECT_EQ(resultOf(shared), QLCAB_RESULT_DONE);
    EXPECT_TRUE(shared.sharesChanged);
    EXPECT_EQ(db->pairs(), (std::vector<cab::SharePair>{{"alice", "bob"}}));

    // bob sees the way to the share, the share and what is below it; not the private folder.
    const std::string root = listing("bob", "\\alice");
    // Listing lines are tab-separated: the path, then d or f, and for files the size. Here a.txt
    // shows f and 5, the length of "hello".
    EXPECT_NE(root.find("\\alice\\docs\td"), std::string::npos);
    EXPECT_EQ(root.find("private"), std::string::npos);
    EXPECT_NE(listing("bob", "\\alice\\docs").find("\\alice\\docs\\a.txt\tf\t5\t"), std::string::npos);
    EXPECT_NE(listing("bob", "\\alice\\docs\\deep").find("d.txt"), std::string::npos);
    EXPECT_EQ(listing("bob", "\\alice\\private"), "refused 1");
    // The download offers the real served file, and offerName is the last part of bob's
    // destination, space kept.
    const Outcome download = ask("bob", cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\docs\\a.txt", "/home/bob/a copy.txt"));
    ASSERT_TRUE(download.offer);
    EXPECT_EQ(*download.offer, base / "served" / "alice" / "docs" / "a.txt");
    EXPECT_EQ(download.offerName, "a copy.txt");

    // No change and no access list for bob; carol sees nothing at all.
    for (const auto& block : {cab::TwoPathRequest(cab::CAB_DELETE_FILE, "alice", "\\alice\\docs\\a.txt", ""),
                              cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\docs\\bob", ""),
                              cab::OnePathRequest(cab::CAB_LIST_ACCESS, "alice", "\\alice\\docs"),
                              cab::AccessUserRequest("alice", "\\alice\\docs", "carol", true)})
        EXPECT_EQ(resultOf(ask("bob", block)), QLCAB_RESULT_DENIED);
    EXPECT_TRUE(fs::exists(base / "served" / "alice" / "docs" / "a.txt"));
    EXPECT_EQ(listing("carol", "\\alice"), "refused 1");

    // A renamed share follows its directory; a deleted one goes.
    EXPECT_EQ(resultOf(ask("alice", cab::TwoPathRequest(cab::CAB_RENAME_DIR, "alice", "\\alice\\docs", "\\alice\\papers"))),
              QLCAB_RESULT_DONE);
    EXPECT_EQ(db->grantees("\\alice\\papers"), std::vector<std::string>{"bob"});
    EXPECT_EQ(resultOf(ask("alice", cab::OnePathRequest(cab::CAB_DELETE_DIR, "alice", "\\alice\\papers"))), QLCAB_RESULT_DONE);
    EXPECT_TRUE(db->pairs().empty());
}

TEST_F(RequestHandlerTest, ChangesOfTheOwner) {
    // Every change here is asked as alice, the owner.
    auto result = [&](const cab::Bytes& b) { return resultOf(ask("alice", b)); };
    const fs::path a = base / "served" / "alice";
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\new", "")), QLCAB_RESULT_DONE);
    EXPECT_TRUE(fs::is_directory(a / "new"));
    // A second mkdir of the same name gives EXISTS.
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\new", "")), QLCAB_RESULT_EXISTS);
    // Copying docs into new makes new/docs with a.txt, leaving link.txt behind.
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_COPY, "alice", "\\alice\\docs", "\\alice\\new")), QLCAB_RESULT_DONE);
    EXPECT_EQ(read(a / "new" / "docs" / "a.txt"), "hello");
    EXPECT_FALSE(fs::exists(a / "new" / "docs" / "link.txt")) << "links are not copied";
    // CUT moves a.txt into new.
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_CUT, "alice", "\\alice\\docs\\a.txt", "\\alice\\new")), QLCAB_RESULT_DONE);
    EXPECT_TRUE(fs::exists(a / "new" / "a.txt"));
    // A directory cannot be moved into its own subdirectory.
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_MOVE_DIR, "alice", "\\alice\\new", "\\alice\\new\\docs")), QLCAB_RESULT_DENIED)
        << "not into itself";
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_RENAME_FILE, "alice", "\\alice\\new\\a.txt", "\\alice\\new\\b.txt")),
              QLCAB_RESULT_DONE);
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_DELETE_FILE, "alice", "\\alice\\new\\b.txt", "")), QLCAB_RESULT_DONE);
    // Deleting the same file twice gives NOT_FOUND the second time.
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_DELETE_FILE, "alice", "\\alice\\new\\b.txt", "")), QLCAB_RESULT_NOT_FOUND);
    // The owner's root folder cannot be deleted.
    EXPECT_EQ(result(cab::OnePathRequest(cab::CAB_DELETE_DIR, "alice", "\\alice")), QLCAB_RESULT_DENIED) << "the root stays";
    // The owner field must agree with the path.
    EXPECT_EQ(result(cab::TwoPathRequest(cab::CAB_NEW_DIR, "bob", "\\alice\\x", "")), QLCAB_RESULT_BAD_PATH);
    // A block that fits no command is answered as malformed.
    cab::Bytes junk = cab::OnePathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\x");
    EXPECT_EQ(result(junk), QLCAB_RESULT_MALFORMED);
}

TEST_F(RequestHandlerTest, ListingOfTenThousandEntriesFitsOneReply) {
    // Ten thousand empty files in one directory.
    fs::create_directories(base / "served" / "alice" / "many");
    for (int i = 0; i < 10000; ++i) write(base / "served" / "alice" / "many" / ("file-" + std::to_string(i) + ".txt"), "");
    const std::string text = listing("alice", "\\alice\\many");
    // All ten thousand entries parse back from one reply, and its text stays below kListingLimit.
    EXPECT_EQ(cab::ParseListingText(text).size(), 10000u);
    EXPECT_LT(text.size(), RequestHandler::kListingLimit);
}

}  // namespace
