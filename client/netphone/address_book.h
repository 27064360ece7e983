#pragma once
// The address book's rule for handing a number to the dial pad: a number that begins neither with
// "0" nor with "86" gets a "0" in front.

#include <string>

namespace netphone {

inline std::string DialableNumber(const std::string& number) {
    if (number.starts_with('0') || number.starts_with("86")) return number;
    return "0" + number;
}

}  // namespace netphone
