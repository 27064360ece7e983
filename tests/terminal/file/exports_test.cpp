// Argument refusals of the file exports, through the C interface of the shared library.

#include <gtest/gtest.h>

#include <string>

#include "QLTerminal.h"

namespace {

// Owns one instance made by NVX_UDP_Init(0) and hands it to NVX_UDP_Destroy when the test ends,
// also when an assertion returns early.
struct Fixture {
    UdpInstance* in = NVX_UDP_Init(0);
    ~Fixture() { NVX_UDP_Destroy(in); }
};

}  // namespace

// Every call runs while the cases array is built, in the listed order, because a braced list is
// evaluated left to right. The loop at the end only compares, so each call sees whatever state the
// earlier calls left in the instance.
TEST(FileExports, ArgumentRefusals) {
    Fixture f;
    ASSERT_NE(f.in, nullptr);
    UdpInstance* in = f.in;
    // Room for a 32-character id and its terminator.
    char id[33] = {};
    // 255 characters, one more than the 254 the send case names. With one more 'x' it becomes 256,
    // beyond the 255 the offline case names.
    const std::string longPath(255, 'p');
    // 32 characters, one over the 31 the offline recipient case names.
    const std::string longName(32, 'n');
    // One byte over the memory-file limit. The same buffer serves the oversized case and, with a
    // length one less, the case that gets as far as the connection check.
    std::vector<std::uint8_t> data(QLFILE_MAX_MEMORY_FILE + 1, 1);
    // Serves as the query buffer and, once cast, as a record the lock call never handed out.
    std::uint8_t buffer[1000];
    // In and out: the capacity going in.
    std::int32_t length = sizeof buffer;
    FileRecord* record = nullptr;
    // A well-formed id that no transfer carries, so calls pass the argument checks and report it
    // unknown (-2) rather than refused (-1).
    const char* unknown = "00112233445566778899aabbccddeeff";
    struct Case {
        const char* what;
        int result, expected;
    } cases[] = {
        {"send: null instance", QLFILE_RequestSendFile(nullptr, "/etc/hostname", "", "bob", 0, id), -1},
        {"send: no path", QLFILE_RequestSendFile(in, nullptr, "", "bob", 0, id), -1},
        {"send: empty path", QLFILE_RequestSendFile(in, "", "", "bob", 0, id), -1},
        {"send: path over 254", QLFILE_RequestSendFile(in, longPath.c_str(), "", "bob", 0, id), -1},
        {"send: empty receiver", QLFILE_RequestSendFile(in, "/etc/hostname", "", "", 0, id), -1},
        {"send: no id buffer", QLFILE_RequestSendFile(in, "/etc/hostname", "", "bob", 0, nullptr), -1},
        {"send: receiver not connected", QLFILE_RequestSendFile(in, "/etc/hostname", "", "bob", 0, id), -3},
        {"memory: null instance", QLFILE_RequestSendMemFile(nullptr, data.data(), 10, "bob", id), -1},
        {"memory: no data", QLFILE_RequestSendMemFile(in, nullptr, 10, "bob", id), -1},
        {"memory: empty", QLFILE_RequestSendMemFile(in, data.data(), 0, "bob", id), -1},
        {"memory: 1,048,577 bytes", QLFILE_RequestSendMemFile(in, data.data(), QLFILE_MAX_MEMORY_FILE + 1, "bob", id), -1},
        {"memory: receiver not connected", QLFILE_RequestSendMemFile(in, data.data(), QLFILE_MAX_MEMORY_FILE, "bob", id), -3},
        {"lock: null instance", QLFILE_GetAndLockFileInfo(nullptr, unknown, &record), -1},
        {"lock: no out", QLFILE_GetAndLockFileInfo(in, unknown, nullptr), -1},
        {"lock: unknown", QLFILE_GetAndLockFileInfo(in, unknown, &record), -2},
        {"unlock: not locked", QLFILE_UnlockFileInfo(in, reinterpret_cast<FileRecord*>(buffer)), -1},
        {"accept: no head", QLFILE_AcceptFile(in, nullptr), -1},
        {"refuse: bad id", QLFILE_RefuseFile(in, "../x", "bob"), -1},
        {"stop: bad id", QLFILE_StopFile(in, nullptr), -1},
        {"stop: unknown", QLFILE_StopFile(in, unknown), -2},
        {"clear: unknown", QLFILE_ClearFile(in, unknown), -2},
        {"query: none", QLFILE_QueryRequest(in, buffer, &length), -3},
        {"query: no buffer", QLFILE_QueryRequest(in, nullptr, &length), -1},
        {"event fd: null instance", QLFILE_SetEventFd(nullptr, -1), -1},
        {"offline: empty recipient", QLOffLine_SendFile(in, "", "/etc/hostname", id), -1},
        {"offline: recipient over 31", QLOffLine_SendFile(in, longName.c_str(), "/etc/hostname", id), -1},
        {"offline: empty path", QLOffLine_SendFile(in, "bob", "", id), -1},
        {"offline: path over 255", QLOffLine_SendFile(in, "bob", (longPath + "x").c_str(), id), -1},
        {"offline: not logged in", QLOffLine_SendFile(in, "bob", "/etc/hostname", id), -2},
        {"wait: unknown ends at once", NVX_UDP_WaitFileOver(in, unknown, 30), 0},
        {"wait: null instance", NVX_UDP_WaitFileOver(nullptr, unknown, 30), -1},
    };
    // EXPECT rather than ASSERT, so every mismatching case is reported, each labelled by its text.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}
