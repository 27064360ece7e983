#pragma once
// Text is UTF-8 in memory and GBK (the Chinese ANSI code page) on the wire and in GB2312 files.

#include <string>
#include <string_view>

namespace platform::gbk {

// UTF-8 to GBK. Characters GBK cannot hold become '?'.
std::string fromUtf8(std::string_view utf8);

// GBK to UTF-8. Invalid or truncated sequences become U+FFFD, so outside input never fails.
std::string toUtf8(std::string_view gbk);

// Length in bytes of the longest prefix of a GBK string that fits in maxBytes without splitting a
// double-byte character.
std::size_t fittingPrefix(std::string_view gbk, std::size_t maxBytes);

}  // namespace platform::gbk
