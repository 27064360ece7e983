// Pictures end to end: lumafon-server --demo and two orvane-cli clients on loopback. A picture sent
// with send-picture is taken without asking, stored byte for byte under the sender's Screens folder
// and shown in the receiver's conversation; what is not a picture, or goes to a contact who is not
// online, is refused at the sender.

#include "client/contacts/profile_photo.h"
#include "tests/support/orvane_cli_fixture.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

using PictureEndToEnd = EndToEnd;

// A picture with some detail, so that its JPEG spans several blocks.
std::filesystem::path writeJpeg(const std::filesystem::path& at, int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    const auto bytes = EncodeJpeg(image, 90);
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return at;
}

TEST_F(PictureEndToEnd, APictureArrivesWithoutAskingAndIsShownInTheConversation) {
    startServer();
    Process& a = login("10001");
    Process& b = login("10002");
    const auto source = writeJpeg(dir / "SC4242.JPG", 400, 300);
    const std::string bytes = readBytes(source);
    ASSERT_GT(bytes.size(), 3 * 1280u);

    a.send("send-picture 10002 " + source.string());
    EXPECT_NE(a.waitFor({"file-offer", "direction=send", "picture=1"}), "") << a.output();
    EXPECT_NE(b.waitFor({"file-offer", "direction=receive", "picture=1", "name=SC4242.JPG"}), "") << b.output();
    const std::string picture = b.waitFor({"picture", "sender=10001"}, 60s);
    ASSERT_NE(picture, "") << a.output() << b.output();
    const std::filesystem::path stored = field(picture, "path");
    EXPECT_EQ(stored.filename(), "RSC4242.JPG");
    EXPECT_EQ(stored.parent_path().parent_path(), dir / "10002" / "Screens");
    EXPECT_EQ(field(picture, "size"), std::to_string(bytes.size()));
    EXPECT_TRUE(readBytes(stored) == bytes) << "the stored picture differs from the sent one";
    // The receiver's conversation shows the stored picture in place of the progress picture.
    EXPECT_EQ(field(picture, "shown"), stored.string());
    EXPECT_NE(a.waitFor({"file-end", "outcome=completed"}, 30s), "") << a.output();
    EXPECT_EQ(b.output().find("message-box"), std::string::npos) << "the receiver was asked something";
}

TEST_F(PictureEndToEnd, WhatIsNoPictureOrGoesToNobodyOnlineIsRefused) {
    startServer();
    Process& a = login("10003");
    const auto picture = writeJpeg(dir / "ok.jpg", 64, 48);
    a.send("send-picture 10004 " + picture.string());
    EXPECT_NE(a.waitFor({"message-box", "对方不在线，不能进行截屏操作"}), "") << a.output();

    Process& b = login("10004");
    std::ofstream(dir / "fake.jpg") << "not a picture at all";
    // Presence of the new login reaches the sender first.
    for (int i = 0; i < 50; ++i) {
        a.send("send-picture 10004 " + (dir / "fake.jpg").string());
        if (a.waitFor({"message-box", "不是有效的 JPEG 图片"}, 2s) != "") break;
    }
    EXPECT_NE(a.output().find("不是有效的 JPEG 图片"), std::string::npos) << a.output();
    EXPECT_EQ(b.output().find("file-offer"), std::string::npos) << b.output();
}

}  // namespace
}  // namespace orvane::e2e
