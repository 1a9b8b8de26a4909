// The emptiness test of a registry key and the walk that deletes the empty
// levels of a product key, against real keys in both views.
#include <gtest/gtest.h>

#include <string>

#include "RegistryCleanup.h"
#include "regfixture.h"

namespace {

using namespace regtest;

// Every test starts with the test's own key holding a value in both views, so each walk has a
// non-empty level it must stop at; product is a two-level path below that key.
class RegCleanupTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // The test's own key stands for the shared "Software" level: it holds
        // something else, so it must stay.
        for (REGSAM view : {k32, k64}) PutString(HKEY_LOCAL_MACHINE, base, view, "other", "data");
        product = Sub("Norvella\\JOVServer");
    }
    // Always walks HKEY_LOCAL_MACHINE from the fixture's product path; the version names the
    // levels below the product, and the view picks which side of the registry is walked.
    void Walk(const char* version, REGSAM view) {
        RemoveEmptyRegistryLevels(HKEY_LOCAL_MACHINE, product.c_str(), version, view);
    }
    std::string product;
};

// CHECK_SUBKEYS looks only at subkeys and CHECK_VALUES only at values, while CHECK_ALL needs both
// absent: Valued is empty for subkeys but not for values, and Parent is the other way round.
TEST_F(RegCleanupTest, EmptinessByCheck) {
    Create(HKEY_LOCAL_MACHINE, Sub("Empty"), k64);
    PutString(HKEY_LOCAL_MACHINE, Sub("Valued"), k64, "v", "x");
    Create(HKEY_LOCAL_MACHINE, Sub("Parent\\Child"), k64);
    // A null name writes the unnamed value, which still counts as content under CHECK_ALL.
    PutString(HKEY_LOCAL_MACHINE, Sub("Unnamed"), k64, nullptr, "x");
    struct Case {
        const char* key;
        int check;
        bool empty;
    };
    const Case cases[] = {
        {"Empty", REGKEY_CHECK_ALL, true},      {"Empty", REGKEY_CHECK_SUBKEYS, true},
        {"Empty", REGKEY_CHECK_VALUES, true},   {"Valued", REGKEY_CHECK_ALL, false},
        {"Valued", REGKEY_CHECK_SUBKEYS, true}, {"Valued", REGKEY_CHECK_VALUES, false},
        {"Parent", REGKEY_CHECK_ALL, false},    {"Parent", REGKEY_CHECK_SUBKEYS, false},
        {"Parent", REGKEY_CHECK_VALUES, true},  {"Unnamed", REGKEY_CHECK_ALL, false},
        // A key that cannot be opened is not taken for empty.
        {"Missing", REGKEY_CHECK_ALL, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRegistryKeyEmpty(HKEY_LOCAL_MACHINE, Sub(c.key).c_str(), k64, c.check), c.empty)
            << c.key << " check " << c.check;
    }
    // The view decides which key is asked.
    EXPECT_FALSE(IsRegistryKeyEmpty(HKEY_LOCAL_MACHINE, Sub("Empty").c_str(), k32, REGKEY_CHECK_ALL));
}

// Only the version key exists, so the walk deletes the version, then the product, then the level
// above it, and stops at the test's key because that key holds a value.
TEST_F(RegCleanupTest, AllEmptyLevelsGoUpToTheSharedOne) {
    Create(HKEY_LOCAL_MACHINE, product + "\\3.1", k64);
    Walk("3.1", k64);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, product, k64));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella"), k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, base, k64));
}

// The version key holds a value, so the first level is not empty and nothing at or above it is
// deleted.
TEST_F(RegCleanupTest, AVersionLevelWithAValueKeepsEveryLevel) {
    PutString(HKEY_LOCAL_MACHINE, product + "\\3.1", k64, "MediaCache", "C:\\cache");
    Walk("3.1", k64);
    Value v;
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, product + "\\3.1", k64, "MediaCache", v));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella"), k64));
}

// The product goes, but its parent still has another subkey and so stays.
TEST_F(RegCleanupTest, ASiblingProductKeepsTheVendorLevel) {
    Create(HKEY_LOCAL_MACHINE, product + "\\3.1", k64);
    Create(HKEY_LOCAL_MACHINE, Sub("Norvella\\OtherProduct"), k64);
    Walk("3.1", k64);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, product, k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella\\OtherProduct"), k64));
}

// The product key still has the 2.0 subkey after 3.1 goes, so the walk stops there and leaves that
// whole subtree untouched.
TEST_F(RegCleanupTest, AnEmptyProductKeyWithAnotherVersionBelowStays) {
    Create(HKEY_LOCAL_MACHINE, product + "\\3.1", k64);
    Create(HKEY_LOCAL_MACHINE, product + "\\2.0\\Settings", k64);
    Walk("3.1", k64);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, product + "\\3.1", k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, product + "\\2.0\\Settings", k64)) << "never a tree delete";
}

// Walking the 32-bit view removes only that side's chain; the 64-bit copy of the same path stays
// until it is walked itself.
TEST_F(RegCleanupTest, EachViewIsWalkedOnItsOwn) {
    Create(HKEY_LOCAL_MACHINE, product + "\\3.1", k32);
    Create(HKEY_LOCAL_MACHINE, product + "\\3.1", k64);
    Walk("3.1", k32);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella"), k32));
    // The 32-bit side is the Wow6432Node branch.
    const std::string wow = Wow(Sub("Norvella"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, wow, k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, product + "\\3.1", k64));
    Walk("3.1", k64);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella"), k64));
}

TEST_F(RegCleanupTest, MultiLevelVersionsAndEmptyVersions) {
    // A version of two levels is removed level by level, 1 then 3, before the walk continues
    // upward.
    Create(HKEY_LOCAL_MACHINE, product + "\\3\\1", k64);
    Walk("3\\1", k64);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella"), k64));

    // An empty version starts the walk at the product key itself.
    Create(HKEY_LOCAL_MACHINE, product, k64);
    Walk("", k64);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Norvella"), k64));
}

// A version with .. or . components is refused outright: even the empty product, which an ordinary
// walk would delete, is left in place.
TEST_F(RegCleanupTest, AVersionThatClimbsOutOfTheProductKeyIsRefused) {
    Create(HKEY_LOCAL_MACHINE, Sub("Victim"), k64);
    Create(HKEY_LOCAL_MACHINE, product, k64);
    Walk("..\\..\\Victim", k64);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Victim"), k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, product, k64)) << "nothing is done at all";
    Walk("./x", k64);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, product, k64));
}

}  // namespace
