// The dial pad, call log and address book windows over the fake engine and a real store file.
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <filesystem>

#include "client/forms/phone_windows.h"
#include "client/netphone/fake_netphone_engine.h"
#include "gui_test_main.h"
#include "platform/audio/mixer.h"
#include "platform/recording_ui.h"
#include "tests/support/pulse_server.h"
#include "tests/support/packed_field.h"

namespace {

// Each test gets a folder named from the process id and the test name, so runs and tests never
// share a store file. folder is declared before store, and the comma expression creates the folder
// before the store opens its file in it.
struct PhoneWindowsFixture : ::testing::Test {
    PhoneWindowsFixture()
        : folder(std::filesystem::temp_directory_path() /
                 ("lumafon-phone-gui-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          store((std::filesystem::create_directories(folder), folder / "im.ini")) {
        // PhoneWindows takes ownership of the fake engine; the raw pointer stays valid only while
        // phone lives.
        auto fake = std::make_unique<netphone::FakeNetphoneEngine>();
        engine = fake.get();
        phone = std::make_unique<forms::PhoneWindows>(
            forms::PhoneWindowsServices{ui, store, folder, [this] { return own; }}, std::move(fake));
        engine->calls.clear();  // the controller's init
    }
    // phone is destroyed first, so its windows and engine are gone before their folder is removed.
    ~PhoneWindowsFixture() override {
        phone.reset();
        std::filesystem::remove_all(folder);
    }

    forms::MobileForm& pad() { return phone->mobile(); }
    // Collects the numbers of the newest call-log rows of one kind, in the store's order. A
    // missing result counts as an empty log.
    std::vector<std::string> numbers(const char* kind) {
        std::vector<std::string> out;
        const auto rows = phone->store().newestOfKind(kind).value_or(std::vector<netphone::CallRow>{});
        for (const auto& row : rows) out.push_back(row.number);
        return out;
    }
    // Polls the status label with guitest::waitFor's default 10 s time-out, so a text that is set
    // later by event-loop work still matches.
    bool statusIs(const char* text) {
        return guitest::waitFor([&] { return pad().statusLabel()->text() == QString::fromUtf8(text); });
    }

    std::filesystem::path folder;
    platform::SettingsStore store;
    platform::RecordingUi ui;
    // Read through the lambda on each request, so a test may change or clear the line before the
    // windows ask for it.
    std::optional<netphone::OwnLine> own = netphone::OwnLine{"在线", 5000};
    netphone::FakeNetphoneEngine* engine = nullptr;
    std::unique_ptr<forms::PhoneWindows> phone;
};

TEST_F(PhoneWindowsFixture, TypedNumberIsDialledShownAndLoggedAndHangUpEndsTheCall) {
    phone->showDialPad();
    ASSERT_TRUE(statusIs(" 空闲."));
    // The own line's 5000 shows as 50.00 on the pad.
    EXPECT_EQ(pad().balanceLabel()->text(), "50.00");
    // The field keeps only digits: from 80*01a it keeps 8, 0, 0, 1, giving 8001.
    QTest::keyClicks(pad().numberField(), "80*01a");
    EXPECT_EQ(pad().numberField()->text(), "8001") << "only digits are typed";
    QTest::mouseClick(pad().findChild<QPushButton*>("ButtonOne"), Qt::LeftButton);
    ASSERT_EQ(pad().numberField()->text(), "80011");
    QTest::mouseClick(pad().dialButton(), Qt::LeftButton);
    EXPECT_EQ(engine->calls, std::vector<std::string>{"call:80011"});
    EXPECT_EQ(pad().phoneUserLabel()->text(), "Lumafon用户");
    EXPECT_EQ(numbers(netphone::kDialledKind), std::vector<std::string>{"80011"});
    // The address of the device settings and the video panels reach the engine.
    EXPECT_EQ(store.value("\\AV", "MicDevice"), "0");
    // A nonzero packed value shows the remote video window reached the engine's context.
    EXPECT_NE(testsupport::Packed(engine->context()->remoteVideoWindow), 0u);

    // Each engine state set here must turn the pad's status into the text awaited right after it.
    engine->set(2, 0);
    ASSERT_TRUE(statusIs(" 正在拨号..."));
    engine->set(3, 0);
    ASSERT_TRUE(statusIs(" 接通电话"));
    // During a connected call a digit key goes to the engine as a key tone and leaves the number
    // field as it was.
    QTest::mouseClick(pad().findChild<QPushButton*>("ButtonFive"), Qt::LeftButton);
    EXPECT_EQ(engine->calls.back(), "key:5");
    EXPECT_EQ(pad().numberField()->text(), "80011");

    // Hang-up has to be enabled while connected; after it the pad is idle and the dial button is
    // usable again.
    ASSERT_TRUE(pad().hangupButton()->isEnabled());
    QTest::mouseClick(pad().hangupButton(), Qt::LeftButton);
    EXPECT_EQ(engine->calls.back(), "hangup");
    ASSERT_TRUE(statusIs(" 空闲."));
    EXPECT_TRUE(pad().dialButton()->isEnabled());
}

TEST_F(PhoneWindowsFixture, IncomingCallRingsShowsThePadAndIsMarkedAnsweredWhenTaken) {
    // The ring alone logs the caller as missed and shows the pad and the video window. Accepting
    // with the dial button moves the row from missed to answered.
    engine->ring("02012345678");
    ASSERT_TRUE(statusIs("来电"));
    EXPECT_TRUE(pad().isVisible());
    EXPECT_TRUE(guitest::waitFor([&] { return phone->video().isVisible(); }));
    EXPECT_EQ(pad().numberField()->text(), "02012345678");
    EXPECT_EQ(numbers(netphone::kMissedKind), std::vector<std::string>{"02012345678"});
    QTest::mouseClick(pad().dialButton(), Qt::LeftButton);
    EXPECT_EQ(engine->calls.back(), "accept");
    EXPECT_EQ(numbers(netphone::kAnsweredKind), std::vector<std::string>{"02012345678"});
    EXPECT_TRUE(numbers(netphone::kMissedKind).empty());
    ASSERT_TRUE(statusIs("来电接通"));
    // The far side hangs up: the call is ended by the poll itself.
    engine->set(13, 6);
    // The engine's state returns to zero with hangup as its last call, which shows the poll hung
    // up without any click.
    EXPECT_TRUE(guitest::waitFor([&] { return engine->state() == 0; }));
    EXPECT_EQ(engine->calls.back(), "hangup");
}

TEST_F(PhoneWindowsFixture, CallLogListsEachKindWithItsCaptionAndRedialsTheChosenNumber) {
    auto& log = phone->store();
    // Dialled rows come back newest first, 222 then 111. The missed list holds 333, and the
    // answered list holds nothing.
    ASSERT_TRUE(log.addDialled("111", netphone::NowText()).ok);
    ASSERT_TRUE(log.addDialled("222", netphone::NowText()).ok);
    ASSERT_TRUE(log.addMissed("333", netphone::NowText()).ok);
    phone->pad().poll();
    QTest::mouseClick(pad().findChild<QLabel*>("calledlabel"), Qt::LeftButton);
    forms::PhoneLogForm& window = phone->callLog();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.list(0)->count(), 2);
    EXPECT_EQ(window.list(0)->itemText(0), "222");
    EXPECT_EQ(window.list(0)->currentText(), "已拨电话");
    EXPECT_EQ(window.list(1)->count(), 0);
    EXPECT_EQ(window.list(2)->itemText(0), "333");

