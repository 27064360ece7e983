/*
 * Checks the user details window and the profile photo decoders against a recording UI, a manual
 * clock and a recorder of sent payloads. Each fixture test opens the window on a record built by
 * block() and edits it through the window. It then inspects what the window shows or the last
 * UserDetails payload the recorder captured. Photo tests write real files into a per-test folder
 * and script the UI's file picker to return them, so pickPhoto() reads from disk. Two further
 * checks give hostile JPEG and BMP bytes directly to DecodeJpeg and DecodeBmp.
 */
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "client/contacts/friend_texts.h"
#include "client/contacts/profile_photo.h"
#include "client/contacts/user_details.h"
#include "platform/gbk.h"
#include "protocol/command_catalogue.h"
#include "tests/support/friend_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Fills every RGB byte from a linear congruential sequence with a fixed seed, so the picture is
// identical on each run and gives a large JPEG that the window has to shrink.
RgbImage noise(int w, int h) {
    RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    std::uint32_t x = 12345;
    for (auto& b : img.rgb) {
        x = x * 1103515245 + 12345;
        // Takes the higher bits of the state, because the low bits of this kind of generator
        // repeat with a short period.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return img;
}

// A 24-bit bottom-up bitmap of one colour.
std::vector<std::uint8_t> bmp24(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Each BMP row is padded to a multiple of four bytes. A 50-pixel row needs 150 bytes and is
    // stored in 152, so the 50 x 20 file below is 54 + 152 * 20 = 3094 bytes.
    int stride = (w * 3 + 3) / 4 * 4;
    std::uint32_t size = 54 + stride * h;
    std::vector<std::uint8_t> out(size, 0);
    // Writes v little-endian, which is how every BMP header field is stored.
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, size);
    // Pixel data starts right after the 14-byte file header and the 40-byte info header whose size
    // goes at 14. Byte 26 holds one colour plane and byte 28 holds the 24 bits per pixel.
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    // A positive height marks the rows as stored bottom to top. With a single colour, the row
    // order does not change the decoded picture.
    put32(22, h);
    out[26] = 1;
    out[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // BMP stores each pixel as blue, green, red, so the bytes go in the reverse order of
            // the arguments.
            out[54 + y * stride + x * 3] = b;
            out[54 + y * stride + x * 3 + 1] = g;
            out[54 + y * stride + x * 3 + 2] = r;
        }
    return out;
}

