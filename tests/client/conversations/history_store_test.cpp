/*
 * Checks the byte layout of the per-contact history files HistoryStore writes as History/<own
 * id>/<peer id>.xml in GBK, and how the peer id is chosen. It also covers the repair of files cut
 * short mid-write and the HistoryWindow flow of opening and deleting those files against a
 * recording UI. Expected files are assembled from HistoryFileHeader and HistoryElement, which pins
 * down that each append yields the same bytes as rewriting the whole file. Each test gets a fresh
 * folder named after it, the own contact 100 and the contact 200.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "client/conversations/history_store.h"
#include "client/conversations/history_window.h"
#include "platform/clock.h"
#include "platform/gbk.h"
#include "platform/recording_ui.h"
#include "tests/support/test_contacts.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) /
                  ("history_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        contacts_.setOwn(100, "10100", "我");
        contacts_.add(Contact(200, "10200", "小王"));
    }
    void TearDown() override { fs::remove_all(folder_); }

    HistoryMessage message(std::int32_t from, std::int32_t to, std::string text) {
        HistoryMessage m;
        m.senderId = from;
        m.receiverId = to;
        // All messages share one timestamp, so the Date and Time attributes are the same in every
        // element.
        m.sendTime = platform::toOleDate({2026, 3, 7, 9, 5, 1});
        // Colour 0x000000FF is written as #FF0000 in the Text style.
        m.look = FontLook{"宋体", 0x000000FF, 9};
        m.text = std::move(text);
        return m;
    }

    // The bytes the whole-file rewrite produces for these elements.
    std::string expectedFile(std::int32_t peer, const std::vector<std::string>& elements) {
        // The header ends with the eight bytes of </Log>\r\n; they are cut off so the elements go
        // before the closing tag, which is added back after them, and the result is converted to
        // GBK as on disk.
        std::string utf8 = HistoryFileHeader(100, peer);
        utf8.resize(utf8.size() - 8);
        for (const auto& e : elements) utf8 += e;
        utf8 += "</Log>\r\n";
        return platform::gbk::fromUtf8(utf8);
    }

    fs::path folder_;
    TestContacts contacts_;
};

TEST_F(HistoryStoreTest, FirstMessageCreatesTheFileWithFourLines) {
    HistoryStore store(folder_, contacts_);
    ASSERT_TRUE(store.append(message(100, 200, "你好 <b> & \"q\" &amp;")));
    // Files live under History/<own id>/<peer id>.xml.
    fs::path file = folder_ / "History" / "100" / "200.xml";
    ASSERT_TRUE(fs::exists(file));
    // Four CRLF lines: the declaration, the stylesheet, the opening Log tag with own and peer ids,
    // then the message with the closing tag on the same line. Text escapes angle brackets,
    // ampersands and quotes, so &amp; typed by the user becomes &amp;amp;.
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
        "<?xml-stylesheet type='text/xsl' href='../History.xsl'?>\r\n"
        "<Log FirstSessionID=\"100\" LastSessionID=\"200\">\r\n"
        "<Message Date=\"2026-3-7\" Time=\"9:05:01\" DateTime=\"2026-3-7T9:05:013Z\" SessionID=\"100\">"
        "<From><User FriendlyName=\"我\"/></From><To><User FriendlyName=\"小王\"/></To>"
        "<Text Style=\"font-family:宋体;color:#FF0000;font-size:9pt;text-decoration:\">"
        "你好 &lt;b&gt; &amp; &quot;q&quot; &amp;amp;</Text></Message></Log>\r\n";
    EXPECT_EQ(readFile(file), platform::gbk::fromUtf8(expected));
}

TEST_F(HistoryStoreTest, AppendsGiveTheBytesOfAWholeRewrite) {
    HistoryStore store(folder_, contacts_);
    std::vector<std::string> elements;
    for (int i = 0; i < 5; ++i) {
        auto m = message(i % 2 ? 200 : 100, i % 2 ? 100 : 200, "第" + std::to_string(i) + "条");
        // Only the fourth message is bold, which checks that font-weight sits just before
        // text-decoration.
        m.look.bold = i == 3;
        ASSERT_TRUE(store.append(m));
        // Even indices go from 100 to 200, so they are outgoing and name the own user as sender.
        bool outgoing = i % 2 == 0;
        elements.push_back(HistoryElement(m, outgoing ? "我" : "小王", outgoing ? "小王" : "我"));
    }
    EXPECT_EQ(readFile(store.fileOf(200)), expectedFile(200, elements));
    EXPECT_NE(elements[3].find(";font-weight:bold;text-decoration:\""), std::string::npos);
}

TEST_F(HistoryStoreTest, PeerSelectionAndSystemMessages) {
    // All four cases fit one rule: the peer is the receiver when the sender is the own id,
    // otherwise the sender; the sign of the ids plays no part.
    EXPECT_EQ(HistoryPeer(100, 100, 200), 200);  // outgoing
    EXPECT_EQ(HistoryPeer(100, 200, 100), 200);  // incoming
    EXPECT_EQ(HistoryPeer(100, -1, 100), -1);    // system message
    EXPECT_EQ(HistoryPeer(100, 100, -5), -5);    // negative receiver counts as outgoing

    HistoryStore store(folder_, contacts_);
    // A system message from -1 goes to -1.xml with an empty sender name, since -1 is not among the
    // contacts.
    ASSERT_TRUE(store.append(message(-1, 100, "系统")));
    std::string bytes = platform::gbk::toUtf8(readFile(folder_ / "History" / "100" / "-1.xml"));
    EXPECT_NE(bytes.find("LastSessionID=\"-1\""), std::string::npos);
    EXPECT_NE(bytes.find("SessionID=\"-1\"><From><User FriendlyName=\"\"/></From><To><User FriendlyName=\"我\"/>"),
              std::string::npos);
}

TEST_F(HistoryStoreTest, NamesWithMarkupKeepTheFileWellFormed) {
    // The name holds each of the characters an XML attribute must escape.
    contacts_.add(Contact(300, "10300", "a\"<&>b"));
    HistoryStore store(folder_, contacts_);
    ASSERT_TRUE(store.append(message(300, 100, "x")));
    std::string bytes = readFile(store.fileOf(300));
    EXPECT_NE(bytes.find("FriendlyName=\"a&quot;&lt;&amp;&gt;b\""), std::string::npos);
}

TEST_F(HistoryStoreTest, TornAppendIsRepairedByTheNextAppend) {
    HistoryStore store(folder_, contacts_);
    auto first = message(100, 200, "one");
    auto second = message(200, 100, "two");
    ASSERT_TRUE(store.append(first));
    std::string complete = readFile(store.fileOf(200));

    // A crash after half of the next element was written over the closing tag.
    std::string half = platform::gbk::fromUtf8(HistoryElement(message(100, 200, "lost"), "我", "小王")).substr(0, 57);
    writeFile(store.fileOf(200), complete.substr(0, complete.size() - 8) + half);

    // The next append drops the fragment and restores the closing tag, giving exactly the bytes of
    // a clean two-message file.
    ASSERT_TRUE(store.append(second));
    EXPECT_EQ(readFile(store.fileOf(200)),
              expectedFile(200, {HistoryElement(first, "我", "小王"), HistoryElement(second, "小王", "我")}));
}

TEST_F(HistoryStoreTest, TornFirstAppendAndTornHeaderAreRepaired) {
    HistoryStore store(folder_, contacts_);
    auto m = message(100, 200, "x");
    // Creates the own folder so the torn file can be written before any append.
    ASSERT_TRUE(store.ensureOwnFolder());
    std::string header = platform::gbk::fromUtf8(HistoryFileHeader(100, 200));

    // Half of the first element over the closing tag: the header stays, the fragment goes.
    writeFile(store.fileOf(200), header.substr(0, header.size() - 8) + "<Message Da");
    ASSERT_TRUE(store.append(m));
    EXPECT_EQ(readFile(store.fileOf(200)), expectedFile(200, {HistoryElement(m, "我", "小王")}));

    // A file cut inside its header starts over.
    writeFile(store.fileOf(200), header.substr(0, 30));
    ASSERT_TRUE(store.append(m));
    EXPECT_EQ(readFile(store.fileOf(200)), expectedFile(200, {HistoryElement(m, "我", "小王")}));
}

TEST_F(HistoryStoreTest, HistoryWindowOpensDeletesAndReportsMissingFiles) {
    HistoryStore store(folder_, contacts_);
    platform::RecordingUi ui;
    HistoryWindow window(ui, store);

    // With no file the window stays closed and shows one message box naming the contact.
    EXPECT_FALSE(window.open(200, "小王"));
    EXPECT_FALSE(window.isOpen());
    ASSERT_EQ(ui.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui.callsOf("messageBox")[0].text, "没有找到任何与 小王 有关的对话历史记录！");
    EXPECT_EQ(ui.callsOf("messageBox")[0].caption, "提示");

    // Picking one's own id from the contact list is refused with a notice of its own.
    EXPECT_FALSE(window.openFromContactList(100, 100, "我"));
    EXPECT_EQ(ui.callsOf("messageBox").back().text, "不存在与您自己的对话记录！");

    ASSERT_TRUE(store.append(message(100, 200, "x")));
    ui.clear();
    ASSERT_TRUE(window.open(200, "小王"));
    EXPECT_EQ(window.caption(), "小王 的历史记录");
    EXPECT_EQ(window.address().rfind("file:///", 0), 0u);
    EXPECT_NE(window.address().find("/History/100/200.xml"), std::string::npos);

    // A Cancel answer to the confirmation leaves both the file and the window open and shows
    // nothing further.
    ui.scriptAnswer(platform::Answer::Cancel);
    window.clearHistory();
    EXPECT_TRUE(fs::exists(store.fileOf(200)));
    EXPECT_TRUE(window.isOpen());

    window.clearHistory();  // default answer OK
    EXPECT_FALSE(fs::exists(store.fileOf(200)));
    EXPECT_FALSE(window.isOpen());
    // Three boxes since ui.clear(): the cancelled confirmation, the accepted one, and the notice
    // that the history was deleted.
    auto boxes = ui.callsOf("messageBox");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "确定要删除与 小王 的对话历史记录吗？");
    EXPECT_EQ(boxes[0].caption, "确认删除");
    EXPECT_EQ(boxes[2].text, "历史记录已被删除！");
}

TEST_F(HistoryStoreTest, FailedDeletionIsReported) {
    HistoryStore store(folder_, contacts_);
    platform::RecordingUi ui;
    HistoryWindow window(ui, store);
    ASSERT_TRUE(store.append(message(100, 200, "x")));
    ASSERT_TRUE(window.open(200, "小王"));
    // The file is swapped for a folder with content while the window is open, so the delete in
    // clearHistory fails and an error box follows the confirmation.
    fs::remove(store.fileOf(200));
    fs::create_directories(store.fileOf(200) / "blocker");  // a non-empty folder cannot be removed
    window.clearHistory();
    EXPECT_EQ(ui.callsOf("messageBox").back().text, "未能删除历史记录！");
    EXPECT_EQ(ui.callsOf("messageBox").back().caption, "错误");
}

}  // namespace
}  // namespace orvane