    // The caption text means "no choice": nothing is dialled.
    QTest::mouseClick(window.callButton(1), Qt::LeftButton);
    // The answered list is empty, so its button sees only the caption and places no call.
    EXPECT_TRUE(engine->calls.empty());
    // Index 1 is 111. The redial logs a fresh dialled row, so the newest-first list becomes 111,
    // 222, 111, and the window closes.
    window.list(0)->setCurrentIndex(1);
    QTest::mouseClick(window.callButton(0), Qt::LeftButton);
    EXPECT_EQ(engine->calls, std::vector<std::string>{"call:111"});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(numbers(netphone::kDialledKind), (std::vector<std::string>{"111", "222", "111"}));
}

TEST_F(PhoneWindowsFixture, AddressBookAddsConfirmsDeletesAfterAskingAndFillsTheDialPad) {
    // Adding locks the grid and the delete button until 确定 either stores the row or drops it.
    phone->showAddressBook();
    forms::AddressBookForm& book = phone->addressBook();
    QTest::mouseClick(book.button("添加"), Qt::LeftButton);
    EXPECT_FALSE(book.grid()->isEnabled());
    EXPECT_FALSE(book.button("删除")->isEnabled());
    EXPECT_TRUE(book.button("确定")->isEnabled());
    book.field(0)->setText("张三");
    book.field(3)->setText("12345");
    book.field(4)->setText("8613900000000");
    QTest::mouseClick(book.button("确定"), Qt::LeftButton);
    ASSERT_EQ(book.grid()->rowCount(), 1);
    EXPECT_EQ(book.grid()->item(0, 1)->text(), "张三");
    EXPECT_TRUE(book.grid()->isEnabled());

    // An untouched new row is dropped.
    QTest::mouseClick(book.button("添加"), Qt::LeftButton);
    QTest::mouseClick(book.button("确定"), Qt::LeftButton);
    EXPECT_EQ(book.grid()->rowCount(), 1);

    book.grid()->setCurrentCell(0, 0);
    // call(false) dials field 3 with a 0 put in front, so 12345 gives 012345; call(true) takes
    // field 4 as it is. Either one only fills the pad and shows it.
    book.call(false);
    EXPECT_EQ(pad().numberField()->text(), "012345");
    EXPECT_TRUE(pad().isVisible());
    EXPECT_FALSE(book.isVisible());
    EXPECT_TRUE(engine->calls.empty()) << "the person presses the dial key";
    book.call(true);
    EXPECT_EQ(pad().numberField()->text(), "8613900000000");

    // Answers are consumed in order: No keeps the row on the first delete, and Yes removes it on
    // the second. Both questions are recorded.
    ui.scriptAnswer(platform::Answer::No);
    ui.scriptAnswer(platform::Answer::Yes);
    QTest::mouseClick(book.button("删除"), Qt::LeftButton);
    EXPECT_EQ(book.grid()->rowCount(), 1);
    QTest::mouseClick(book.button("删除"), Qt::LeftButton);
    EXPECT_EQ(book.grid()->rowCount(), 0);
    const auto questions = ui.callsOf("messageBox");
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].text, "确定删除吗？");
    EXPECT_EQ(questions[0].caption, "删除确认");
}