class UserDetailsTest : public ::testing::Test {
protected:
    // window_ is declared after ui_, clock_ and sent_, so those members are already constructed
    // when it receives them. Declaring it earlier would hand it objects that are not yet built.
    UserDetailsTest() : window_(ui_, clock_, sent_.sender()) {
        // A folder named after the running test keeps the photo files of different tests apart,
        // and the destructor deletes it.
        folder_ = fs::path(::testing::TempDir()) /
                  ("details_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(folder_);
    }
    ~UserDetailsTest() override { fs::remove_all(folder_); }

    UserDetails block(const std::string& account) {
        UserDetails d;
        // The i * 7 + 1 pattern gives the raw bytes varied non-trivial values, so a byte the
        // window zeroed or overwrote shows up in the untouched-bytes check.
        for (std::size_t i = 0; i < d.record.raw.size(); ++i) d.record.raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
        d.record.userId = 42;
        d.record.account = account;
        // The record holds GBK bytes, and the window must show them as UTF-8.
        d.record.signature = platform::gbk::fromUtf8("签名");
        d.record.sex = "F";
        d.record.birthDate = static_cast<std::int32_t>(platform::toOleDate({1997, 5, 5}));
        d.record.city = "Shanghai";
        return d;
    }

    void writeFile(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path folder_;
    platform::RecordingUi ui_;
    // The fixture clock and the birth date in block() give a shown age of 30, which is one more
    // than the difference of the two years.
    platform::ManualClock clock_{0, platform::toOleDate({2026, 12, 15, 12})};
    SentPayloads sent_;
    UserDetailsWindow window_;
};

TEST_F(UserDetailsTest, OthersDetailsAreReadOnly) {
    // The viewer's account differs from the record's, so the window opens read-only: edits are
    // ignored, OK stays off and confirm sends nothing.
    window_.open(block("10002"), "10001");
    EXPECT_FALSE(window_.ownMode());
    EXPECT_EQ(window_.field(UserDetailsWindow::Field::Signature), "签名");
    EXPECT_EQ(window_.field(UserDetailsWindow::Field::Age), "30");
    EXPECT_TRUE(window_.female());
    window_.setField(UserDetailsWindow::Field::City, "Beijing");
    EXPECT_FALSE(window_.okEnabled());
    EXPECT_EQ(window_.field(UserDetailsWindow::Field::City), "Shanghai");
    EXPECT_FALSE(window_.confirm());
    EXPECT_TRUE(sent_.payloads.empty());
}

TEST_F(UserDetailsTest, OwnUpdateCarriesUntouchedBytesBackAndStoresTheAge) {
    UserDetails original = block("10001");
    window_.open(original, "10001");
    ASSERT_TRUE(window_.ownMode());
    // OK stays disabled until something is changed.
    EXPECT_FALSE(window_.okEnabled());
    // Typing the age already shown still rewrites the birth date. The payload carries January of
    // the same year, and AgeOf with the fixture clock gives back 30.
    window_.setField(UserDetailsWindow::Field::Age, "30");
    // The apostrophe does not reach the payload; the rest of the text arrives intact as GBK.
    window_.setField(UserDetailsWindow::Field::Hobby, "下棋'和游泳");
    window_.setFemale(false);
    auto saved = window_.confirm();
    ASSERT_TRUE(saved);
    auto sent = sent_.last<UserDetails>();
    EXPECT_EQ(sent_.payloads.back()[0], CMD_USER_INFO_UPDATE);
    EXPECT_EQ(platform::gbk::toUtf8(sent.record.hobby), "下棋和游泳");
    EXPECT_EQ(sent.record.sex, "M");
    EXPECT_EQ(platform::fromOleDate(sent.record.birthDate).year, 1997);
    EXPECT_EQ(platform::fromOleDate(sent.record.birthDate).month, 1);
    EXPECT_EQ(AgeOf(sent.record.birthDate, clock_.oleNow()), 30);
    // Bytes without a field travel back as they came.
    for (std::size_t at : {80u, 100u, 105u, 110u, 117u, 149u, 270u, 422u, 432u})
        EXPECT_EQ(sent.record.raw[at], original.record.raw[at]) << at;
}

TEST_F(UserDetailsTest, AnAgeThatIsNotAWholeNumberSendsNothing) {
    window_.open(block("10001"), "10001");
    // A trailing non-digit makes the age invalid, so confirm fails, one message box appears and no
    // payload goes out.
    window_.setField(UserDetailsWindow::Field::Age, "3x");
    EXPECT_FALSE(window_.confirm());
    EXPECT_TRUE(sent_.payloads.empty());
    EXPECT_EQ(ui_.callsOf("messageBox").size(), 1u);
}

TEST_F(UserDetailsTest, PhotosFromJpegAndBitmapBecome36PixelJpegs) {
    // The window has to scale this picture down to 36 by 36 and re-encode it so that it fits
    // within kMaxPhotoSize.
    auto big = EncodeJpeg(noise(1000, 1000), 90);
    ASSERT_FALSE(big.empty());
    // The upper-case extension is accepted too.
    writeFile(folder_ / "big.JPG", big);
    writeFile(folder_ / "red.bmp", bmp24(50, 20, 255, 0, 0));
    writeFile(folder_ / "broken.jpg", {1, 2, 3, 4, 5});
    writeFile(folder_ / "notes.txt", {1});

    window_.open(block("10001"), "10001");
    ui_.scriptFile((folder_ / "big.JPG").string());
    window_.pickPhoto();
    ASSERT_FALSE(window_.photo().empty());
    EXPECT_LE(window_.photo().size(), UserDetailsRecord::kMaxPhotoSize);
    auto decoded = DecodeJpeg(window_.photo());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 36);
    EXPECT_EQ(decoded->height, 36);
    // Picking a photo counts as a change and enables OK.
    EXPECT_TRUE(window_.okEnabled());

    ui_.scriptFile((folder_ / "red.bmp").string());
    window_.pickPhoto();
    decoded = DecodeJpeg(window_.photo());
    ASSERT_TRUE(decoded);
    // JPEG is lossy, so the red bitmap is checked by ranges: red high and green low in the first
    // pixel.
    EXPECT_GT(decoded->rgb[0], 200);
    EXPECT_LT(decoded->rgb[1], 60);

    auto before = window_.photo();
    // A file with an unknown extension is ignored without a message. Neither it nor the
    // undecodable JPEG replaces the photo.
    ui_.scriptFile((folder_ / "notes.txt").string());
    window_.pickPhoto();
    ui_.scriptFile((folder_ / "broken.jpg").string());
    window_.pickPhoto();
    EXPECT_EQ(window_.photo(), before);
    EXPECT_EQ(ui_.callsOf("messageBox").size(), 1u);  // the broken JPEG only

    auto saved = window_.confirm();
    ASSERT_TRUE(saved);
    // The update payload is a fixed-size part followed by the photo bytes, so its length grows by
    // exactly the photo's size.
    EXPECT_EQ(sent_.payloads.back().size(), 614u + before.size());
    EXPECT_EQ(sent_.last<UserDetails>().photo, before);
}

// 288 bytes of progressive JPEG declaring 26624 x 16390 pixels (found by fuzz_profile_picture):
// refused from its header, before the decoder sets up buffers for the whole declared picture.
TEST(ProfilePhoto, AJpegDeclaringAHugePictureIsRefusedWithoutTakingItsMemory) {
    static const std::uint8_t kHuge[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x0d, 0x09, 0x0a, 0x0b, 0x0a, 0x08, 0x0d,
    0x0b, 0x0a, 0x0b, 0x0e, 0x0e, 0x0d, 0x0f, 0x13, 0x20, 0x15, 0x13, 0x12, 0x12, 0x13, 0x27, 0x1c,
    0x1e, 0x17, 0x20, 0x2e, 0x29, 0x31, 0x30, 0x2e, 0x29, 0x2d, 0x2c, 0x33, 0x3a, 0x4a, 0x3e, 0x33,
    0x36, 0x46, 0x37, 0x2c, 0x2d, 0x40, 0x57, 0x41, 0x46, 0x4c, 0x4e, 0x52, 0x53, 0xb5, 0x32, 0x3e,
    0x5a, 0x2e, 0x61, 0x5a, 0x50, 0x60, 0x4a, 0x51, 0x52, 0x4f, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x0e,
    0x0e, 0x0e, 0x13, 0x11, 0x26, 0x26, 0x15, 0x4f, 0x13, 0x15, 0x35, 0x2d, 0x35, 0x4f, 0x4f, 0x4f,
    0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x24, 0x00, 0x00, 0x00, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f,
    0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f,
    0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0x4f, 0xff,
    0xc2, 0x00, 0x11, 0x08, 0x40, 0x06, 0x68, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03,
    0x11, 0x01, 0xff, 0xc4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0xc4, 0x00, 0x15, 0x01, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x10, 0x03, 0x10, 0x00, 0x00, 0x01, 0xa1, 0x3f,
    0xff, 0xc4, 0x00, 0x16, 0x10, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x01, 0x51, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01,
    0x00, 0x01, 0x3f, 0x10, 0x5c, 0x32, 0x55, 0x35, 0x5e, 0xa7, 0x52, 0x81, 0x66, 0x7f, 0xff, 0xd9,
    };
    // ru_maxrss is the peak resident size in kilobytes on Linux, so refusing the picture may raise
    // the process peak by at most 100 MiB.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(DecodeJpeg(kHuge));
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "peak resident kilobytes grew";
}

TEST_F(UserDetailsTest, MalformedBitmapsAreRefused) {
    auto good = bmp24(4, 4, 1, 2, 3);
    ASSERT_TRUE(DecodeBmp(good));
    auto truncated = good;
    // A 4 x 4 image needs 54 + 12 * 4 = 102 bytes. Cutting it to 60 leaves a header that declares
    // rows which are not there.
    truncated.resize(60);
    EXPECT_FALSE(DecodeBmp(truncated));
    auto huge = good;
    // The width field becomes the largest positive 32-bit value while the file still holds only 48
    // pixel bytes, and DecodeBmp must return nothing for it.
    huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0xFF, huge[21] = 0x7F;
    EXPECT_FALSE(DecodeBmp(huge));
}

}  // namespace
}  // namespace orvane
