// The capture window's model driven by mouse and key sequences over a synthetic frozen screen, the
// checks before capturing, the saved JPEG, and picture transfers on both sides of FileTransfers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/conversations/file_transfers.h"
#include "client/conversations/screen_capture.h"
#include "platform/main_loop.h"
#include "protocol/command_catalogue.h"
#include "tests/support/chat_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Red is x cast to a byte, so columns from 256 on wrap (x 300 gives red 44); the pixel checks
// below sample only x under 256, where red equals x exactly.
constexpr int kWidth = 320, kHeight = 200;

// Each pixel tells where it is: red = x, green = y, blue = 77.
RgbImage positionScreen() {
    // A packed row-major RGB buffer of 3 bytes per pixel: 320 * 200 * 3 = 192000 bytes.
    RgbImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgb.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Pixel (x, y) starts at byte (y * kWidth + x) * 3; for example (2, 1) starts at (320
            // + 2) * 3 = 966.
            auto* p = image.rgb.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 77;
        }
    return image;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each value maps to exactly one CaptureWindow call in run(). Move and Drag differ only in the
// button-held flag. Right, Double and the three keys ignore the coordinates.
enum class Op { Press, Move, Drag, Release, Right, Double, Esc, Space, Enter };
struct Step {
    Op op;
    int x = 0, y = 0;
};

// Each test gets its own folder under TempDir, named after the test and wiped before and after the
// test. The manual clock starts at 123456, and the backward-selection test expects a file named
// SC123456.JPG.
class CaptureTest : public ::testing::Test {
protected:
    CaptureTest()
        : folder_(fs::path(::testing::TempDir()) /
                  ("capture_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        // Clears anything left by an earlier run of the same test so that existence and emptiness
        // checks start from nothing.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~CaptureTest() override { fs::remove_all(folder_); }

    // Every window shares the fixture's UI, clock and folder, takes 42 (the folder under Screens
    // in the saved-path test), and reports each sent path into sent_. The frozen screen is always
    // positionScreen().
    CaptureWindow make() {
        return CaptureWindow({ui_, clock_, folder_.string(), 42, [this](const std::string& p) { sent_.push_back(p); }},
                             positionScreen());
    }
    // Steps are replayed strictly in order, because the window's phase depends on the whole
    // sequence. For example, Esc before a press closes the window, while Esc after a release only
    // cancels.
    static void run(CaptureWindow& w, const std::vector<Step>& steps) {
        for (const auto& s : steps) switch (s.op) {
                case Op::Press: w.leftPress(s.x, s.y); break;
                case Op::Move: w.mouseMove(s.x, s.y, false); break;
                case Op::Drag: w.mouseMove(s.x, s.y, true); break;
                case Op::Release: w.leftRelease(s.x, s.y); break;
                case Op::Right: w.rightPress(); break;
                case Op::Double: w.doubleClick(); break;
                case Op::Esc: w.key(CaptureWindow::Key::Escape); break;
                case Op::Space: w.key(CaptureWindow::Key::Space); break;
                case Op::Enter: w.key(CaptureWindow::Key::Enter); break;
            }
    }

    // Built in the constructor's initialiser before the body uses it to create the directory.
    fs::path folder_;
    // Records UI calls; tests read message boxes back through callsOf("messageBox").
    platform::RecordingUi ui_;
    platform::ManualClock clock_{123456};
    // Shared by every window made in one test, so one send in an earlier case would stay visible
    // to later cases.
    std::vector<std::string> sent_;
};

// The state expected after the steps: phase 0 at opening or after a cancel, 1 while selecting and
// 2 once a selection is made. The rect keeps the corners in the order they were dragged.
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    int phase;
    CaptureRect rect;
    bool drawn;
    bool closed;
    std::string_view action, cancel;
};

TEST_F(CaptureTest, MouseAndKeySequencesMoveThroughThePhases) {
    using W = CaptureWindow;
    // The default CaptureRect, which the window reports until the first press.
    const CaptureRect unset;
    // In the moving cases a press inside the selection shifts it by the drag delta:
    // (100,100,200,150) dragged from (150,120) to (160,125) becomes (110,105,210,155). In the
    // backward case the raw rect (200,150,100,100) moves by +120 to a left edge of 320, equal to
    // the width. The next +30 would pass it, so that horizontal step is dropped.
    const std::vector<SequenceCase> cases = {
        {"opening", {}, 0, unset, false, false, W::kOpenAction, W::kOpenCancel},
        {"press starts a selection at the point", {{Op::Press, 10, 20}}, 1, {10, 20, 10, 20}, false, false,
         W::kSelectingAction, W::kSelectionCancel},
        {"dragging draws to the mouse", {{Op::Press, 10, 20}, {Op::Drag, 60, 70}}, 1, {10, 20, 60, 70}, true, false,
         W::kSelectingAction, W::kSelectionCancel},
        {"moving without the button changes nothing", {{Op::Press, 10, 20}, {Op::Move, 60, 70}}, 1, {10, 20, 10, 20},
         false, false, W::kSelectingAction, W::kSelectionCancel},
        {"release makes the selection", {{Op::Press, 10, 20}, {Op::Drag, 60, 70}, {Op::Release, 60, 70}}, 2,
         {10, 20, 60, 70}, true, false, W::kSelectedAction, W::kSelectionCancel},
        {"right button cancels the selection",
         {{Op::Press, 10, 20}, {Op::Drag, 60, 70}, {Op::Release, 60, 70}, {Op::Right}}, 0, {10, 20, 60, 70}, false,
         false, W::kCancelledAction, W::kCancelledCancel},
        {"Esc while dragging cancels", {{Op::Press, 10, 20}, {Op::Drag, 60, 70}, {Op::Esc}}, 0, {10, 20, 60, 70}, false,
         false, W::kCancelledAction, W::kCancelledCancel},
        {"Esc twice cancels, then closes",
         {{Op::Press, 10, 20}, {Op::Drag, 60, 70}, {Op::Release, 60, 70}, {Op::Esc}, {Op::Esc}}, 0, {10, 20, 60, 70},
         false, true, W::kCancelledAction, W::kCancelledCancel},
        {"Esc at opening closes", {{Op::Esc}}, 0, unset, false, true, W::kOpenAction, W::kOpenCancel},
        {"right button at opening closes", {{Op::Right}}, 0, unset, false, true, W::kOpenAction, W::kOpenCancel},
        {"Space and Enter do nothing before a selection", {{Op::Space}, {Op::Press, 5, 5}, {Op::Enter}}, 1, {5, 5, 5, 5},
         false, false, W::kSelectingAction, W::kSelectionCancel},
        {"double click before a selection does nothing", {{Op::Double}}, 0, unset, false, false, W::kOpenAction,
         W::kOpenCancel},
        {"a new selection after a cancel starts over",
         {{Op::Press, 10, 20}, {Op::Release, 10, 20}, {Op::Right}, {Op::Press, 30, 40}, {Op::Drag, 35, 45}}, 1,
         {30, 40, 35, 45}, true, false, W::kSelectingAction, W::kSelectionCancel},
        {"dragging inside the selection moves it",
         {{Op::Press, 100, 100}, {Op::Drag, 200, 150}, {Op::Release, 200, 150}, {Op::Press, 150, 120},
          {Op::Drag, 160, 125}, {Op::Release, 160, 125}},
         2, {110, 105, 210, 155}, true, false, W::kSelectedAction, W::kSelectionCancel},
        {"a press outside the selection does not move it",
         {{Op::Press, 100, 100}, {Op::Drag, 200, 150}, {Op::Release, 200, 150}, {Op::Press, 20, 20},
          {Op::Drag, 40, 30}},
         2, {100, 100, 200, 150}, true, false, W::kSelectedAction, W::kSelectionCancel},
        // The left edge would reach 0: the horizontal part of the move is dropped, the vertical kept.
        {"a move over the left edge keeps the row",
         {{Op::Press, 10, 100}, {Op::Drag, 50, 150}, {Op::Release, 50, 150}, {Op::Press, 30, 120},
          {Op::Drag, 20, 130}},
         2, {10, 110, 50, 160}, true, false, W::kSelectedAction, W::kSelectionCancel},
        // The bottom may reach the screen height but not pass it.
        {"a move to the bottom edge is allowed, past it not",
         {{Op::Press, 100, 150}, {Op::Drag, 150, 190}, {Op::Release, 150, 190}, {Op::Press, 120, 170},
          {Op::Drag, 130, 180}, {Op::Drag, 140, 181}},
         2, {120, 160, 170, 200}, true, false, W::kSelectedAction, W::kSelectionCancel},
        {"a selection dragged backwards moves by its true edges",
         {{Op::Press, 200, 150}, {Op::Drag, 100, 100}, {Op::Release, 100, 100}, {Op::Press, 150, 120},
          {Op::Drag, 270, 120}, {Op::Drag, 300, 120}},
         2, {320, 150, 220, 100}, true, false, W::kSelectedAction, W::kSelectionCancel},
    };
    // Each case starts from a fresh window, so no state carries between cases except sent_.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureWindow w = make();
        run(w, c.steps);
        EXPECT_EQ(w.phase(), c.phase);
        // On failure, prints the edges in left, top, right, bottom order.
        EXPECT_EQ(w.rect(), c.rect) << w.rect().left << "," << w.rect().top << "," << w.rect().right << ","
                                    << w.rect().bottom;
        EXPECT_EQ(w.drawn(), c.drawn);
        EXPECT_EQ(w.closed(), c.closed);
        EXPECT_EQ(w.actionText(), c.action);
        EXPECT_EQ(w.cancelText(), c.cancel);
        // No sequence sends a selection, so nothing may have been sent, even after Space or Enter.
        EXPECT_TRUE(sent_.empty());
    }
}

// key() returns whether the window took the key. Esc while selecting (after the press at 3,3) only
// cancels back to phase 0; closing would need a second Esc.
TEST_F(CaptureTest, SpaceEnterAndEscAreTakenInEveryPhaseOtherKeysPass) {
    CaptureWindow w = make();
    EXPECT_TRUE(w.key(CaptureWindow::Key::Space));
    w.leftPress(3, 3);
    EXPECT_TRUE(w.key(CaptureWindow::Key::Enter));
    EXPECT_FALSE(w.key(CaptureWindow::Key::Other));
    EXPECT_TRUE(w.key(CaptureWindow::Key::Escape));
    EXPECT_EQ(w.phase(), 0);
    EXPECT_FALSE(w.closed());
}

// Dragged from bottom right to top left and sent with Space: the saved picture is the upright
// rectangle of the frozen screen, encoded at quality 90, and the transfer starts with its path.
TEST_F(CaptureTest, ABackwardSelectionIsSavedUprightAsAQuality90Jpeg) {
    CaptureWindow w = make();
    // The send happens on Space after release; the window closes and rect() then reports the
    // corners upright.
    run(w, {{Op::Press, 250, 180}, {Op::Drag, 50, 30}, {Op::Release, 50, 30}, {Op::Space}});
    EXPECT_TRUE(w.closed());
    EXPECT_EQ(w.rect(), (CaptureRect{50, 30, 250, 180}));
    // The saved path is the folder, then Screens, then 42, then SC followed by the clock's value.
    const fs::path expected = folder_ / "Screens" / "42" / "SC123456.JPG";
    ASSERT_EQ(sent_, std::vector<std::string>{expected.string()});
    const auto bytes = readFile(expected);
    auto image = DecodeJpeg(bytes);
    ASSERT_TRUE(image);
    // Right and bottom are exclusive: 250 - 50 = 200 wide and 180 - 30 = 150 high, so the last
    // pixel is (249, 179).
    EXPECT_EQ(image->width, 200);
    EXPECT_EQ(image->height, 150);
    // The top-left pixel of the picture is screen pixel (50, 30), the bottom-right (249, 179).
    auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    EXPECT_TRUE(near(image->rgb[0], 50) && near(image->rgb[1], 30) && near(image->rgb[2], 77));
    const auto* last = image->rgb.data() + image->rgb.size() - 3;
    EXPECT_TRUE(near(last[0], 249) && near(last[1], 179)) << int(last[0]) << " " << int(last[1]);
    // Byte-for-byte equality with a fresh quality-90 encoding of the same crop pins the quality;
    // the quality-75 check shows the two encodings really differ.
    EXPECT_EQ(bytes, EncodeJpeg(CropImage(positionScreen(), 50, 30, 250, 180), 90)) << "not the quality-90 encoding";
    EXPECT_NE(bytes, EncodeJpeg(CropImage(positionScreen(), 50, 30, 250, 180), 75));
}

TEST_F(CaptureTest, AZeroSizeSelectionSavesAnEmptyFileAndStillSends) {
    CaptureWindow w = make();
    // Press and release at one point give a 0 by 0 selection; a double click still sends it.
    run(w, {{Op::Press, 40, 40}, {Op::Release, 40, 40}, {Op::Double}});
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(fs::exists(sent_[0]));
    EXPECT_EQ(fs::file_size(sent_[0]), 0u);
    EXPECT_TRUE(w.closed());
}

TEST_F(CaptureTest, AMovedSelectionSendsWhatItCoversNow) {
    CaptureWindow w = make();
    // The selection (10,10,30,20) is dragged by (100,50) to (110,60,130,70), so the 20 x 10
    // picture's first pixel has red 110 and green 60.
    run(w, {{Op::Press, 10, 10}, {Op::Drag, 30, 20}, {Op::Release, 30, 20}, {Op::Press, 15, 15},
            {Op::Drag, 115, 65}, {Op::Release, 115, 65}, {Op::Enter}});
    ASSERT_EQ(sent_.size(), 1u);
    auto image = DecodeJpeg(readFile(sent_[0]));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 20);
    EXPECT_EQ(image->height, 10);
    EXPECT_NEAR(image->rgb[0], 110, 6);
    EXPECT_NEAR(image->rgb[1], 60, 6);
}

