#pragma once
// Small rules shared by the friend dialogs: typed text without apostrophes and within its length,
// ages from birth dates, sex texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/contacts/contact_lists.h"  // kMyFriendsGroup

namespace orvane {

inline constexpr std::string_view kSexFemale = "女";
inline constexpr std::string_view kSexMale = "男";

// What a field holds after typing: apostrophes dropped, at most `maxChars` characters (UTF-8).
std::string FieldText(std::string_view typed, std::size_t maxChars);
std::string Trimmed(std::string_view text);
// Text cut to `maxChars` characters.
std::string FirstChars(std::string_view utf8, std::size_t maxChars);

// Age shown: current year - birth year + 1; the birth date counts whole days from 1899-12-30.
int AgeOf(std::int32_t birthDate, double oleNow);
// Birth date stored for an entered age: 1 January of (current year - age + 1).
std::int32_t BirthDateForAge(int age, double oleNow);

// "女" for the sex text "F", "男" for anything else.
std::string SexText(std::string_view sex);

// GBK record text <-> UTF-8 model text.
std::string FromRecordText(std::string_view gbk);
std::string ToRecordText(std::string_view utf8, std::size_t maxBytes);

}  // namespace orvane
