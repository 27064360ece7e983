#pragma once
// GoogleTest's checks take their arguments by reference. A field of a byte-packed record of the C
// interface may sit at a misaligned address, and a reference bound to it is undefined behaviour
// (UBSan stops there); Packed(record.field) hands the check a copy instead.

namespace testsupport {

template <class T>
constexpr T Packed(T value) {
    return value;
}

}  // namespace testsupport