TEST_F(CaptureTest, ASaveFailureIsShownAndTheWindowStaysOpen) {
    // A regular file named Screens stops the Screens/42 folder from being created, so saving
    // fails.
    std::ofstream(folder_ / "Screens") << "a file where the folder should be";
    CaptureWindow w = make();
    run(w, {{Op::Press, 10, 10}, {Op::Drag, 30, 20}, {Op::Release, 30, 20}, {Op::Enter}});
    EXPECT_FALSE(w.closed());
    EXPECT_EQ(w.phase(), 2);
    EXPECT_TRUE(w.drawn());
    EXPECT_TRUE(sent_.empty());
    // Exactly one error box is shown, and the window keeps its phase-2 selection for a retry.
    ASSERT_EQ(ui_.callsOf("messageBox").size(), 1u);
    EXPECT_EQ(ui_.callsOf("messageBox")[0].caption, "错误");
    // Once the folder can be made, the same selection goes.
    fs::remove(folder_ / "Screens");
    w.key(CaptureWindow::Key::Space);
    EXPECT_TRUE(w.closed());
    EXPECT_EQ(sent_.size(), 1u);
}

// Before a selection is made, and while dragging, the cursor is always a cross.
TEST_F(CaptureTest, CursorPanelAndColourFollowThePointer) {
    CaptureWindow w = make();
    EXPECT_EQ(w.cursorAt(5, 5), CaptureWindow::Cursor::Cross);
    run(w, {{Op::Press, 100, 100}, {Op::Drag, 50, 60}});
    EXPECT_EQ(w.cursorAt(70, 70), CaptureWindow::Cursor::Cross);
    w.leftRelease(50, 60);
    // After release the raw rect is (100,100,50,60). Point (70,70) lies inside it and gets Move; x
    // 101 lies outside and gets Arrow.
    EXPECT_EQ(w.cursorAt(70, 70), CaptureWindow::Cursor::Move);
    EXPECT_EQ(w.cursorAt(101, 70), CaptureWindow::Cursor::Arrow);

    // With 100 as the second argument, a pointer at x 8 puts the panel at 320 - 100 - 8 = 212.
    // Pointers at 212 or 40 leave it at 8.
    EXPECT_EQ(w.panelLeftOnHover(8, 100), kWidth - 100 - 8);
    EXPECT_EQ(w.panelLeftOnHover(kWidth - 108, 100), 8);
    EXPECT_EQ(w.panelLeftOnHover(40, 100), 8);

    // Pixel (12, 34) of positionScreen() holds red 12, green 34 and blue 77.
    EXPECT_EQ(w.rgbAt(12, 34), "当前像素RGB值（12、34、77）");
    EXPECT_EQ(RgbText(255, 0, 9), "当前像素RGB值（255、0、9）");
}

