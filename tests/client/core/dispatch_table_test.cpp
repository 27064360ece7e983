#include "client/core/command_handlers.h"

#include <gtest/gtest.h>

#include "protocol/command_catalogue.h"

using namespace orvane;

// Every command a client can receive on the server link has a place in the dispatch, and nothing
// else has one.
TEST(DispatchTable, CoversExactlyWhatTheReaderAccepts) {
    for (int code = 0; code < 256; ++code) {
        const CommandInfo* info = FindCommand(static_cast<std::uint8_t>(code));
        bool receivable = info && info->toClient.kind != LengthRule::Kind::Never;
        EXPECT_EQ(FindDispatch(static_cast<std::uint8_t>(code)) != nullptr, receivable) << code;
    }
}

TEST(DispatchTable, SlotsHoldTheDataOfEveryExactLength) {
    for (int code = 0; code < 256; ++code) {
        const DispatchEntry* e = FindDispatch(static_cast<std::uint8_t>(code));
        if (!e || e->where != HandOver::Main) continue;
        const CommandInfo* info = FindCommand(static_cast<std::uint8_t>(code));
        if (info->toClient.kind == LengthRule::Kind::Exact) {
            EXPECT_EQ(e->slotSize, info->toClient.base - 1u) << code;
        }
    }
}
