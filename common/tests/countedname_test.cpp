#include "countedname.h"

#include <gtest/gtest.h>

// A name is counted in bytes in 16 bits: the longest that fits is taken
// whole, a longer one is refused rather than wrapped to a short count that
// would name another entry.
TEST(CountedName, TakesWhatFitsAndRefusesTheRest) {
    const struct {
        size_t chars;
        bool taken;
    } cases[] = {{0, true}, {1, true}, {32767, true}, {32768, false}, {40000, false}};
    for (const auto& c : cases) {
        const std::wstring text(c.chars, L'a');
        UNICODE_STRING name{};
        EXPECT_EQ(jov::countedName(text, name), c.taken) << c.chars;
        if (!c.taken) continue;
        EXPECT_EQ(name.Buffer, text.c_str());
        EXPECT_EQ(name.Length, c.chars * sizeof(wchar_t)) << c.chars;
        EXPECT_EQ(name.MaximumLength, name.Length);
    }
}