// The cases show the order of the checks. More than one other participant wins over offline and
// running transfers, offline or unknown wins over running ones, and a busy contact passes. The
// first Running value counts pictures and the second files: one picture is refused, and two files
// pass while three are refused.
TEST(CaptureRefusalTest, ChecksComeInOrder) {
    const auto online = std::optional<ContactInfo>(Contact(2, "10002", "王芳"));
    const auto offline = std::optional<ContactInfo>(Contact(2, "10002", "王芳", "断开"));
    const auto busy = std::optional<ContactInfo>(Contact(2, "10002", "王芳", "忙碌"));
    struct Case {
        int others;
        std::optional<ContactInfo> peer;
        FileTransfers::Running running;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {1, online, {}, std::nullopt},
        {1, busy, {0, 2}, std::nullopt},
        {2, online, {}, kCaptureManyPeople},
        {2, offline, {1, 3}, kCaptureManyPeople},
        {1, offline, {}, kCapturePeerOffline},
        {1, std::nullopt, {}, kCapturePeerOffline},
        {1, online, {1, 0}, kCapturePictureRunning},
        {1, online, {1, 3}, kCapturePictureRunning},
        {1, online, {0, 3}, kCaptureTooManyFiles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.others) + " " + (c.peer ? c.peer->stateText : "none") + " " +
                     std::to_string(c.running.pictures) + "/" + std::to_string(c.running.files));
        EXPECT_EQ(CaptureRefusal(c.others, c.peer, c.running), c.refusal);
    }
}

