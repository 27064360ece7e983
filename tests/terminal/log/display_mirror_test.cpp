// The display mirror: the edit control's trimming rule and the callback contract.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QLTerminal.h"
#include "terminal/log/display_mirror.h"

namespace {

using qlterminal::appendTrimmed;

TEST(DisplayMirror, TrimsTheFrontWhenTheTextWouldPassTenThousand) {
    struct Case {
        size_t before, line, after, removed;
    };
    // Over 10,000 the text is cut to 5,000 including the new line: 9,961 + 40 gives 10,001, and
    // 5,001 are removed. A longer line is kept whole and everything before it goes.
    const Case cases[] = {
        {9990, 40, 5000, 5030},  // 9,990 + 40 - 5,000 = 5,030 removed first
        {9960, 40, 10000, 0},    // exactly 10,000 is still allowed
        {9961, 40, 5000, 5001},
        {0, 12000, 12000, 0},    // a line alone is never cut
        {100, 12000, 12000, 100},
    };
    for (const Case& c : cases) {
        std::string text;
        // Letters cycle a to z, so comparing with a suffix of the original shows exactly how many
        // characters came off the front.
        for (size_t i = 0; i < c.before; ++i) text.push_back(static_cast<char>('a' + i % 26));
        const std::string original = text;
        const std::string line(c.line, '#');
        appendTrimmed(text, line);
        EXPECT_EQ(text.size(), c.after) << c.before << "+" << c.line;
        EXPECT_EQ(text, original.substr(c.removed) + line) << c.before << "+" << c.line;
    }
}

struct Seen {
    std::vector<std::string> texts;
    static void record(void* context, const char* text, int32_t length) {
        // The text is built from the pointer and the length, so the callback does not depend on a
        // terminating zero.
        static_cast<Seen*>(context)->texts.emplace_back(text, static_cast<size_t>(length));
    }
};

TEST(DisplayMirror, ReportsTheWholeTextAndStopsWhenCleared) {
    qlterminal::DisplayMirror mirror;
    Seen seen;
    // Without a control the line is dropped, not kept for a later control.
    mirror.append("ignored", 7);  // no control yet
    NVXDispEventControl control{&Seen::record, &seen};
    mirror.set(&control);
    mirror.append("one", 3);
    mirror.append("two", 3);
    mirror.set(nullptr);
    mirror.append("three", 5);
    // Each call reports all text so far, with each line ending in a newline; after clearing,
    // "three" is neither reported nor kept.
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"one\n", "one\ntwo\n"}));
    mirror.set(&control);
    mirror.append("four", 4);
    EXPECT_EQ(seen.texts.back(), "four\n");  // a new control starts empty
}

TEST(DisplayMirror, CallbackMayClearTheControlItself) {
    qlterminal::DisplayMirror mirror;
    struct Self {
        qlterminal::DisplayMirror* mirror;
        int calls = 0;
    } self{&mirror};
    NVXDispEventControl control{[](void* context, const char*, int32_t) {
                                    auto* s = static_cast<Self*>(context);
                                    ++s->calls;
                                    // Clearing the control from inside its own callback must
                                    // return normally; the second append then finds no control, so
                                    // there is only one call.
                                    s->mirror->set(nullptr);
                                },
                                &self};
    mirror.set(&control);
    mirror.append("line", 4);
    mirror.append("line", 4);
    EXPECT_EQ(self.calls, 1);
}

}  // namespace