TEST_F(PhoneWindowsFixture, StyleChoiceIsRememberedAndAMissingSkinKeepsTheLook) {
    // The skin's @Face placeholder in mobile.qss is replaced by its [Colors] value, so the sheet
    // carries #123456.
    std::filesystem::create_directories(folder / "MobileSkins" / "fengge3");
    std::ofstream(folder / "MobileSkins" / "fengge3" / "skin.ini")
        << "[Skin]\nStyleSheet=mobile.qss\n[Colors]\nFace=#123456\n";
    std::ofstream(folder / "MobileSkins" / "fengge3" / "mobile.qss") << "QWidget#FrmMobile { background: @Face; }\n";
    pad().chooseStyle(3);
    EXPECT_EQ(pad().style(), "fengge3");
    EXPECT_TRUE(pad().styleSheet().contains("#123456"));
    // Style 5 has no skin folder, so the pad keeps fengge3, and the first line of Mskin.ini still
    // names it.
    pad().chooseStyle(5);
    EXPECT_EQ(pad().style(), "fengge3");
    std::ifstream state(folder / "Mskin.ini");
    std::string line;
    std::getline(state, line);
    EXPECT_EQ(line, "fengge3");
}

// The dial pad's sliders over a private PulseAudio server: during a call they set the volume of
// the call's sink and source, read back from the server; while idle they change nothing.
struct PhoneSoundFixture : ::testing::Test {
    // Without pulseaudio the test is skipped, not failed. The mixer is set in the services before
    // PhoneWindows is built, so the pad is constructed with it.
    void SetUp() override {
        if (testsupport::PulseServer::program().empty()) GTEST_SKIP() << "pulseaudio is not installed";
        server = std::make_unique<testsupport::PulseServer>();
        ASSERT_TRUE(server->started()) << "pulseaudio did not start";
        mixer = platform::audio::makePulseMixer(server->address());
        auto fake = std::make_unique<netphone::FakeNetphoneEngine>();
        engine = fake.get();
        forms::PhoneWindowsServices services{ui, store, folder, [] { return netphone::OwnLine{"在线", 5000}; }};
        services.mixer = mixer.get();
        phone = std::make_unique<forms::PhoneWindows>(services, std::move(fake));
    }
    void TearDown() override {
        phone.reset();
        std::filesystem::remove_all(folder);
    }

