// CacheMsiSourceMedia's immediate pass in process: the CustomActionData of
// the install and remove branches, and the staging copy of the source. The
// deferred passes run in the whole-install tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folderfixture.h"
#include "harness.h"
#include "msitest.h"

namespace {

// The immediate pass writes the deferred action's CustomActionData into the property of this name.
// The same name with "_RB" appended holds the data for its rollback twin.
constexpr const char* kAction = "JOVServer_CacheMsiSourceMedia";
// Each case has a section of its own (the cases run side by side).
void setList(const std::string& section, const std::string& value)
{
    // The section key is created or opened in the 32-bit registry view under HKEY_CURRENT_USER,
    // and the test fails if that fails. Its MediaCache value is the list the remove branch reads.
    HKEY key = nullptr;
    std::string path = "Software\\Norvella\\JOVServer\\" + section;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              0);
    // The size includes the terminating NUL: a 4-character list is stored as 5 bytes.
    RegSetValueExA(key, "MediaCache", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// Deletes the whole section, but only if the parent key opens. It runs before a case, so leftovers
// from an earlier run cannot change the list, and again after it.
void dropSection(const std::string& section)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Norvella\\JOVServer", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == 0) {
        RegDeleteTreeA(key, section.c_str());
        RegCloseKey(key);
    }
}

class MediaCacheImmediate : public foldertest::FolderTest {};

// Besides files at three depths, the source has an empty folder, to show that empty folders are
// staged as well.
TEST_F(MediaCacheImmediate, InstallBranchStagesTheSource)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1C01}";
    for (const char* f : {"src\\setup.msi", "src\\data\\a.cab", "src\\data\\deep\\b.txt"})
        File(f);
    Dir("src\\empty");
    Dir("temp");
    msitest::Package pkg;
    pkg.property("ProductCode", code);
    pkg.property("RegPathVersion", "3.1");
    pkg.property("ALLUSERS", "1");
    pkg.property("UI_CACHEINSTALLSOURCE", "1");
    pkg.property("UI_CACHEINSTALLSOURCE_Dest", "C:\\jovcache-unused\\");
    MSIHANDLE h = pkg.open();
    pkg.set("SourceDir", At("src") + "\\");
    pkg.set("TempFolder", At("temp") + "\\");
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", h), 0u);

    // The staging folder is TempFolder followed by the product code and "_cache\".
    const std::string staging = At("temp") + "\\" + code + "_cache\\";
    // The data begins with the seed (RegPathVersion and QBNDEBUGLevel), then the handed-over pairs
    // and Action=Install. It ends with TempFolder pointing at the staging folder, not at the
    // source.
    EXPECT_EQ(pkg.get(kAction), "RegPathVersion=3.1 QBNDEBUGLevel=0 ALLUSERS=1  \"UI_CACHEINSTALLSOURCE_Dest=C:\\jovcache-unused\\\" "
                                " \"RegPathVersion=3.1\"  Action=Install  \"TempFolder=" + staging + "\" ");
    // The install branch gives the rollback twin no data.
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"), "");
    for (const char* f : {"setup.msi", "data\\a.cab", "data\\deep\\b.txt"})
        EXPECT_TRUE(jovtest::fileExists(staging + f)) << f;
    EXPECT_TRUE(foldertest::IsDirectory(staging + "empty"));
    EXPECT_FALSE(foldertest::IsDirectory("C:\\jovcache-unused"));
}

// One remove-branch scenario: the list before removal, the install scope, the keep switch and the
// expected data.
struct RemoveCase {
    const char* name;
    const char* list;     // MediaCache before; nullptr: no value
    const char* allUsers; // the product is looked for under HKCU for these
    const char* keep;     // UI_CACHEINSTALLSOURCE_KEEP
    const char* tail;     // what follows the pairs; nullptr: nothing scheduled
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class MediaCacheRemoveBranch : public ::testing::TestWithParam<RemoveCase> {};

// These are string literals, so the case table can join them with ";" into list values at compile
// time.
#define CODE "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1C02}"
#define OTHER "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1CFF}"

TEST_P(MediaCacheRemoveBranch, NewListHandedOver)
{
    const RemoveCase& c = GetParam();
    // Each case has its own section, and RegPathVersion names it. This is the key that setList
    // fills.
    const std::string section = std::string("jovtest-mediacache-") + c.name;
    dropSection(section);
    if (c.list)
        setList(section, c.list);
    msitest::Package pkg;
    pkg.property("ProductCode", CODE);
    pkg.property("RegPathVersion", section);
    if (*c.allUsers)
        pkg.property("ALLUSERS", c.allUsers);
    pkg.property("UI_CACHEINSTALLSOURCE_Dest", "C:\\jovcache-unused\\");
    if (*c.keep)
        pkg.property("UI_CACHEINSTALLSOURCE_KEEP", c.keep);
    MSIHANDLE h = pkg.open();
    // Installed together with REMOVE=ALL selects the remove branch.
    pkg.set("Installed", "1");
    pkg.set("REMOVE", "ALL");
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", h), 0u);
    // When nothing is scheduled, the property holds only this seed. Otherwise the pairs follow,
    // then the tail with Action=Remove and newval, which is the list without this product.
    std::string seed = "RegPathVersion=" + section + " QBNDEBUGLevel=0 ";
    if (!c.tail)
        EXPECT_EQ(pkg.get(kAction), seed);
    else
        EXPECT_EQ(pkg.get(kAction), seed + "ALLUSERS=" + c.allUsers +
                                        "  \"UI_CACHEINSTALLSOURCE_Dest=C:\\jovcache-unused\\\"  \"RegPathVersion=" + section + "\" " +
                                        c.tail);
    dropSection(section);
}

// How the list changes: ";CODE" gives an empty newval, and ";OTHER;CODE" gives ";OTHER". A
// lower-case copy of the code is not matched, so the list is handed over unchanged. An unlisted
// code, a missing value or KEEP=1 schedules nothing, leaving only the seed. Each test is named
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCacheRemoveBranch,
    ::testing::Values(RemoveCase{"OnlyThisProduct", ";" CODE, "0", "", " Action=Remove  \"newval=\" "},
                      RemoveCase{"AfterAnother", ";" OTHER ";" CODE, "", "", " Action=Remove  \"newval=;" OTHER "\" "},
                      RemoveCase{"OtherLetterCase", ";" OTHER ";{7d1f4c52-3b0a-4e61-9c7e-5a2b8d3f1c02}", "0", "",
                                 " Action=Remove  \"newval=;" OTHER ";{7d1f4c52-3b0a-4e61-9c7e-5a2b8d3f1c02}\" "},
                      RemoveCase{"NotListed", ";" OTHER, "0", "", nullptr},
                      RemoveCase{"NoValue", nullptr, "0", "", nullptr},
                      RemoveCase{"KeepSwitch", ";" CODE, "0", "1", nullptr}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

} // namespace
