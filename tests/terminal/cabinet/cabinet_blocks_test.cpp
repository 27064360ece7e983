// The cabinet's wire forms: command blocks byte for byte, the replies and their length checks, the
// listing text, the roots message and the host/storage notices.

#include <gtest/gtest.h>

#include <cstring>

#include "terminal/cabinet/cabinet_blocks.h"

namespace cab = qlterminal::cabinet;

namespace {

// Reads a big-endian 32-bit value from the four bytes starting at offset at. Offsets 0 and 4 of
// every block hold the command and the body length in this form, which is how the checks below
// read them.
std::uint32_t be32(const cab::Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Reads a fixed-width, NUL-padded text field. strnlen stops at the first NUL or at width,
// whichever comes first. A name that fills its whole field therefore comes back at full width, and
// the read never runs into the next field.
std::string field(const cab::Bytes& b, std::size_t at, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(&b[at]), ::strnlen(reinterpret_cast<const char*>(&b[at]), width));
}

}  // namespace

// The expected body sizes follow from the field widths used below. One path is owner 32 + path 256
// = 288. Two paths is 288 + 256 = 544. Access is 288 + terminal 32 + flag 1 = 321. A listing is
// own name 32 + owner 32 + path 256 = 320.
TEST(CabinetBlocks, RequestsHaveTheirCommandLengthAndFields) {
    struct Case {
        cab::Bytes block;
        std::uint32_t command, length;
    };
    const Case cases[] = {
        {cab::TwoPathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\d", ""), 104, 544},
        {cab::TwoPathRequest(cab::CAB_RENAME_DIR, "alice", "\\alice\\d", "\\alice\\e"), 105, 544},
        {cab::OnePathRequest(cab::CAB_DELETE_DIR, "alice", "\\alice\\d"), 106, 288},
        {cab::AccessUserRequest("alice", "\\alice\\d", "bob", true), 107, 321},
        {cab::OnePathRequest(cab::CAB_LIST_ACCESS, "alice", "\\alice\\d"), 108, 288},
        {cab::ListRequest("bob", "alice", "\\alice\\d"), 110, 320},
        {cab::TwoPathRequest(cab::CAB_DELETE_FILE, "alice", "\\alice\\f", ""), 112, 544},
        {cab::TwoPathRequest(cab::CAB_DOWNLOAD, "alice", "\\alice\\f", "/tmp/f"), 113, 544},
        {cab::TwoPathRequest(cab::CAB_RENAME_FILE, "alice", "\\alice\\f", "\\alice\\g"), 115, 544},
        {cab::TwoPathRequest(cab::CAB_MOVE_DIR, "alice", "\\alice\\d", "\\alice\\e"), 117, 544},
        {cab::TwoPathRequest(cab::CAB_COPY, "alice", "\\alice\\f", "\\alice\\e"), 118, 544},
        {cab::TwoPathRequest(cab::CAB_CUT, "alice", "\\alice\\f", "\\alice\\e"), 119, 544},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Every block is an 8-byte header (command, then body length) followed by the body, so a
        // rename block is 8 + 544 = 552 bytes.
        ASSERT_EQ(c.block.size(), c.length + 8u);
        EXPECT_EQ(be32(c.block, 0), c.command);
        EXPECT_EQ(be32(c.block, 4), c.length);
        // The per-command size table must agree with what the builders emit, so a builder and the
        // lookup cannot drift apart unnoticed.
        EXPECT_EQ(cab::RequestBodySize(c.command), c.length);
        // Each block must parse back, and its first body field must be the owner.
        auto r = cab::ParseRequest(c.block.data(), c.block.size());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->owner, "alice");
    }
    // Field positions: owner at 0, path at 32, second path at 288 of the body.
    const cab::Bytes rename = cases[1].block;
    // Field offsets below are body offsets plus the 8 header bytes.
    EXPECT_EQ(field(rename, 8, 32), "alice");
    EXPECT_EQ(field(rename, 8 + 32, 256), "\\alice\\d");
    EXPECT_EQ(field(rename, 8 + 288, 256), "\\alice\\e");
    // Access: terminal at 288, the add flag at 320; listing: own name, owner, then the path.
    EXPECT_EQ(field(cases[3].block, 8 + 288, 32), "bob");
    // The add flag is a single byte: 1 for true here, and 0 for false on the next line.
    EXPECT_EQ(cases[3].block[8 + 320], 1);
    EXPECT_EQ(cab::AccessUserRequest("a", "\\a", "b", false)[8 + 320], 0);
    EXPECT_EQ(field(cases[5].block, 8, 32), "bob");
    EXPECT_EQ(field(cases[5].block, 8 + 32, 32), "alice");
    EXPECT_EQ(field(cases[5].block, 8 + 64, 256), "\\alice\\d");
}