// FileTransfers with pictures: the sending side lists the picture as running (so a second capture
// is refused), the receiving side accepts at once into Screens/<sender id>/R<name> and shows it.
class PictureTransferTest : public ChatFixture {
protected:
    // The server callback stores each packet, code byte included, in server_ and reports success;
    // the peer callback accepts everything.
    PictureTransferTest()
        : loop_(platform::makeThreadMainLoop()),
          events_(*loop_),
          transfers_({ui_, clock_, events_, contacts_, windows_, alerts_, folder_.string(),
                      [this](std::span<const std::uint8_t> p) {
                          server_.emplace_back(p.begin(), p.end());
                          return true;
                      },
                      [](std::int32_t, std::span<const std::uint8_t>, bool) { return true; }, nullptr, nullptr,
                      nullptr},
                     {}) {
        // folder_ comes from ChatFixture; transfers write Screens and Cache below it.
        fs::create_directories(folder_);
    }

    // A uniform grey image (every channel 0x80) encoded at quality 90.
    std::vector<std::uint8_t> jpeg(int w, int h) {
        RgbImage image;
        image.width = w;
        image.height = h;
        image.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0x80);
        return EncodeJpeg(image, 90);
    }
    // The peer offers a picture of `bytes` under `name`; the data after the code byte.
    std::vector<std::uint8_t> offerFromPeer(const std::string& name, std::int64_t size) {
        FileOffer o;
        o.receiverId = kOwn;
        o.senderId = kPeer;
        o.fileName = name;
        o.size = size;
        o.fileKey = MakeFileKey(name, size);
        o.transferId = MakeTransferId(kPeer, kOwn, o.fileKey, 777);
        o.picture = true;
        o.participants = ChatParticipants::pair(kPeer, kOwn);
        auto p = EncodePayload(CMD_FILE_OFFER, o);
        // Drops the leading code byte, because onOffer takes only the data after it, just as
        // onData below receives subspan(1).
        return {p.begin() + 1, p.end()};
    }
    void deliver(const std::string& id, const std::vector<std::uint8_t>& bytes) {
        // Sends blocks of FILE_BLOCK_SIZE bytes at offsets 0, FILE_BLOCK_SIZE and so on; the last
        // block holds the remainder, and empty content sends nothing.
        for (std::size_t at = 0; at < bytes.size(); at += FILE_BLOCK_SIZE) {
            FileData d;
            d.receiverId = kOwn;
            d.transferId = id;
            d.offset = static_cast<std::int64_t>(at);
            d.block.assign(bytes.begin() + static_cast<long>(at),
                           bytes.begin() + static_cast<long>(std::min<std::size_t>(bytes.size(), at + FILE_BLOCK_SIZE)));
            auto p = EncodePayload(CMD_FILE_DATA, d);
            transfers_.onData(std::span<const std::uint8_t>(p).subspan(1));
        }
    }
    // The accepted flag of every FILE_ANSWER sent, in order. Packets here keep their code byte,
    // which is why p[0] is the command.
    std::vector<std::uint8_t> answersSent() const {
        std::vector<std::uint8_t> flags;
        for (const auto& p : server_)
            if (p[0] == CMD_FILE_ANSWER)
                if (auto a = DecodePayload<FileAnswer>(p)) flags.push_back(a->accepted);
        return flags;
    }

    std::unique_ptr<platform::MainLoop> loop_;
    ClientEvents events_;
    FileTransfers transfers_;
    std::vector<std::vector<std::uint8_t>> server_;
};

