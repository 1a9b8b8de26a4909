// The custom-action context through a real package session: run mode, the
// debug level and the CAD seed of the immediate pass.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "MsiBaseCAParameters.h"
#include "PropertyPairs.h"
#include "msitest.h"

namespace {

// One debug level row: the QBNDEBUGLevel text set on the package and the unsigned level expected
// after Initialize. Because the seed prints signed, 2147483648 appears there as -2147483648 and
// 0xFFFFFFFF as -1.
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
    // The level property is only set when the row's text is not empty, so the empty row also
    // covers an absent property.
    if (*c.property)
        pkg.property("QBNDEBUGLevel", c.property);
    MSIHANDLE h = pkg.open();

    // With a handle and no run-mode flags set by hand, Initialize takes the immediate pass. It
    // reads the level and builds the CAD seed "RegPathVersion=<v> QBNDEBUGLevel=<level> " with a
    // trailing blank.
    CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
    EXPECT_EQ(ctx.Initialize(0), 0u);
    EXPECT_EQ(ctx.immediate, 1);
    EXPECT_EQ(ctx.debugLevel, c.level);
    std::string seed = std::string("RegPathVersion=3.1 QBNDEBUGLevel=") + c.seedLevel + " ";
    CConvString cad;
    ctx.pairs.GetValue("CAD", cad);
    EXPECT_EQ(cad, seed);
    // The immediate pass stores the seed in the property named like the action.
    EXPECT_EQ(pkg.get("JOVServer_Probe"), seed);
}

