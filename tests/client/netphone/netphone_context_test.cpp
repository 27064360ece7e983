/*
 * Checks the netphone helpers for fixed-size text fields and dialled numbers. setField cuts text
 * so a terminator still fits and leaves the next field's bytes alone. fieldText stops at the
 * field's end when no terminator is found. DialableNumber puts a zero in front unless the number
 * already starts with 0 or 86.
 */
#include <gtest/gtest.h>

#include "client/netphone/address_book.h"
#include "client/netphone/netphone_context.h"
#include "tests/support/packed_field.h"

namespace {

TEST(NetphoneContext, TextFieldsAreCutToLeaveTheTerminatorAndReadBackWithinTheField) {
    netphone::NetphoneContext context{};
    // Filling the whole context with 'x' (0x78) makes any byte written past the number field show
    // up in the check on waveInDevice.
    std::memset(&context, 'x', sizeof context);
    const std::string longNumber(60, '5');
    // Sixty characters go into a field whose byte at index 49 must hold the terminator, so only 49
    // digits are kept.
    netphone::setField(context.number, longNumber);
    EXPECT_EQ(netphone::fieldText(context.number), std::string(49, '5'));
    EXPECT_EQ(context.number[49], '\0');
    EXPECT_EQ(testsupport::Packed(context.waveInDevice), 0x78787878) << "the field's neighbour is untouched";

    // A field without a terminator (as the engine might leave one) is read up to its end only.
    std::memset(context.gatewayName, 'g', sizeof context.gatewayName);
    EXPECT_EQ(netphone::fieldText(context.gatewayName).size(), 32u);
}

TEST(AddressBook, NumbersGetALeadingZeroUnlessTheyBeginWithZeroOrEightySix) {
    const struct {
        const char* stored;
        const char* dialled;
    } cases[] = {
        {"12345", "012345"}, {"01012345678", "01012345678"}, {"8613800000000", "8613800000000"},
        {"8012345", "08012345"}, {"6000", "06000"}, {"", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(netphone::DialableNumber(c.stored), c.dialled) << c.stored;
}

}  // namespace