TEST_F(PictureTransferTest, APictureBeingSentIsShownAndBlocksTheNextCapture) {
    const auto bytes = jpeg(40, 30);
    const fs::path path = folder_ / "SC1.JPG";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    ChatWindow& w = twoPerson();
    // Offering with true marks it a picture; the returned id names the image element in the
    // conversation.
    auto id = transfers_.offer(w, path.string(), kPeer, true);
    ASSERT_TRUE(id);
    ASSERT_FALSE(server_.empty());
    auto offer = DecodePayload<FileOffer>(server_.back());
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->picture);
    EXPECT_EQ(transfers_.runningTo(kOwn, kPeer).pictures, 1);
    // The running picture alone makes the next capture refusal kCapturePictureRunning.
    EXPECT_EQ(CaptureRefusal(1, contacts_.find(kPeer), transfers_.runningTo(kOwn, kPeer)), kCapturePictureRunning);
    EXPECT_EQ(w.document().attribute("Image_" + *id, "src"), path.string());
    EXPECT_EQ(w.document().bodyHtml().find("Percent_"), std::string::npos) << "a picture has no offer box";
}

TEST_F(PictureTransferTest, AReceivedPictureIsAcceptedAtOnceStoredAndShown) {
    const auto bytes = jpeg(64, 48);
    transfers_.onOffer(offerFromPeer("SC99.JPG", static_cast<std::int64_t>(bytes.size())));
    // One answer, accepted, is sent as soon as the offer arrives, without any prompt.
    ASSERT_EQ(answersSent(), std::vector<std::uint8_t>{1});
    auto t = transfers_.list().at(0);
    ChatWindow& w = twoPerson();
    // Until the data is complete the conversation shows Images/progress.gif under the client
    // folder.
    EXPECT_EQ(w.document().attribute("Image_" + t->transferId, "src"), folder_.string() + "/Images/progress.gif");
    deliver(t->transferId, bytes);
    // Only the finished event stores the file, under Screens/<sender id> with R put before the
    // offered name.
    transfers_.onOutcomeEvent(FILE_EVENT_FINISHED, t->transferId);
    const fs::path target = folder_ / "Screens" / std::to_string(kPeer) / "RSC99.JPG";
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(w.document().attribute("Image_" + t->transferId, "src"), target.string());
    EXPECT_TRUE(transfers_.list().empty());
    // The partial data kept under Cache is removed once the picture is stored.
    EXPECT_TRUE(fs::is_empty(folder_ / "Cache")) << "the partial file stays behind";
    EXPECT_TRUE(ui_.callsOf("messageBox").empty());
}

