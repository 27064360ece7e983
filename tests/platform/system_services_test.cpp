// Machine id, process start, single instance and device probes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "platform/device_probe.h"
#include "platform/machine_id.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "tests/support/wait.h"

using namespace platform;

// Each half is read as a little-endian number and printed in upper-case hex with no leading zeros.
// The first four bytes 00 1A 2B 3C give 3C2B1A00 and the last two, 4D 5E, give 5E4D. An all-zero
// address still yields one digit per half, "00".
TEST(MachineId, ReadsLittleEndianHalvesWithoutLeadingZeros) {
    struct Case {
        std::array<std::uint8_t, 6> address;
        const char* id;
    } cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "3C2B1A005E4D"},
        {{0x01, 0x00, 0x00, 0x00, 0x02, 0x00}, "12"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00"},
        {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, "DDCCBBAAFFEE"},
    };
    for (auto& c : cases) EXPECT_EQ(machineIdFromAddress(c.address), c.id);
}

TEST(MachineId, IsUpperCaseHexOrEmpty) {
    auto id = machineId();
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
    // Eight digits for the first half plus four for the second give the twelve-character ceiling,
    // and an empty id passes too.
    EXPECT_LE(id.size(), 12u);
}

// The test program exits 0 only when its two operands are equal, so results 0 and 1 show the
// string arrived as one untouched argument. A program that cannot start gives -1 from runAndWait.
TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    const std::string tricky = "a b; exit 3 $(false) `false` *";
    EXPECT_EQ(runAndWait("test", {tricky, "=", tricky}), 0);
    EXPECT_EQ(runAndWait("test", {tricky, "=", "a"}), 1);
    EXPECT_EQ(runAndWait("/nonexistent/program", {}), -1);
    EXPECT_FALSE(startDetached("/nonexistent/program", {}).ok());
}

TEST(SingleInstance, SecondStartAsksTheFirstToComeForward) {
    // The process id keeps the lock name apart from other test runs.
    auto name = "test-" + std::to_string(::getpid());
    std::atomic<int> forwarded{0};
    auto first = SingleInstance::acquire(name, [&] { ++forwarded; });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstance::acquire(name, [] {}), nullptr);
    // The forward request from the refused second start reaches the callback on another thread, so
    // the test polls for up to twenty seconds.
    testsupport::waitUntil([&] { return forwarded != 0; }, std::chrono::seconds(20));
    EXPECT_EQ(forwarded, 1);

    first.reset();  // the lock is released with the instance
    EXPECT_NE(SingleInstance::acquire(name, [] {}), nullptr);
}

TEST(SingleInstance, NameDependsOnTheSettingsFile) {
    EXPECT_EQ(SingleInstance::nameFor("/a/im.ini"), SingleInstance::nameFor("/a/im.ini"));
    EXPECT_NE(SingleInstance::nameFor("/a/im.ini"), SingleInstance::nameFor("/b/im.ini"));
}

TEST(DeviceProbe, SystemProbesAnswerWithoutFailing) {
    SystemAudioProbe audio;
    SystemVideoProbe video;
    EXPECT_GE(audio.deviceCount(), 0);
    // rfind from position 0 matches only at the start, so this checks that each name begins with
    // /dev/video.
    for (auto& d : video.captureDevices()) EXPECT_EQ(d.rfind("/dev/video", 0), 0u);
}
