/*
 * Checks that ChatLookStore reads and writes per-account chat window settings through a
 * SettingsStore kept in an ini file. The first test writes choices, drops both objects and
 * rebuilds them on the same file to show the values were saved. The second seeds malformed values
 * and expects the defaults back.
 */
#include "client/conversations/chat_look_store.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace orvane {
namespace {

class ChatLookStoreTest : public ::testing::Test {
protected:
    // Deletes the ini file before each test, so every test starts with no settings even when the
    // directory is reused.
    void SetUp() override { std::filesystem::remove(file_); }
    testsupport::TempDir dir_{"chat-look-store"};
    std::filesystem::path file_ = dir_ / "im.ini";
};

TEST_F(ChatLookStoreTest, FontDefaultsAreWrittenAndChoicesComeBackAfterARestart) {
    {
        platform::SettingsStore store(file_);
        ChatLookStore look(store, "10002");
        FontLook f = look.font();
        EXPECT_EQ(f.name, "宋体");
        EXPECT_EQ(f.size, 9);
        EXPECT_EQ(store.value("\\10002\\Font", "fsStrikeOut"), "0");  // defaults written
        f.name = "文泉驿微米黑";
        f.colour = 0x0000FF;
        f.size = 14;
        f.bold = f.underline = true;
        ASSERT_TRUE(look.setFont(f));
        ASSERT_TRUE(look.setBounds(10, 20, 720, 540, 260));
        ASSERT_TRUE(look.setSendOnEnter(true));
        ASSERT_TRUE(look.setBackground("/opt/lumafon/Back/3.jpg"));
        ASSERT_TRUE(look.setColour(0xA5CDBB));
    }
    platform::SettingsStore store(file_);
    ChatLookStore look(store, "10002");
    FontLook f = look.font();
    EXPECT_EQ(f.name, "文泉驿微米黑");
    EXPECT_EQ(f.colour, 0x0000FFu);
    EXPECT_EQ(f.size, 14);
    EXPECT_TRUE(f.bold && f.underline);
    EXPECT_FALSE(f.italic || f.strikeOut);
    ChatFormLayout l = look.layout();
    EXPECT_EQ(l.width, 720);
    EXPECT_EQ(l.height, 540);
    EXPECT_EQ(l.splitTop, 260);
    EXPECT_TRUE(l.sendOnEnter);
    EXPECT_EQ(look.background(), "/opt/lumafon/Back/3.jpg");
    EXPECT_EQ(look.colour(), 0xA5CDBBu);
    // Another user keeps his own settings.
    EXPECT_EQ(ChatLookStore(store, "10003").layout().width, kChatDesignWidth);
}

TEST_F(ChatLookStoreTest, BrokenOrBlankValuesGiveTheDefaults) {
    platform::SettingsStore store(file_);
    // Each entry is malformed in its own way: a word, a negative number, trailing characters, an
    // unknown send mode, an empty colour, a zero size and a colour wider than 32 bits. Every one
    // must give the default.
    const struct {
        const char* key;
        const char* name;
        const char* value;
    } broken[] = {
        {"\\7\\ChatingFormStore", "Width", "wide"},     {"\\7\\ChatingFormStore", "Height", "-5"},
        {"\\7\\ChatingFormStore", "SpplitTop", "12x"},  {"\\7\\ChatingFormStore", "SendType", "enter"},
        {"\\7\\Init", "CustomColor", ""},               {"\\7\\Font", "Size", "0"},
        {"\\7\\Font", "Color", "99999999999"},
    };
    for (const auto& b : broken) store.set(b.key, b.name, b.value);
    ChatLookStore look(store, "7");
    ChatFormLayout l = look.layout();
    EXPECT_EQ(l.width, kChatDesignWidth);
    EXPECT_EQ(l.height, kChatDesignHeight);
    EXPECT_FALSE(l.splitTop);
    EXPECT_FALSE(l.sendOnEnter);  // only "Enter" exactly sends on Enter
    EXPECT_FALSE(look.colour());
    EXPECT_EQ(look.font().size, 9);
    EXPECT_EQ(look.font().colour, 0u);
    // "取消自定义颜色" stores the colour empty.
    ASSERT_TRUE(look.setColour(0x123456));
    // nullopt clears the custom colour by writing an empty value, and the key itself stays in the
    // file.
    ASSERT_TRUE(look.setColour(std::nullopt));
    EXPECT_EQ(store.get("\\7\\Init", "CustomColor"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace orvane