// The values show a parse that honours a 0x prefix and stops at the first foreign character:
// "0x10" gives 16, "12abc" gives 12, and "X1F" starts with no digit, so it gives 0. "99999999999"
// saturates at 4294967295.
INSTANTIATE_TEST_SUITE_P(Values, DebugLevel,
                         ::testing::Values(LevelCase{"0x10", 16, "16"}, LevelCase{"10", 10, "10"},
                                           LevelCase{"0X1F", 31, "31"}, LevelCase{"X1F", 0, "0"},
                                           LevelCase{"12abc", 12, "12"}, LevelCase{"", 0, "0"},
                                           LevelCase{"abc", 0, "0"}, LevelCase{"2147483648", 2147483648u, "-2147483648"},
                                           LevelCase{"0xFFFFFFFF", 4294967295u, "-1"},
                                           LevelCase{"99999999999", 4294967295u, "-1"}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             // Test names must be identifiers, so each character that is not
                             // alphanumeric becomes "_". The leading index keeps names unique, and
                             // not empty for the empty text.
                             std::string name = "n" + std::to_string(info.index) + "_";
                             for (const char* p = info.param.property; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Without a handle the context still defaults to the immediate pass. It reads no property, holds
// no database and uses its default log prefix.
TEST(Context, WithoutHandleIsImmediateAndReadsNothing)
{
    CMsiBaseCAParameters ctx(0, nullptr);
    EXPECT_EQ(ctx.immediate, 1);
    EXPECT_EQ(ctx.scheduled + ctx.rollback + ctx.commit, 0);
    EXPECT_EQ(ctx.hInstall, 0u);
    EXPECT_EQ(ctx.actionName, "");
    EXPECT_EQ(ctx.GetLogPrefix(), "Norvella Setup Wizard");
    EXPECT_EQ(ctx.database, 0u);
}

} // namespace

namespace {

TEST(Context, ImmediatePropertiesGoToTheInstaller)
{
    msitest::Package pkg;
    pkg.property("SOMEPROP", "value with [brackets]");
    MSIHANDLE h = pkg.open();
    CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
    ctx.Initialize(0);
    CConvString out("stale");
    // In the immediate pass, handle 0 means the context's own installer handle. The value's length
    // comes back, 21 here, with the brackets kept as written. A missing property returns 0 and
    // clears the output.
    EXPECT_EQ(ctx.GetProperty(0, "SOMEPROP", out), 21u);
    EXPECT_EQ(out, "value with [brackets]");
    EXPECT_EQ(ctx.GetProperty(0, "MISSING", out), 0u);
    EXPECT_EQ(out, "");
    std::string big(3000, 'v');
    // A 3000-character value makes the round trip through the installer, and an immediate set
    // never adds a pair.
    EXPECT_EQ(ctx.SetProperty(0, "NEWPROP", CConvString(big)), 0u);
    EXPECT_EQ(pkg.get("NEWPROP"), big);
    EXPECT_EQ(ctx.GetProperty(h, "NEWPROP", out), 3000u);
    EXPECT_EQ(out, big);
    EXPECT_FALSE(ctx.pairs.HasValue("NEWPROP"));
}

// A deferred pass in process: the run-mode flags are set by hand and the
// installer's CustomActionData property holds what an immediate pass wrote.
struct DeferredCase {
    const char* name;
    int scheduled, rollback, commit;
    const char* cad;
    const char* property;
    const char* expected;
};

class DeferredReads : public ::testing::TestWithParam<DeferredCase> {};

// The CAD holds the seed with level -1, quoted pairs, two SID names that differ only in case, a
// pair named CustomActionData, an inner doubled quote and a closing Action pair.
const char kCad[] =
    "RegPathVersion=7.2 QBNDEBUGLevel=-1  \"ProductCode={cad-product}\"  \"userSID=cad-lower\"  "
    "\"UserSID=cad-upper\"  \"CustomActionData=cad-cad\"  \"Other=x \"\"y\"\"\"  Action=Install ";
// Only the seed, so every other name is missing from it.
const char kSeedOnly[] = "RegPathVersion=7.2 QBNDEBUGLevel=3 ";

TEST_P(DeferredReads, ValueComesFromTheRightSource)
{
    const DeferredCase& c = GetParam();
    msitest::Package pkg;
    // The live RegPathVersion and Other differ from the CAD, and CustomActionData and UserSID are
    // set after opening, so each row shows which source a deferred read takes.
    pkg.property("RegPathVersion", "live-version");
    pkg.property("Other", "live-other");
    MSIHANDLE h = pkg.open();
    pkg.set("CustomActionData", c.cad);
    pkg.set("UserSID", "S-live");
    CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
    // The flags are set before Initialize so it takes the deferred branch and parses
    // CustomActionData instead of writing a seed.
    ctx.immediate = 0;
    ctx.scheduled = c.scheduled;
    ctx.rollback = c.rollback;
    ctx.commit = c.commit;
    ctx.Initialize(0);
    CConvString out;
    ctx.GetProperty(0, c.property, out);
    std::string expected = c.expected;
    // ProductCode rows in scheduled and rollback passes must match the live package value.
    if (expected == "<installer>")
        expected = pkg.get(c.property);
    EXPECT_EQ(out, expected);
    // The deferred pass writes no seed.
    EXPECT_FALSE(ctx.pairs.HasValue("CAD"));
    EXPECT_EQ(pkg.get("JOVServer_Probe"), "");
}

// Most names come from the CAD, with a doubled quote read as one quote, and names missing from it
// read as "" rather than their live value. ProductCode is read live in scheduled and rollback
// passes but from the CAD in a commit pass. UserSID is read live, while "userSID" comes from the
// CAD. CustomActionData gives the whole CAD text.
INSTANTIATE_TEST_SUITE_P(
    Sources, DeferredReads,
    ::testing::Values(DeferredCase{"version", 1, 0, 0, kCad, "RegPathVersion", "7.2"},
                      DeferredCase{"quoted", 1, 0, 0, kCad, "Other", "x \"y\""},
                      DeferredCase{"action", 0, 1, 0, kCad, "Action", "Install"},
                      DeferredCase{"productScheduled", 1, 0, 0, kCad, "ProductCode", "<installer>"},
                      DeferredCase{"productRollback", 0, 1, 0, kCad, "ProductCode", "<installer>"},
                      DeferredCase{"productCommit", 0, 0, 1, kCad, "ProductCode", "{cad-product}"},
                      DeferredCase{"productCommitNone", 0, 0, 1, kSeedOnly, "ProductCode", ""},
                      DeferredCase{"userSid", 1, 0, 0, kCad, "UserSID", "S-live"},
                      DeferredCase{"userSidOtherCase", 1, 0, 0, kCad, "userSID", "cad-lower"},
                      DeferredCase{"customActionData", 1, 0, 0, kCad, "CustomActionData", kCad},
                      DeferredCase{"seedOnly", 0, 0, 1, kSeedOnly, "RegPathVersion", "7.2"},
                      DeferredCase{"absent", 1, 0, 0, kSeedOnly, "Other", ""}),
    [](const ::testing::TestParamInfo<DeferredCase>& info) { return std::string(info.param.name); });

void PrintTo(const DeferredCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST(Context, DeferredLevelAndSetProperty)
{
    msitest::Package pkg;
    pkg.property("QBNDEBUGLevel", "5");
    MSIHANDLE h = pkg.open();
    pkg.set("CustomActionData", kCad);
    CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
    ctx.immediate = 0;
    ctx.scheduled = 1;
    ctx.Initialize(0);
    // The level of the seed, not the live property.
    EXPECT_EQ(ctx.debugLevel, 4294967295u);

    // In a deferred pass SetProperty writes into the pairs. A new name is added and a CAD value is
    // replaced, and later reads see both.
    EXPECT_EQ(ctx.SetProperty(0, "Fresh", CConvString("new")), 0u);
    EXPECT_EQ(ctx.SetProperty(0, "Other", CConvString("changed")), 0u);
    CConvString out;
    ctx.GetProperty(0, "Fresh", out);
    EXPECT_EQ(out, "new");
    ctx.GetProperty(0, "Other", out);
    EXPECT_EQ(out, "changed");
    EXPECT_EQ(pkg.get("Fresh"), "");  // never reaches the installer
}

// The seed's RegPathVersion travels unquoted: a value with a quote or a blank
// must neither end its token early nor change how the pairs after it read.
TEST(Context, SeedVersionCannotChangeThePairsBehindIt)
{
    // Versions with a stray quote, a blank or a tab, and one that would open a pair named A if it
    // escaped its token.
    const char* const versions[] = {"3.1", "3.1\"", "3 .1", "\"3.1", "3.1\" A=\"x", "3\t1"};
    for (const char* version : versions) {
        SCOPED_TRACE(version);
        msitest::Package pkg;
        pkg.property("RegPathVersion", version);
        MSIHANDLE h = pkg.open();
        CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
        ctx.Initialize(0);
        CConvString cad;
        ctx.pairs.GetValue("CAD", cad);
        // The seed is extended with a pair whose value has a blank and with an action, then parsed
        // back by a fresh CPropertyPairs.
        AppendCADPair(cad, "QBN_BROWSE_HOME_ROOT_64", "C:\\JOV Server\\");
        AppendCADAction(cad, "Install");
        CPropertyPairs back;
        back.Parse(cad.c_str());
        CConvString value;
        back.GetValue("RegPathVersion", value);
        EXPECT_EQ(value, version) << cad;
        back.GetValue("QBN_BROWSE_HOME_ROOT_64", value);
        EXPECT_EQ(value, "C:\\JOV Server\\") << cad;
        back.GetValue("Action", value);
        EXPECT_EQ(value, "Install") << cad;
        EXPECT_FALSE(back.HasValue("A")) << cad;
    }
}

} // namespace
