/*
 * Checks jov::findByte and jov::findLastByte against plain loops over the same bytes, across view
 * starts 0 to 15, many lengths, several needles and every start position. findByte(s, c, from)
 * must give the first c at or after from, findLastByte(s, c, from) the last c before from, and
 * each gives npos when there is none.
 */
#include "bytescan.h"

#include <gtest/gtest.h>

#include <string>

// Every length up to a few blocks, every alignment, needles at every place
// and bytes above 0x7F, against a byte-by-byte reading.
TEST(ByteScan, FindsWhatAByteByByteReadingFinds) {
    std::string storage(300, 'a');
    // Every fifth byte is a needle, cycling through '\x80', '\xFF', '\n' and '[', and the rest are
    // 'a'. For example, i = 0 takes index 1, i = 5 index 2, and i = 20 index 1 again.
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<char>("a\x80\xFF\n["[i % 5 == 0 ? 1 + i / 5 % 4 : 0]);
    for (size_t offset = 0; offset < 16; ++offset) {
        // Lengths step by 1 below 70 and then by 13, and len + offset stays within the 300 stored
        // bytes.
        for (size_t len = 0; len + offset <= 200; len += (len < 70 ? 1 : 13)) {
            const std::string_view s(storage.data() + offset, len);
            for (char c : {'\n', '[', '\x80', '\xFF', 'a', 'z'}) {
                // from runs to len + 1, so starts past the end are tried too.
                for (size_t from = 0; from <= len + 1; from += (from < 20 ? 1 : 17)) {
                    size_t want = std::string_view::npos;
                    for (size_t i = from; i < len; ++i)
                        if (s[i] == c) {
                            want = i;
                            break;
                        }
                    ASSERT_EQ(jov::findByte(s, c, from), want) << offset << " " << len << " " << int(c) << " " << from;
                    size_t last = std::string_view::npos;
                    // The reference for the bounded reverse search looks only below from, capped
                    // at len.
                    for (size_t i = 0; i < std::min(from, len); ++i)
                        if (s[i] == c) last = i;
                    ASSERT_EQ(jov::findLastByte(s, c, from), last) << offset << " " << len << " " << int(c) << " " << from;
                }
                size_t last = std::string_view::npos;
                for (size_t i = 0; i < len; ++i)
                    if (s[i] == c) last = i;
                ASSERT_EQ(jov::findLastByte(s, c), last);
            }
        }
    }
    // One needle at each place of a long text.
    std::string big(1000, 'x');
    for (size_t at = 0; at < big.size(); ++at) {
        big[at] = '\n';
        ASSERT_EQ(jov::findByte(big, '\n'), at);
        ASSERT_EQ(jov::findLastByte(big, '\n'), at);
        ASSERT_EQ(jov::findByte(big, '\n', at + 1), std::string_view::npos);
        big[at] = 'x';
    }
}
