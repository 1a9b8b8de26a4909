/*
 * Tests toFileVersion, which reads up to four dot-separated parts of 0 to 65535 into Major, Minor,
 * Patch and Build and records in Place how many it took. It also tests FileVersion::compare,
 * compareMajor and string(). Parts past the fourth are dropped, and a text with anything but
 * digits and dots is refused as a whole.
 */
#include "fileversion.h"

#include <gtest/gtest.h>

using jov::FileVersion;
using jov::toFileVersion;

namespace {

struct ParseCase {
    const char* text;
    FileVersion want;  // Major, Minor, Patch, Build, Place
    const char* error; // empty: success
};

} // namespace

TEST(FileVersion, Parse) {
    // Parts are read from the last, so on a failure the parts already stored remain. For "1..2",
    // Patch 2 and Place 3 are stored before the empty middle part fails.
    const ParseCase cases[] = {
        {"10.0.17134", {10, 0, 17134, 0, 3}, ""},
        {"17", {17, 0, 0, 0, 1}, ""},
        {"1.2", {1, 2, 0, 0, 2}, ""},
        {"3.1.0.200", {3, 1, 0, 200, 4}, ""},
        {"1.2.3.4.5", {1, 2, 3, 4, 4}, ""},
        {"65535.65535.65535.65535", {65535, 65535, 65535, 65535, 4}, ""},
        // The parts are read from the last: a failure keeps the later parts.
        {"1.70000", {0, 0, 0, 0, 0}, "parsing \"70000\": value out of range"},
        {"1..2", {0, 0, 2, 0, 3}, "parsing \"\": invalid syntax"},
        {"1.2.3.70000", {0, 0, 0, 0, 0}, "parsing \"70000\": value out of range"},
        {"", {0, 0, 0, 0, 0}, "parsing \"\": invalid syntax"},
        {"65536", {0, 0, 0, 0, 0}, "parsing \"65536\": value out of range"},
        {"1.2a", {0, 0, 0, 0, 0}, "string 1.2a is not well formatted FileVersion."},
        {"1.2-beta", {0, 0, 0, 0, 0}, "string 1.2-beta is not well formatted FileVersion."},
        {"1.8.0_292", {0, 0, 0, 0, 0}, "string 1.8.0_292 is not well formatted FileVersion."},
    };
    for (const auto& c : cases) {
        // The nines show that every field is cleared before reading, since a refused text leaves
        // zeros.
        FileVersion v{9, 9, 9, 9, 9};
        jov::Error e = toFileVersion(c.text, v);
        EXPECT_EQ(e.message(), c.error) << c.text;
        EXPECT_EQ(static_cast<bool>(e), *c.error != '\0') << c.text;
        EXPECT_EQ(v.Major, c.want.Major) << c.text;
        EXPECT_EQ(v.Minor, c.want.Minor) << c.text;
        EXPECT_EQ(v.Patch, c.want.Patch) << c.text;
        EXPECT_EQ(v.Build, c.want.Build) << c.text;
        EXPECT_EQ(v.Place, c.want.Place) << c.text;
    }
}

TEST(FileVersion, CompareIgnoresPlace) {
    struct C {
        const char *l, *r;
        int want;
    };
    const C cases[] = {
        {"1.2", "1.2.0.0", 0},     {"3.1.0.10", "3.1.0.9", 1}, {"2.0", "10.0", -1},
        {"10.0.17763", "10.0.17134", 1}, {"6.1.7601", "10.0.17134", -1}, {"1", "1.0.0.1", -1},
    };
    for (const auto& c : cases) {
        FileVersion l, r;
        ASSERT_FALSE(toFileVersion(c.l, l));
        ASSERT_FALSE(toFileVersion(c.r, r));
        EXPECT_EQ(FileVersion::compare(l, r), c.want) << c.l << " vs " << c.r;
        // Swapping the sides must negate the answer.
        EXPECT_EQ(FileVersion::compare(r, l), -c.want) << c.r << " vs " << c.l;
    }
    FileVersion java17{17, 0, 2, 0, 3};
    EXPECT_EQ(FileVersion::compareMajor(java17, 15), 1);
    // compareMajor looks at Major only, so 17.0.2 against 17 gives 0.
    EXPECT_EQ(FileVersion::compareMajor(java17, 17), 0);
    EXPECT_EQ(FileVersion::compareMajor(FileVersion{11, 0, 0, 0, 1}, 15), -1);
}

TEST(FileVersion, StringPrintsThePartsGiven) {
    EXPECT_EQ((FileVersion{3, 0, 0, 0, 1}).string(), "3");
    EXPECT_EQ((FileVersion{3, 1, 0, 0, 2}).string(), "3.1");
    EXPECT_EQ((FileVersion{3, 1, 0, 0, 3}).string(), "3.1.0");
    EXPECT_EQ((FileVersion{3, 1, 0, 200, 4}).string(), "3.1.0.200");
    // Place 0 prints all four parts.
    EXPECT_EQ((FileVersion{10, 0, 17134, 0, 0}).string(), "10.0.17134.0");
    FileVersion v;
    ASSERT_FALSE(toFileVersion("1.2.3.4.5", v));
    // Place is 4 after a five-part text, so the fifth part is not printed.
    EXPECT_EQ(v.string(), "1.2.3.4");
}
