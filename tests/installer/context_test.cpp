// The custom-action context through a real package session: run mode, the
// debug level and the CAD seed of the immediate pass.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "MsiBaseCAParameters.h"
#include "msitest.h"

namespace {

// One row of the debug-level table; an empty property text means QBNDEBUGLevel is left unset.
struct LevelCase {
    const char* property;
    unsigned level;
    const char* seedLevel;  // as the seed writes it ("%d")
};

// Test names show the property text.
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << '"' << c.property << '"';
}

class DebugLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(DebugLevel, SeedCarriesTheParsedLevel)
{
    const LevelCase& c = GetParam();
    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    // Skipping the setter for "" checks that an absent property gives level 0.
    if (*c.property)
        pkg.property("QBNDEBUGLevel", c.property);
    MSIHANDLE h = pkg.open();

    CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
    EXPECT_EQ(ctx.Initialize(0), 0u);
    EXPECT_EQ(ctx.immediate, 1);
    EXPECT_EQ(ctx.debugLevel, c.level);
    // The seed lists each pair followed by a space, e.g. "0x10" gives "RegPathVersion=3.1
    // QBNDEBUGLevel=16 ".
    std::string seed = std::string("RegPathVersion=3.1 QBNDEBUGLevel=") + c.seedLevel + " ";
    CConvString cad;
    ctx.pairs.GetValue("CAD", cad);
    EXPECT_EQ(cad, seed);
    // The immediate pass stores the seed in the property named like the action.
    EXPECT_EQ(pkg.get("JOVServer_Probe"), seed);
}

// The cases cover a 0x or 0X prefix as hex, a stop at the first non-digit ("12abc" gives 12), and
// "X1F" giving 0; levels above 2147483647 appear negative in the seed because it is written with
// "%d", and "99999999999" ends at 4294967295.
INSTANTIATE_TEST_SUITE_P(Values, DebugLevel,
                         ::testing::Values(LevelCase{"0x10", 16, "16"}, LevelCase{"10", 10, "10"},
                                           LevelCase{"0X1F", 31, "31"}, LevelCase{"X1F", 0, "0"},
                                           LevelCase{"12abc", 12, "12"}, LevelCase{"", 0, "0"},
                                           LevelCase{"abc", 0, "0"}, LevelCase{"2147483648", 2147483648u, "-2147483648"},
                                           LevelCase{"0xFFFFFFFF", 4294967295u, "-1"},
                                           LevelCase{"99999999999", 4294967295u, "-1"}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             // The index prefix keeps names unique and every non-alphanumeric byte
                             // becomes '_', so "0x10" gives "n0_0x10" and "" gives "n5_".
                             std::string name = "n" + std::to_string(info.index) + "_";
                             for (const char* p = info.param.property; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Context, WithoutHandleIsImmediateAndReadsNothing)
{
    // A null handle and a null action name still give an immediate context.
    CMsiBaseCAParameters ctx(0, nullptr);
    EXPECT_EQ(ctx.immediate, 1);
    EXPECT_EQ(ctx.scheduled + ctx.rollback + ctx.commit, 0);
    EXPECT_EQ(ctx.hInstall, 0u);
    EXPECT_EQ(ctx.actionName, "");
    // With no handle, the log prefix falls back to the wizard title.
    EXPECT_EQ(ctx.GetLogPrefix(), "Norvella Setup Wizard");
    EXPECT_EQ(ctx.database, 0u);
}

} // namespace
