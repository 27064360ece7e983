#pragma once
// The emoticon codes. Face n (1-based) is shown with the picture "Face/<n>.gif" of the program
// folder. Codes are case-sensitive and always matched in this order.

#include <array>
#include <string_view>

namespace orvane {

inline constexpr std::size_t kFaceCount = 70;

inline constexpr std::array<std::string_view, kFaceCount> FaceCodes = {
    ":)",   ":d",   ";)",   ":o",    ":p",   "(h)",  ":@",   ":s",   ":$",   ":(",
    ":'(",  ":|",   "(a)",  "Bo|",   "B-|",  "+o(",  ":b",   "|-)",  "*-)",  ":-#",
    ":-*",  "^o)",  "B-)",  "(6)",   ":^)",  "(v)",  "(@)",  "(&)",  "(sn)", "(bah)",
    "(S)",  "(*)",  "(#)",  "(r)",   "([)",  "(])",  "(k)",  "(f)",  "(w)",  "(o)",
    "(g)",  "(^)",  "(p)",  "(i)",   "(c)",  "(t)",  "(mp)", "(au)", "(ap)", "(co)",
    "(mo)", "(~)",  "(8)",  "(pi)",  "(so)", "(e)",  "(z)",  "(x)",  "(ip)", "(um)",
    ":[",   "(n)",  "(y)",  "(ba)",  "(st)", "(li)", "(L)",  "(u)",  "($)",  "(he)",
};

}  // namespace orvane
