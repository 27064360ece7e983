// Two orvane-cli clients and lumafon-server on loopback: chat that goes direct after hole punching,
// receipts, history files, friend requests and profiles with photos.

#include <regex>

#include "client/contacts/profile_photo.h"
#include "platform/gbk.h"
#include "tests/support/orvane_cli_fixture.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

// "2026-12-15 09:05:01" as the history writes date and time: "2026-12-15", "9:05:01".
std::pair<std::string, std::string> historyDateTime(const std::string& sendTime) {
    // Reads the six numbers of the send time. The date is printed without leading zeros, the hour
    // is unpadded, and minutes and seconds keep two digits.
    int y, mo, d, h, mi, s;
    std::sscanf(sendTime.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%d-%d-%d", y, mo, d);
    std::snprintf(time, sizeof time, "%d:%02d:%02d", h, mi, s);
    return {date, time};
}

// Builds one Message element in UTF-8, exactly as a history file holds it. sender becomes
// SessionID, and text is inserted as given, so callers pass it already XML-escaped and convert the
// result to GBK before searching.
std::string element(const std::string& sendTime, int sender, const std::string& from, const std::string& to,
                    const std::string& text) {
    auto [d, t] = historyDateTime(sendTime);
    // DateTime joins date and time with T and ends in 3Z. The files are compared byte for byte, so
    // every character here must match.
    return "<Message Date=\"" + d + "\" Time=\"" + t + "\" DateTime=\"" + d + "T" + t + "3Z\" SessionID=\"" +
           std::to_string(sender) + "\"><From><User FriendlyName=\"" + from + "\"/></From><To><User FriendlyName=\"" +
           to + "\"/></To><Text Style=\"font-family:宋体;color:#000000;font-size:9pt;text-decoration:\">" + text +
           "</Text></Message>";
}

using ChatEndToEnd = EndToEnd;

TEST_F(ChatEndToEnd, MessagesGoDirectAfterHolePunchingWithReceiptsAndHistory) {
    startServer();
    // Each login starts a client process connected to the server started just above.
    Process& a = login("10001");
    Process& b = login("10002");

    a.send("chat 10002 你好 <b> & \"引号\"");
    // The first message travels through the server before any hole punching, and its id ties A's
    // receipt to it.
    std::string first = b.waitFor({"chat from=10001", "你好"});
    ASSERT_NE(first, "") << b.output();
    ASSERT_NE(a.waitFor({"receipt from=10002", "id=" + field(first, "id")}), "") << a.output();

    // The links punch through on loopback; from then on messages travel directly.
    std::string direct;
    // Runs up to 30 rounds, half a second apart. Each message must arrive and be acknowledged, and
    // the loop stops at the first message B reports as received via direct.
    for (int i = 0; i < 30 && direct.empty(); ++i) {
        a.send("chat 10002 ping" + std::to_string(i));
        std::string got = b.waitFor({"chat from=10001", "text=ping" + std::to_string(i)});
        ASSERT_NE(got, "") << b.output();
        ASSERT_NE(a.waitFor({"receipt from=10002"}), "") << a.output();
        if (field(got, "via") == "direct") direct = got;
        else std::this_thread::sleep_for(500ms);
    }
    ASSERT_NE(direct, "") << "never went direct\n" << b.output();
    // Each side's link goes direct when its own probe is answered; the other way may take a moment.
    std::string reply;
    // Does the same from B to A. reply ends as the first reply that arrived direct, and its time
    // and text are later looked for in both history files.
    for (int i = 0; i < 30 && field(reply, "via") != "direct"; ++i) {
        b.send("chat 10001 回复" + std::to_string(i));
        reply = a.waitFor({"chat from=10002", "text=回复" + std::to_string(i)});
        ASSERT_NE(reply, "") << a.output();
        ASSERT_NE(b.waitFor({"receipt from=10001"}), "");
        if (field(reply, "via") != "direct") std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(field(reply, "via"), "direct") << a.output();

    // Both links are direct: the server relays no more chat messages or receipts between the two.
    waitForStableRelayStats();
    const long chatsAB = relayed("CMD_CHAT", 1, 2), chatsBA = relayed("CMD_CHAT", 2, 1);
    const long receiptsAB = relayed("CMD_CHAT_RECEIPT", 1, 2), receiptsBA = relayed("CMD_CHAT_RECEIPT", 2, 1);
    EXPECT_GT(chatsAB, 0) << "the first message went through the server";
    // Three exchanges in each direction, all direct. Afterwards the server's counts for both
    // commands in both directions must be unchanged.
    for (int i = 0; i < 3; ++i) {
        a.send("chat 10002 直接" + std::to_string(i));
        b.send("chat 10001 直接" + std::to_string(i));
        EXPECT_EQ(field(b.waitFor({"chat from=10001", "text=直接" + std::to_string(i)}), "via"), "direct");
        EXPECT_EQ(field(a.waitFor({"chat from=10002", "text=直接" + std::to_string(i)}), "via"), "direct");
        EXPECT_NE(a.waitFor({"receipt from=10002"}), "");
        EXPECT_NE(b.waitFor({"receipt from=10001"}), "");
    }
    waitForStableRelayStats();
    EXPECT_EQ(relayed("CMD_CHAT", 1, 2), chatsAB);
    EXPECT_EQ(relayed("CMD_CHAT", 2, 1), chatsBA);
    EXPECT_EQ(relayed("CMD_CHAT_RECEIPT", 1, 2), receiptsAB);
    EXPECT_EQ(relayed("CMD_CHAT_RECEIPT", 2, 1), receiptsBA);

    // Both history files: four lines, GB2312, the message elements byte for byte.
    a.send("history 10002");
    std::string history = a.waitFor({"history user=10002"});
    EXPECT_NE(history.find("caption=王芳 的历史记录"), std::string::npos) << history;
    // Each client's file sits in a folder named by its own SessionID value and is named by the
    // peer's, matching the SessionID attributes in the elements.
    std::string fileA = readBytes(dir / "10001" / "History" / "1" / "2.xml");
    std::string fileB = readBytes(dir / "10002" / "History" / "2" / "1.xml");
    std::string header = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
                         "<?xml-stylesheet type='text/xsl' href='../History.xsl'?>\r\n";
    ASSERT_EQ(fileA.rfind(header + "<Log FirstSessionID=\"1\" LastSessionID=\"2\">\r\n<Message ", 0), 0u) << fileA;
    ASSERT_EQ(fileB.rfind(header + "<Log FirstSessionID=\"2\" LastSessionID=\"1\">\r\n<Message ", 0), 0u) << fileB;
    for (const auto* f : {&fileA, &fileB}) {
        // Four line breaks: two header lines, the Log opening tag, and one line holding every
        // Message followed by the closing tag.
        EXPECT_EQ(std::count(f->begin(), f->end(), '\n'), 4);
        EXPECT_EQ(f->substr(f->size() - 8), "</Log>\r\n");
    }
    // Markup characters in the first message must appear escaped. The expected element is
    // converted to GBK so it can be found in the raw file bytes.
    std::string firstElement = platform::gbk::fromUtf8(element(
        field(first, "time"), 1, "张伟", "王芳", "你好 &lt;b&gt; &amp; &quot;引号&quot;"));
    EXPECT_NE(fileA.find(firstElement), std::string::npos) << platform::gbk::toUtf8(fileA);
    EXPECT_NE(fileB.find(firstElement), std::string::npos) << platform::gbk::toUtf8(fileB);
    std::string replyElement =
        platform::gbk::fromUtf8(element(field(reply, "time"), 2, "王芳", "张伟", field(reply, "text")));
    EXPECT_NE(fileA.find(replyElement), std::string::npos);
    EXPECT_NE(fileB.find(replyElement), std::string::npos);
    // The stylesheet named in each history header must exist under the program folder.
    EXPECT_TRUE(std::filesystem::exists(kProgramDir / "History" / "History.xsl"));
}

TEST_F(ChatEndToEnd, TypingNoticesReachThePeer) {
    startServer();
    Process& a = login("10003");
    Process& b = login("10004");
    a.send("chat 10004 hello");
    ASSERT_NE(b.waitFor({"chat from=10003"}), "");
    // Each typing command produces one notice on the peer, and the on and off states are checked
    // in order.
    a.send("typing 10004 on");
    EXPECT_NE(b.waitFor({"typing", "state=on", "notice=李娜 正在输入消息..."}), "") << b.output();
    a.send("typing 10004 off");
    EXPECT_NE(b.waitFor({"typing", "state=off"}), "") << b.output();
}

TEST_F(ChatEndToEnd, FriendSearchRequestAndAcceptance) {
    startServer();
    Process& a = login("10010");
    Process& b = login("10002");
    a.send("search 10002");
    EXPECT_NE(a.waitFor({"search-row", "account=10002"}), "") << a.output();
    // The last argument is the note, and B's invitation must carry it unchanged.
    a.send("add-friend 10002 我的好友 交个朋友");
    std::string invitation = b.waitFor({"system-message", "kind=invitation", "account=10010"});
    ASSERT_NE(invitation, "") << b.output();
    EXPECT_EQ(field(invitation, "note"), "交个朋友");
    // B answers the invitation it just received. B's friend notice repeats A's note, and A is told
    // of the acceptance.
    b.send("answer-friend accept 好的");
    EXPECT_NE(b.waitFor({"friend-notice", "account=10010", "收到邀请:交个朋友"}), "") << b.output();
    EXPECT_NE(a.waitFor({"system-message", "kind=accepted", "account=10002"}), "") << a.output();
    // The new friend arrives in the contact list and can be chatted with.
    EXPECT_NE(a.waitFor({"user-list", "10002"}), "") << a.output();
    a.send("chat 10002 现在是朋友了");
    EXPECT_NE(b.waitFor({"chat from=10010", "现在是朋友了"}), "") << b.output();
}

TEST_F(ChatEndToEnd, ProfileFetchAndUpdateWithPhoto) {
    startServer();
    Process& a = login("10005");
    Process& b = login("10006");
    // A flat 200 x 120 picture gives the profile update a real JPEG file to load.
    RgbImage picture{200, 120, std::vector<std::uint8_t>(200 * 120 * 3, 90)};
    auto jpeg = EncodeJpeg(picture, 90);
    std::ofstream(dir / "me.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                          static_cast<std::streamsize>(jpeg.size()));

    a.send("profile 10005");
    ASSERT_NE(a.waitFor({"profile account=10005", "own=1"}), "") << a.output();
    a.send("profile-update city=北京 hobby=围棋 photo=" + (dir / "me.jpg").string());
    std::string saved = a.waitFor({"profile-saved"});
    ASSERT_NE(saved, "") << a.output();
    // photo-bytes is the size of the stored photo, and B must later see the same number.
    EXPECT_GT(std::stoi(field(saved, "photo-bytes")), 0);

    b.send("profile 10005");
    std::string seen;
    // Makes up to 20 fetches, 200 ms apart, because B may still get the old profile just after the
    // update. The loop stops at the first fetch that shows the new city.
    for (int i = 0; i < 20 && seen.empty(); ++i) {
        std::string p = b.waitFor({"profile account=10005"});
        ASSERT_NE(p, "") << b.output();
        if (field(p, "city") == "北京") seen = p;
        else {
            std::this_thread::sleep_for(200ms);
            b.send("profile 10005");
        }
    }
    EXPECT_EQ(field(seen, "hobby"), "围棋");
    EXPECT_EQ(field(seen, "photo-bytes"), field(saved, "photo-bytes"));
}

}  // namespace
}  // namespace orvane::e2e
