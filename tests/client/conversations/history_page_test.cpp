/*
 * Checks that history files written by HistoryStore read back into entries with names, date, time,
 * style and text restored. It also checks that parsing keeps only complete Message elements, and
 * that HistoryPageHtml escapes every entry value and adds a day heading whenever the date changes.
 * The fixture gives each test its own folder, an own contact and one contact whose name holds a
 * quote. Messages go in through the store, so the reader sees the store's exact output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/conversations/history_page.h"
#include "client/conversations/history_store.h"
#include "platform/clock.h"
#include "tests/support/test_contacts.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class HistoryPageTest : public ::testing::Test {
protected:
    // The folder is named after the current test, so no two tests share files; it is set in the
    // constructor because store_ needs it when it is built.
    HistoryPageTest()
        : folder_(fs::path(::testing::TempDir()) /
                  ("history_page_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {}

    void SetUp() override {
        fs::remove_all(folder_);
        contacts_.setOwn(100, "10100", "我");
        contacts_.add(Contact(200, "10200", "小\"王"));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Every message is stamped 2026-03-day 09:05:01 with a bold font; the ASSERT inside returns
    // only from this helper, so the calling test goes on after a failed append.
    void append(std::int32_t from, std::int32_t to, const std::string& text, int day) {
        HistoryMessage m;
        m.senderId = from;
        m.receiverId = to;
        m.sendTime = platform::toOleDate({2026, 3, day, 9, 5, 1});
        m.look = FontLook{"宋体", 0x000000FF, 9, true};
        m.text = text;
        ASSERT_TRUE(store_.append(m));
    }

    fs::path folder_;
    TestContacts contacts_;
    // Must stay declared after folder_ and contacts_: members are built in declaration order and
    // the store takes both at construction.
    HistoryStore store_{folder_, contacts_};
};

TEST_F(HistoryPageTest, WhatTheStoreWritesReadsBackWithEntitiesResolved) {
    // Markup characters and an already escaped entity must come back exactly as typed, so the
    // store escapes once and the reader unescapes once.
    append(100, 200, "a<b & \"c\" &amp; 你好", 7);
    append(200, 100, "第二行\n换行", 7);
    auto entries = ReadHistoryFile(store_.fileOf(200));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    const HistoryEntry& first = (*entries)[0];
    EXPECT_EQ(first.text, "a<b & \"c\" &amp; 你好");
    EXPECT_EQ(first.from, "我");
    EXPECT_EQ(first.to, "小\"王");
    EXPECT_EQ(first.date, HistoryDate(platform::toOleDate({2026, 3, 7, 9, 5, 1})));
    EXPECT_EQ(first.time, "9:05:01");
    // The colour value 0x000000FF shows as #FF0000, so the low byte is written first.
    EXPECT_NE(first.style.find("color:#FF0000"), std::string::npos);
    EXPECT_NE(first.style.find("font-weight:bold"), std::string::npos);
    EXPECT_EQ((*entries)[1].from, "小\"王");
    EXPECT_EQ((*entries)[1].text, "第二行\n换行");
}

TEST_F(HistoryPageTest, MissingFileIsNoneAndATornElementIsLeftOut) {
    EXPECT_FALSE(ReadHistoryFile(folder_ / "nothing.xml"));
    // The second Message is never closed, as after a cut write; only the first one is returned.
    auto entries = ParseHistory(
        "<Log><Message Date=\"d\" Time=\"t\" SessionID=\"1\"><From><User FriendlyName=\"A\"/></From>"
        "<To><User FriendlyName=\"B\"/></To><Text Style=\"s\">whole</Text></Message>"
        "<Message Date=\"d\" Time=\"t\"><From><User FriendlyName=\"A\"/></From><Text Style=\"s\">torn");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "whole");
}

TEST_F(HistoryPageTest, PageEscapesEveryValueAndHeadsEachNewDay) {
    std::vector<HistoryEntry> entries = {
        {"2026-3-7", "9:00:00", "<i>A</i>", "B", "color:#FF0000\"><script>", "<b>x</b> & y"},
        {"2026-3-7", "9:01:00", "A", "B", "", "same day"},
        {"2026-3-8", "8:00:00", "A", "B", "", "next day"},
    };
    std::string html = HistoryPageHtml(entries);
    EXPECT_EQ(html.find("<b>x"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt; &amp; y"), std::string::npos);
    // Counts every occurrence, searching again one character after each hit.
    auto count = [&](const std::string& needle) {
        int n = 0;
        for (std::size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) ++n;
        return n;
    };
    // Three entries give two headings: a day heading appears only when the date differs from the
    // entry before it.
    EXPECT_EQ(count("class=\"day\""), 2);
    EXPECT_LT(html.find("2026-3-7"), html.find("same day"));
    EXPECT_LT(html.find("same day"), html.find("2026-3-8"));
}

}  // namespace
}  // namespace orvane