// Pictures are accepted without asking: only JPEG names of a bounded size are taken, and what
// arrives must be a JPEG whose header the decoder accepts (a header declaring 60000 x 60000 pixels
// is refused before anything is decoded).
TEST_F(PictureTransferTest, OffersAndContentThatAreNoPictureAreRefused) {
    // A name that is not a JPEG, a name with a parent step, and a size one byte over
    // kMaxPictureSize are all dropped.
    transfers_.onOffer(offerFromPeer("run.sh", 100));
    transfers_.onOffer(offerFromPeer("../x.jpg", 100));
    transfers_.onOffer(offerFromPeer("huge.jpg", kMaxPictureSize + 1));
    EXPECT_TRUE(transfers_.list().empty());
    // Refused offers send no answer at all, not even a refusal.
    EXPECT_TRUE(server_.empty());

    auto absurd = jpeg(16, 16);
    // The SOF0 frame header's height and width (after marker, length and precision).
    for (std::size_t i = 0; i + 8 < absurd.size(); ++i)
        if (absurd[i] == 0xFF && absurd[i + 1] == 0xC0) {
            absurd[i + 5] = 0xEA, absurd[i + 6] = 0x60, absurd[i + 7] = 0xEA, absurd[i + 8] = 0x60;
            break;
        }
    // The unpatched picture must pass and the patched one fail; if the marker was not found,
    // absurd is unchanged and the second assertion fails.
    ASSERT_TRUE(JpegSize(jpeg(16, 16)));
    ASSERT_FALSE(JpegSize(absurd)) << "the frame header was not found";
    // Each of these offers is accepted, because the name and size pass. The content is only
    // checked at the finished event: nothing is stored, the image turns to FileClose.gif, and the
    // transfer leaves the list.
    for (const auto& content : {std::vector<std::uint8_t>(3000, 'x'), absurd}) {
        // Clears the previous round's packets so each round starts with none recorded.
        server_.clear();
        transfers_.onOffer(offerFromPeer("SC1.JPG", static_cast<std::int64_t>(content.size())));
        auto t = transfers_.list().at(0);
        deliver(t->transferId, content);
        transfers_.onOutcomeEvent(FILE_EVENT_FINISHED, t->transferId);
        EXPECT_FALSE(fs::exists(folder_ / "Screens" / std::to_string(kPeer) / "RSC1.JPG"));
        EXPECT_EQ(twoPerson().document().attribute("Image_" + t->transferId, "src"),
                  folder_.string() + "/Images/FileClose.gif");
        EXPECT_TRUE(transfers_.list().empty());
    }
}

}  // namespace
}  // namespace orvane
