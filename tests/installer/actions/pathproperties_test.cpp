// Properties that name a file or folder, with a character that the ANSI code
// page lacks: the ANSI installer calls give a look-alike ("C:\Usługi" as
// "C:\Uslugi", a full-width letter as its plain one), a folder that anyone
// may make. Whether set in the session (the immediate passes) or handed to
// a deferred pass in its CustomActionData, such a value is refused with a
// line that names it, and nothing at the look-alike is made, deleted or
// run. (The code page is 1252 here; the double-byte tests run elsewhere.)
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <utility>
#include <vector>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "RemoveJOVService.h"
#include "deferred_fixture.h"
#include "harness.h"
#include "loglines.h"
#include "msitest.h"
#include "wintext.h"

namespace {

// The best-fit ANSI text of a value, as the ANSI calls give it.
std::string BestFit(const std::wstring& value) {
    std::string out;
    WideToNarrow(out, value);
    return out;
}

void SetWide(MSIHANDLE session, const char* name, const std::wstring& value) {
    ASSERT_EQ(MsiSetPropertyW(session, jovtest::widen(name).c_str(), value.c_str()), 0u) << name;
}

// The immediate passes hand a refused path over empty, and so nothing that
// the deferred pass could act on.
TEST(PathProperties, TheImmediatePassesHandNoLookAlikeOver) {
    struct Case {
        const char* entry;     // the export
        const char* property;  // set in UTF-16
        std::wstring value;
        const char* handOver;  // the property that holds the hand-over
        std::vector<std::string> emptyPairs;
        bool serverFeature;  // the server feature, costed (being installed)
        std::vector<std::pair<std::string, std::string>> properties;  // set after opening
    };
    const Case cases[] = {
        {"ChangeJovServerFolderPermissions", "QBN_BROWSE_HOME_ROOT_64", L"C:\\Us\u0142ugi\\JOV\\",
         "JOVServer_ChangeJovServerFolderPermissions", {"QBN_BROWSE_HOME_ROOT_64"}, false, {}},
        {"PrivilegedStopApps", "QBN_BROWSE_HOME_ROOT_64", L"C:\\Us\u0142ugi\\JOV\\", "JOVServer_PrivilegedStopApps",
         {"QBN_BROWSE_HOME_ROOT_64"}, true, {}},
        {"VerifyWriteJovAdminUserSid", "jovsvrlib", L"C:\\Us\u0142ugi\\JOV\\lib\\",
         "JOVServer_VerifyWriteJovAdminUserSid", {"JOV_ADMIN_USER_FILE"}, false, {}},
        {"LaunchJovPatch", "jovsvrpatchbin", L"C:\\Us\u0142ugi\\patch\\bin\\", "JOVServer_LaunchJovPatch",
         {"jovsvrpatchbin", "jovpatch.exe"}, true, {}},
        {"UninstallCleanup", "jovsvrdata", L"C:\\users\\Public\\\uFF24ocuments\\data\\", "JOVServer_UninstallCleanup",
         {"jovsvrdata"}, false, {{"Installed", "1"}, {"REMOVE", "ALL"}}},
        {"CacheMsiSourceMedia", "UI_CACHEINSTALLSOURCE_Dest", L"C:\\users\\Public\\\uFF24ocuments\\cache\\",
         "JOVServer_CacheMsiSourceMedia", {"UI_CACHEINSTALLSOURCE_Dest"}, false, {{"UI_CACHEINSTALLSOURCE", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        msitest::Package pkg;
        pkg.property("RegPathVersion", "3.1");
        if (c.serverFeature) pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
        MSIHANDLE h = pkg.open();
        if (c.serverFeature) pkg.cost();
        for (const auto& [name, value] : c.properties) pkg.set(name, value);
        SetWide(h, c.property, c.value);
        msitest::LogCapture log;
        msitest::Library dll;
        EXPECT_EQ(dll.call(c.entry, h), 0u);
        const std::string handedOver = pkg.get(c.handOver);
        ASSERT_FALSE(handedOver.empty()) << log.all();
        for (const std::string& pair : c.emptyPairs)
            EXPECT_NE(handedOver.find(" \"" + pair + "=\" "), std::string::npos) << pair << "\n" << handedOver;
        EXPECT_EQ(handedOver.find(BestFit(c.value)), std::string::npos) << handedOver;
        EXPECT_TRUE(log.has(PathRefusalLine(c.property, BestFit(c.value)))) << log.all();
    }
}

// A temporary folder whose look-alike stands: the media cache's staging
// folder is made in neither.
TEST(PathProperties, TheMediaCacheStagesNothingBesideALookAlikeTemporaryFolder) {
    jovtest::FixtureRoot fixture("pathprops-temp", false);
    const std::wstring temp = jovtest::widen(fixture.root()) + L"\\\u0141ukasz\\Temp\\";
    jovtest::makeDirs(fixture.path("Lukasz\\Temp"));
    jovtest::writeFile(fixture.path("source\\JOV.msi"), "package");
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    pkg.set("UI_CACHEINSTALLSOURCE", "1");
    pkg.set("SourceDir", fixture.path("source") + "\\");
    SetWide(h, "TempFolder", temp);
    msitest::LogCapture log;
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", h), 0u);
    EXPECT_TRUE(log.has(PathRefusalLine("TempFolder", BestFit(temp)))) << log.all();
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(fixture.path("Lukasz\\Temp\\*_cache").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName << " was made in the look-alike";
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// A planted controller in the look-alike of the program folder: neither
// the stop before an upgrade nor the service removal runs it.
struct PlantedController {
    PlantedController() : fixture("pathprops-bin", false) {
        jovtest::makeDirs(fixture.path("Uslugi\\bin"));
        jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), fixture.path("Uslugi\\bin\\jovsvr.exe"));
        fixture.write("Uslugi\\bin\\jovsvr.script", "exit:0\n");
    }
    std::wstring folder() const { return jovtest::widen(fixture.root()) + L"\\Us\u0142ugi\\bin\\"; }
    bool ran() const { return fixture.exists("Uslugi\\bin\\jovsvr.record"); }
    jovtest::FixtureRoot fixture;
};

TEST(PathProperties, ALookAlikeProgramFolderRunsNoController) {
    {
        SCOPED_TRACE("SafelyStopServer");
        PlantedController planted;
        msitest::Package pkg;
        pkg.featureWithComponent("CoreJOVSERVER", "C_core");
        pkg.property("MAJORUPGRADE", "1");
        MSIHANDLE h = pkg.open();
        pkg.cost();
        SetWide(h, "jovsvrbin", planted.folder());
        msitest::LogCapture log;
        msitest::Library dll;
        EXPECT_EQ(dll.call("SafelyStopServer", h), 0u);
        EXPECT_FALSE(planted.ran()) << log.all();
        EXPECT_FALSE(log.contains("launching")) << log.all();
        EXPECT_TRUE(log.has(PathRefusalLine("jovsvrbin", BestFit(planted.folder())))) << log.all();
    }
    {
        SCOPED_TRACE("RemoveJOVService");
        PlantedController planted;
        msitest::Package pkg;
        MSIHANDLE h = pkg.open();
        SetWide(h, "jovsvr.exe", planted.folder() + L"jovsvr.exe");
        SetWide(h, "jovsvrbin", planted.folder());
        msitest::LogCapture log;
        {
            CMsiBaseCAParameters context(h, "JOVServer_RemoveJOVService");
            RunServiceRemoval(context);
        }
        EXPECT_FALSE(planted.ran()) << log.all();
        EXPECT_FALSE(log.contains("launching")) << log.all();
        EXPECT_TRUE(log.has(PathRefusalLine("jovsvr.exe", BestFit(planted.folder() + L"jovsvr.exe")))) << log.all();
        EXPECT_TRUE(log.has("Velmor Setup Wizard::No program to remove the service with; jovsvr is not run.\r\n"))
            << log.all();
    }
}

const wchar_t kSeed[] = L"RegPathVersion=3.1 QBNDEBUGLevel=0 ";

// The cleanup's data folder handed over (in UTF-16) as a look-alike,
// directly or inside another pair's value whose full-width quotes the ANSI
// text reads as quotes of its own: the folder that the look-alike names
// keeps its files.
TEST(PathProperties, ADeferredCleanupDeletesNothingAtALookAlike) {
    jovtest::FixtureRoot fixture("pathprops-data", false);
    const std::wstring root = jovtest::widen(fixture.root());
    const std::wstring cases[] = {
        L" \"jovsvrdata=" + root + L"\\\uFF24ata\\\" ",
        L" \"jovsvrlogs=" + root + L"\\logs\uFF02 \uFF02jovsvrdata=" + root + L"\\Data\\\" ",
    };
    for (const std::wstring& pairs : cases) {
        SCOPED_TRACE(jovtest::narrow(pairs));
        fixture.write("Data\\reports\\q3.txt", "keep");
        msitest::LogCapture log;
        launchtest::RunDeferredWithHandOver("JOVServer_UninstallCleanup", "UninstallCleanup",
                                            std::wstring(kSeed) + L"ALLUSERS=  \"VersionNT64=\" " + pairs +
                                                L" Action=Remove ");
        EXPECT_TRUE(fixture.exists("Data\\reports\\q3.txt")) << log.all();
        EXPECT_TRUE(log.contains(" refused: its value (read as ")) << log.all();
        EXPECT_TRUE(log.has("Velmor Setup Wizard::Cleanup data folder in .")) << log.all();
    }
}

TEST(PathProperties, ADeferredPatchRunStartsNoLookAlike) {
    jovtest::FixtureRoot fixture("pathprops-patch", false);
    jovtest::makeDirs(fixture.path("Uslugi\\patch\\bin"));
    jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), fixture.path("Uslugi\\patch\\bin\\jovpatch.exe"));
    fixture.write("Uslugi\\patch\\bin\\jovpatch.script", "exit:0\n");
    const std::wstring folder = jovtest::widen(fixture.root()) + L"\\Us\u0142ugi\\patch\\bin\\";
    msitest::LogCapture log;
    launchtest::RunDeferredWithHandOver("JOVServer_LaunchJovPatch", "LaunchJovPatch",
                                        std::wstring(kSeed) + L" \"jovsvrpatchbin=" + folder + L"\"  \"jovpatch.exe=" +
                                            folder + L"jovpatch.exe\"  \"UI_PATCHZIPCLEAN=\"  \"JOV_DEBUG=\" ");
    EXPECT_FALSE(fixture.exists("Uslugi\\patch\\bin\\jovpatch.record")) << log.all();
    EXPECT_FALSE(log.contains("launching")) << log.all();
    EXPECT_TRUE(log.contains("jovpatch.exe refused: its value (read as ")) << log.all();
    EXPECT_TRUE(log.has("Velmor Setup Wizard::No patch program to run; jovpatch is not run.\r\n")) << log.all();
}

// The permission action's root handed over as a look-alike: no list is set
// (Wine keeps none, so the log is what shows it), the root reads as none.
TEST(PathProperties, ADeferredPermissionPassChangesNoLookAlike) {
    jovtest::FixtureRoot fixture("pathprops-perm", false);
    jovtest::makeDirs(fixture.path("Documents"));
    msitest::LogCapture log;
    launchtest::RunDeferredWithHandOver("JOVServer_ChangeJovServerFolderPermissions",
                                        "ChangeJovServerFolderPermissions",
                                        std::wstring(kSeed) + L" \"QBN_BROWSE_HOME_ROOT_64=" +
                                            jovtest::widen(fixture.root()) +
                                            L"\\\uFF24ocuments\\\"  \"UI_JOVADMINSID=S-1-5-18\"  Action=Install ");
    EXPECT_TRUE(log.contains("QBN_BROWSE_HOME_ROOT_64 refused: its value (read as ")) << log.all();
    EXPECT_TRUE(log.has("Velmor Setup Wizard:  SetPermissions  (blank).  SDDL:.  Failed 87.\r\n")) << log.all();
    EXPECT_FALSE(log.contains("Setting Permission")) << log.all();
}

// The hand-over read in UTF-16, character by character: what the code page
// holds comes over as it is, anything else as the mark, never a look-alike.
TEST(PathProperties, TheHandOverIsMarkedNotBestFitted) {
    EXPECT_EQ(NarrowMarkingInexact(L"C:\\Us\u0142ugi\\\uFF24\uFF02 x", '?'), "C:\\Us?ugi\\?? x");
    EXPECT_EQ(NarrowMarkingInexact(L"caf\u00E9 \"a=b\"", '*'), "caf\xE9 \"a=b\"");
    EXPECT_EQ(NarrowMarkingInexact(std::wstring(L"a\0b", 3), '?'), "a?b");
    EXPECT_EQ(NarrowMarkingInexact(L"\U0001F600", '?'), "?") << "a surrogate pair is one character";
}

}  // namespace