TEST(CabinetBlocks, BlocksWhoseLengthDoesNotFitAreDropped) {
    cab::Bytes b = cab::OnePathRequest(cab::CAB_DELETE_DIR, "alice", "\\alice\\d");
    // One byte short means the header's length is no longer matched by the bytes present, so the
    // request is refused.
    EXPECT_FALSE(cab::ParseRequest(b.data(), b.size() - 1));
    b.push_back(0);
    // One byte too many is refused as well, so the length must match exactly and not merely fit.
    EXPECT_FALSE(cab::ParseBlock(b.data(), b.size()));
    // A known command with the body of another.
    cab::Bytes wrong = cab::OnePathRequest(cab::CAB_NEW_DIR, "alice", "\\alice\\d");
    // The header and the buffer agree on a 288-byte body, but CAB_NEW_DIR expects 544, so a
    // self-consistent block is still refused when its size is wrong for its command.
    EXPECT_FALSE(cab::ParseRequest(wrong.data(), wrong.size()));
    // A null buffer with zero length gives no block rather than a crash.
    EXPECT_FALSE(cab::ParseBlock(nullptr, 0));
}

TEST(CabinetBlocks, RepliesRoundTripAndCheckTheirCounts) {
    const cab::Bytes access = cab::AccessReply("alice", "alice", "\\alice\\d", {"bob", "carol"});
    // The fixed part is 324 bytes, and two names of 32 bytes each add 64.
    EXPECT_EQ(access.size(), 8u + 324 + 64);
    auto block = cab::ParseBlock(access.data(), access.size());
    ASSERT_TRUE(block);
    auto list = cab::ParseAccessReply(*block);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dir, "\\alice\\d");
    EXPECT_EQ(list->terminals, (std::vector<std::string>{"bob", "carol"}));
    // A count that promises more names than the body holds.
    cab::Block lying = *block;
    // Setting body byte 323 to 3 claims three names, while only 64 bytes (two names) follow the
    // fixed part, so the parse is refused.
    lying.body[323] = 3;
    EXPECT_FALSE(cab::ParseAccessReply(lying));

    const cab::Bytes listing = cab::ListingReply("bob", "alice", "\\alice", "\\alice\\a\td\t0\tx\t\r\n");
    block = cab::ParseBlock(listing.data(), listing.size());
    ASSERT_TRUE(block);
    auto l = cab::ParseListingReply(*block);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->owner, "alice");
    EXPECT_EQ(l->dir, "\\alice");
    EXPECT_EQ(l->text, "\\alice\\a\td\t0\tx\t\r\n");
    lying = *block;
    // Bumping body byte 355 makes the reply's stated size disagree with the bytes that actually
    // follow, and the listing parse must refuse it.
    lying.body[355] += 1;
    EXPECT_FALSE(cab::ParseListingReply(lying));

    // The value-initialization zeroes every byte, padding included. That matters because the round
    // trip is checked with memcmp over the whole struct.
    CabinetChangeReply c{};
    std::strcpy(c.owner, "alice");
    std::strcpy(c.path, "\\alice\\a");
    std::strcpy(c.secondPath, "\\alice\\b");
    c.command = 105;
    c.result = QLCAB_RESULT_EXISTS;
    const cab::Bytes change = cab::ChangeReply(c);
    // The change reply body is 552 bytes, plus the 8-byte header.
    EXPECT_EQ(change.size(), 8u + 552);
    block = cab::ParseBlock(change.data(), change.size());
    ASSERT_TRUE(block);
    auto back = cab::ParseChangeReply(*block);
    ASSERT_TRUE(back);
    // Compares raw bytes, so every field and any padding must come back exactly as written.
    EXPECT_EQ(std::memcmp(&*back, &c, sizeof c), 0);
}