    // The folder is named from the process id only. store relies on folder being declared first,
    // since the comma expression creates the folder before opening the file.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("lumafon-phone-sound-" + std::to_string(::getpid()));
    platform::SettingsStore store{(std::filesystem::create_directories(folder), folder / "im.ini")};
    platform::RecordingUi ui;
    std::unique_ptr<testsupport::PulseServer> server;
    std::unique_ptr<platform::audio::Mixer> mixer;
    netphone::FakeNetphoneEngine* engine = nullptr;
    std::unique_ptr<forms::PhoneWindows> phone;
};

TEST_F(PhoneSoundFixture, SlidersChangeTheSoundSystemsVolumeDuringACall) {
    forms::MobileForm& pad = phone->mobile();
    phone->showDialPad();
    // Idle: moving a slider leaves the sound system alone.
    pad.speakerSlider()->setValue(64);
    // 65536 is PulseAudio's full volume, so the idle slider move left the sink untouched.
    EXPECT_EQ(server->sinkVolume("speakers"), 65536u);

    QTest::keyClicks(pad.numberField(), "80011");
    QTest::mouseClick(pad.dialButton(), Qt::LeftButton);
    ASSERT_EQ(engine->calls.back(), "call:80011");
    // The sliders show the devices' volumes once the call is placed: 100 % is the top.
    EXPECT_EQ(pad.speakerSlider()->value(), 255);
    EXPECT_EQ(pad.microphoneSlider()->value(), 255);
    engine->set(3, 0);
    ASSERT_TRUE(guitest::waitFor([&] { return pad.statusLabel()->text() == QString::fromUtf8(" 接通电话"); }));

    // 128 × 256 = 32768 of 65535; 64 × 256 = 16384 (PulseAudio shows 32769 and 16384 of 65536).
    pad.speakerSlider()->setFocus();
    pad.speakerSlider()->setValue(128);
    EXPECT_EQ(server->sinkVolume("speakers"), 32769u);
    pad.microphoneSlider()->setValue(64);
    EXPECT_EQ(server->sourceVolume("microphone"), 16384u);
    // A key on the slider moves it one step, as dragging does: 129 × 256 = 33024.
    QTest::keyClick(pad.speakerSlider(), Qt::Key_Right);
    EXPECT_EQ(pad.speakerSlider()->value(), 129);
    EXPECT_EQ(server->sinkVolume("speakers"), 33025u);
}

}  // namespace
