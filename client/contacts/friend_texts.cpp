/*
 * Text helpers for the friend dialogs: cuts of UTF-8 input by character count, GBK conversion for
 * record fields, and the age and sex values shown to the user.
 */
#include "client/contacts/friend_texts.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace orvane {

std::string FirstChars(std::string_view utf8, std::size_t maxChars) {
    std::size_t i = 0, chars = 0;
    while (i < utf8.size() && chars < maxChars) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        // Each character's length comes from its lead byte; for example, "ab中" with maxChars 2
        // stops after 2 bytes and gives "ab".
        i += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        ++chars;
    }
    // min stops a truncated last sequence from reaching past the end of the input.
    return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

std::string FieldText(std::string_view typed, std::size_t maxChars) {
    std::string out;
    for (char c : typed)
        if (c != '\'') out += c;
    return FirstChars(out, maxChars);
}

std::string Trimmed(std::string_view text) { return platform::TrimBlanks(text); }

int AgeOf(std::int32_t birthDate, double oleNow) {
    int birthYear = platform::fromOleDate(birthDate).year;
    int year = platform::fromOleDate(oleNow).year;
    // The birth year counts as age 1: someone born in year Y is 25 in year Y+24.
    return year - birthYear + 1;
}

std::int32_t BirthDateForAge(int age, double oleNow) {
    // Inverse of AgeOf: the first of January of the year that gives that age, rounded to a whole
    // OLE day.
    int year = platform::fromOleDate(oleNow).year - age + 1;
    return static_cast<std::int32_t>(std::lround(platform::toOleDate({year, 1, 1, 0, 0, 0, 0})));
}

// Only "F" gives the female text; any other value, including an empty one, shows as male.
std::string SexText(std::string_view sex) { return std::string(sex == "F" ? kSexFemale : kSexMale); }

std::string FromRecordText(std::string_view gbk) { return platform::gbk::toUtf8(gbk); }

std::string ToRecordText(std::string_view utf8, std::size_t maxBytes) {
    std::string gbk = platform::gbk::fromUtf8(utf8);
    gbk.resize(platform::gbk::fittingPrefix(gbk, maxBytes));
    return gbk;
}

}  // namespace orvane