// Each listing line holds tab-separated fields: path, d or f, textA, textB, then any extra. Lines
// end with \r\n, and the last line may lack one. Of the seven lines, three survive. Rejected are:
// the 520-character name; the line with only three fields; the path without a leading backslash;
// and textA with twenty digits. A line with a fifth, extra field is still accepted.
TEST(CabinetBlocks, ListingTextSkipsLongAndMalformedLines) {
    const std::string longName(520, 'x');
    const std::string text = "\\a\\dir\td\t0\t2026-01-01 00:00:00\t\r\n"
                             "\\a\\file\tf\t12\t2026-01-01 00:00:00\textra\r\n"
                             "\\a\\" + longName + "\tf\t1\tb\t\r\n"
                             "\\a\\toofew\tf\t1\r\n"
                             "noslash\tf\t1\tb\t\r\n"
                             "\\a\\bigA\tf\t12345678901234567890\tb\t\r\n"
                             "\\a\\last\tf\t3\tb";
    // Malformed lines are skipped rather than ending the parse, which is why \a\last after them is
    // still read.
    const auto lines = cab::ParseListingText(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].path, "\\a\\dir");
    EXPECT_TRUE(lines[0].directory);
    EXPECT_EQ(lines[1].path, "\\a\\file");
    EXPECT_FALSE(lines[1].directory);
    EXPECT_EQ(lines[1].textA, "12");
    EXPECT_EQ(lines[2].path, "\\a\\last");
    // What the storage terminal writes, the library reads.
    const auto again = cab::ParseListingText(cab::ListingTextLine(lines[1]));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].textB, lines[1].textB);
}

TEST(CabinetBlocks, RootsMessageAndNotices) {
    const cab::Bytes roots = cab::RootsMessage({"alice", "bob"});
    // The first 64 bytes come before a big-endian count at offset 64. Each root then takes 32
    // bytes: 68 + 2 × 32 = 132.
    EXPECT_EQ(roots.size(), 68u + 64);
    EXPECT_EQ(be32(roots, 64), 2u);
    auto parsed = cab::ParseRootsMessage(roots.data(), roots.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (std::vector<std::string>{"alice", "bob"}));
    // One byte short of the count's names is refused.
    EXPECT_FALSE(cab::ParseRootsMessage(roots.data(), roots.size() - 1));

    // The temporary from SharesNotice lives until the end of this full expression, so the parse
    // finishes while its bytes still exist. The length is 8 header bytes plus one pair of two
    // 32-byte names.
    const auto shares = cab::ParseNotice(cab::SharesNotice({{"alice", "bob"}}).data(), 8 + 64);
    ASSERT_TRUE(shares);
    EXPECT_EQ(shares->kind, cab::NOTICE_SHARES);
    EXPECT_EQ(shares->pairs, (std::vector<cab::SharePair>{{"alice", "bob"}}));
    const cab::Bytes in = cab::LoggedInNotice({"dave"});
    const auto loggedIn = cab::ParseNotice(in.data(), in.size());
    ASSERT_TRUE(loggedIn);
    EXPECT_EQ(loggedIn->names, (std::vector<std::string>{"dave"}));
    // Dropping one 32-byte name leaves fewer names than the count claims, so the notice is
    // refused.
    EXPECT_FALSE(cab::ParseNotice(in.data(), in.size() - 32));
}

TEST(CabinetBlocks, PathHelpersCompareWholeComponents) {
    // The owner is the first component after the leading backslash. A path without that backslash
    // has no owner.
    EXPECT_EQ(cab::OwnerOf("\\alice\\a\\b"), "alice");
    EXPECT_EQ(cab::OwnerOf("alice"), "");
    EXPECT_EQ(cab::ParentOf("\\alice\\a\\b"), "\\alice\\a");
    // A root's parent is empty, not "\\".
    EXPECT_EQ(cab::ParentOf("\\alice"), "");
    EXPECT_TRUE(cab::IsAtOrBelow("\\alice\\a\\b", "\\alice\\a"));
    EXPECT_TRUE(cab::IsAtOrBelow("\\alice\\a", "\\alice\\a"));
    // Matching goes by whole components: "\alice\ab" begins with the text "\alice\a" but is not
    // below that directory.
    EXPECT_FALSE(cab::IsAtOrBelow("\\alice\\ab", "\\alice\\a"));
    EXPECT_TRUE(cab::IsDirectChild("\\alice\\a\\b", "\\alice\\a"));
    // A direct child is exactly one level down; a grandchild does not count.
    EXPECT_FALSE(cab::IsDirectChild("\\alice\\a\\b\\c", "\\alice\\a"));
}
