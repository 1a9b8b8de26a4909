// Four-part versions: what a text parses to, how it prints back, and the
// part-by-part comparison.
#include "VersionHelper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row gives the input, the Parse result, the four expected parts and the text GetText prints
// afterwards.
struct ParseCase {
    const char* text;
    bool result;
    unsigned parts[4];
    const char* printed;
};

TEST(VersionHelperParse, Table) {
    // Parsing stops at the first non-digit after a number, so "3.5-beta" gives 3.5 and "1..3"
    // gives 1. Extra fields beyond four are dropped. Text that does not start with a digit fails.
    const ParseCase cases[] = {
        {"4.8.09032 Full", true, {4, 8, 9032, 0}, "4.8.9032"},
        {"4.8.03761", true, {4, 8, 3761, 0}, "4.8.3761"},
        {"7", true, {7, 0, 0, 0}, "7"},
        {"1.2.", true, {1, 2, 0, 0}, "1.2"},
        {"1..3", true, {1, 0, 0, 0}, "1"},
        {"5.0.0.0.7", true, {5, 0, 0, 0}, "5.0.0.0"},
        {"1.2.3.4", true, {1, 2, 3, 4}, "1.2.3.4"},
        {"3.5-beta", true, {3, 5, 0, 0}, "3.5"},
        {"v4.0", false, {0, 0, 0, 0}, "0.0.0.0"},
        {".5", false, {0, 0, 0, 0}, "0.0.0.0"},
        {"", false, {0, 0, 0, 0}, "0.0.0.0"},
        {nullptr, false, {0, 0, 0, 0}, "0.0.0.0"},
        // Beyond 32 bits the conversion stops at the largest value; parts at
        // or above 2^31 print with the signed conversion.
        {"99999999999.1", true, {4294967295u, 1, 0, 0}, "-1.1"},
        {"2147483648.0.0.1", true, {2147483648u, 0, 0, 1}, "-2147483648.0.0.1"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        VersionHelper v;
        v.Parse("9.9.9.9");
        EXPECT_EQ(v.Parse(c.text), c.result);
        EXPECT_EQ(v.part1, c.parts[0]);
        EXPECT_EQ(v.part2, c.parts[1]);
        EXPECT_EQ(v.part3, c.parts[2]);
        EXPECT_EQ(v.part4, c.parts[3]);
        EXPECT_STREQ(v.GetText(), c.printed);
    }
}

TEST(VersionHelperParse, NewCopiedAndAssignedTexts) {
    VersionHelper fresh;
    EXPECT_STREQ(fresh.GetText(), "");
    VersionHelper copied(fresh);
    EXPECT_STREQ(copied.GetText(), "0.0.0.0") << "the copy prints its parts anew";
    VersionHelper assigned;
    assigned.Parse("3.1");
    assigned = fresh;
    EXPECT_STREQ(assigned.GetText(), "") << "assignment copies the text as it is";
    EXPECT_EQ(assigned.part1, 0u);

    VersionHelper two;
    two.Parse("6.1");
    VersionHelper twoCopy(two);
    EXPECT_STREQ(twoCopy.GetText(), "6.1");
}

TEST(VersionHelperFormat, FieldCounts) {
    VersionHelper v;
    v.Parse("1.2.3.4");
    const std::pair<int, const char*> counts[] = {
        {1, "1"}, {2, "1.2"}, {3, "1.2.3"}, {4, "1.2.3.4"}, {0, "1.2.3.4"}, {7, "1.2.3.4"}};
    for (const auto& [count, printed] : counts) {
        // A count of 1 to 4 prints that many parts, while 0 or 7 prints all four.
        v.SetFieldCount(count, true);
        EXPECT_STREQ(v.GetText(), printed) << count;
    }
    v.SetFieldCount(2, false);
    EXPECT_STREQ(v.GetText(), "1.2.3.4") << "without the flag the text stays";
}

TEST(VersionHelperSplit, PiecesAndOwnership) {
    int count = -1;
    // Empty pieces between separators are kept, so "a..b" gives three pieces. The caller frees the
    // array with delete[].
    CConvString* pieces = VersionHelper::SplitFields("a..b", &count, ".");
    ASSERT_EQ(count, 3);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "");
    EXPECT_EQ(pieces[2], "b");
    delete[] pieces;
    // An empty input gives a null array and a count of 0.
    EXPECT_EQ(VersionHelper::SplitFields("", &count, "."), nullptr);
    EXPECT_EQ(count, 0);
}

struct CompareCase {
    const char* a;
    const char* b;
    bool less;  // a < b
};

TEST(VersionHelperCompare, Table) {
    const CompareCase cases[] = {
        {"2.0", "10.0", true},
        {"10.0", "2.0", false},
        {"1.2.3.4", "1.2.3.4", false},
        {"1.2", "1.2.0.0", false},
        {"1.2.0.0", "1.2", false},
        {"1.2.3.4", "1.2.3.5", true},
        {"1.2.4", "1.2.3.9", false},
        {"0.9.9.9", "1", true},
        // Compared as unsigned numbers, whatever the text prints.
        {"2147483647", "2147483648", true},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        VersionHelper a, b;
        a.Parse(c.a);
        b.Parse(c.b);
        EXPECT_EQ(a < b, c.less);
        // >= is checked as the exact opposite of < for every row.
        EXPECT_EQ(a >= b, !c.less);
    }
}

} // namespace
