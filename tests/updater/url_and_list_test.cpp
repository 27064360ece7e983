// Addresses, request paths, list names and dates: the rules that decide what is fetched and
// where it lands.

#include <gtest/gtest.h>

#include "updater/file_list.h"
#include "updater/update_wizard.h"
#include "updater/url.h"

namespace updater {
namespace {

// Each case checks every field: scheme case and surrounding spaces are ignored, a missing port
// gives 80, authority shows the port only when written and keeps IPv6 brackets that host drops,
// and path loses its leading slash but keeps backslashes.
TEST(HttpUrl, SplitsHostPortAndPathAsWritten) {
    struct Case {
        const char* text;
        const char* host;
        unsigned short port;
        const char* authority;
        const char* path;
    } cases[] = {
        {"http://update.example/dir/a.dll", "update.example", 80, "update.example", "dir/a.dll"},
        {"  HTTP://Host/x  ", "Host", 80, "Host", "x"},
        {"host.lan:8080/dir/", "host.lan", 8080, "host.lan:8080", "dir/"},
        {"http://127.0.0.1:65535", "127.0.0.1", 65535, "127.0.0.1:65535", ""},
        {"http://[::1]:8081/a", "::1", 8081, "[::1]:8081", "a"},
        {"http://h/dir/a\\b.dll", "h", 80, "h", "dir/a\\b.dll"},
    };
    for (const auto& c : cases) {
        auto url = parseHttpUrl(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->authority, c.authority) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
}

// All of these must be refused: no host, https, a port of 0, above 65535, empty or followed by
// letters, user information, and an unclosed bracket.
TEST(HttpUrl, RefusesWhatThePlainClientCannotReach) {
    for (const char* text : {"", "http://", "http:///dir", "https://host/x", "host:0/x", "host:65536/x", "host:80x/",
                             "host:/x", "user@host/x", "[::1/x"})
        EXPECT_FALSE(parseHttpUrl(text)) << text;
}

// Backslashes become '/', and a literal '%' is escaped as well; each UTF-8 byte of a non-ASCII
// name becomes its own %XX, so the third check gives six escapes for two characters.
TEST(RequestPath, TurnsBackslashesIntoFoldersAndEscapesTheRest) {
    EXPECT_EQ(requestPath("dir/a\\b.dll"), "dir/a/b.dll");
    EXPECT_EQ(requestPath("dir/my file#1?.txt"), "dir/my%20file%231%3F.txt");
    EXPECT_EQ(requestPath("升级.ini"), "%E5%8D%87%E7%BA%A7.ini");
    EXPECT_EQ(requestPath("100%.txt"), "100%25.txt");
}

// A null path means the name must be refused; accepted names come back with '/' separators and "."
// parts removed.
TEST(ListedNames, StayInsideTheProgramFolder) {
    struct Case {
        const char* name;
        const char* path;  // nullptr: refused
    } cases[] = {
        {"orvane", "orvane"},
        {"a\\b.dll", "a/b.dll"},
        {"skins/blue/Mskin.ini", "skins/blue/Mskin.ini"},
        {"./x", "x"},
        {"a..b.dll", "a..b.dll"},
        {"..\\vedu.ini", nullptr},
        {"a/../../etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"C:\\Windows\\x.dll", nullptr},
        {"c:x.dll", nullptr},
        {"..", nullptr},
        {"dir/", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"a\nb", nullptr},
    };
    for (const auto& c : cases) {
        auto path = safeRelativePath(c.name);
        if (c.path) {
            ASSERT_TRUE(path) << c.name;
            EXPECT_EQ(path->generic_string(), c.path) << c.name;
        } else {
            EXPECT_FALSE(path) << c.name;
        }
    }
}

TEST(ListDateTime, ReadsTheFormatsThePublisherWritesAndRefusesTheRest) {
    // The expected value is built the way the parser builds it, as local time with daylight saving
    // left to mktime, so the check holds in any time zone.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    std::time_t expected = std::mktime(&tm);
    for (const char* text : {"2024-03-05 14:07:09", "2024/3/5 14:07:09", " 2024.03.05 14:07:09 ", "2024-03-05T14:07:09"})
        EXPECT_EQ(parseListDateTime(text), expected) << text;
    // Missing seconds count as zero, so the result is nine seconds earlier.
    EXPECT_EQ(parseListDateTime("2024-03-05 14:07"), expected - 9);
    EXPECT_EQ(formatListDateTime(expected), "2024-03-05 14:07:09");
    EXPECT_EQ(parseListDateTime(formatListDateTime(expected)), expected);

    // Refused: month 13, February 29 outside a leap year, hour 24, minute 60, trailing text,
    // day-first order and mixed separators.
    for (const char* text : {"", "yesterday", "2024-13-01 00:00:00", "2023-02-29 10:00:00", "2024-03-05 24:00:00",
                             "2024-03-05 14:60", "2024-03-05 14:07:09 junk", "05.03.2024 14:07", "2024-03/05"})
        EXPECT_FALSE(parseListDateTime(text)) << text;
}

// Four sections give four entries: the escaping name stays listed without a relativePath, and
// "B.DLL" repeats "b.dll" once case is ignored.
TEST(FileListText, KeepsSectionOrderAndMarksDuplicatesAndUnsafeNames) {
    auto files = parseFileList(
        "[b.dll]\r\ndatetime=2024-01-01 00:00:00\r\nsha256=ABCDEF\r\n\r\n"
        "[a\\c.dll]\r\ndatetime=2024-01-02 00:00:00\r\nexecutable=1\r\n"
        "[..\\evil]\r\ndatetime=2024-01-02 00:00:00\r\n"
        "[B.DLL]\r\ndatetime=2030-01-01 00:00:00\r\n");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "b.dll");
    EXPECT_EQ(files[0].sha256, "abcdef");
    EXPECT_FALSE(files[0].executable);
    EXPECT_EQ(files[1].relativePath->generic_string(), "a/c.dll");
    EXPECT_TRUE(files[1].executable);
    EXPECT_FALSE(files[2].relativePath);
    EXPECT_TRUE(files[3].duplicate);
}

TEST(ProgressText, GroupsThousands) {
    EXPECT_EQ(formatThousands(0), "0");
    EXPECT_EQ(formatThousands(999), "999");
    EXPECT_EQ(formatThousands(1000), "1,000");
    EXPECT_EQ(formatThousands(1234567), "1,234,567");
}

}  // namespace
}  // namespace updater
