// The installation root's permissions: the security-descriptor text and the
// log lines of the action. Wine stores no access-control list on a folder
// (SetNamedSecurityInfo reports success), so a refused first attempt, the
// change of owner and the last attempt cannot be shown here, nor the owner
// that the call sets: the log shows the call made, its owner and its flags
// (owner, list, protected list).
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "FolderPermissions.h"
#include "folderfixture.h"
#include "harness.h"
#include "loglines.h"
#include "msitest.h"

namespace {

// The Administrators group owns the root: set in the same call as the list.
const std::string kFixed =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;AU)"
    "(A;OICI;0x1200a9;;;WD)";

using msitest::ThreadHasToken;

TEST(FolderPermissionsSddl, SidIsCanonicalOrLeftOut) {
    struct Case {
        const char* sid;
        const char* entry;  // null: no entry
    } cases[] = {
        {"S-1-5-21-0-0-0-1000", "(A; OICI; FA;;;S-1-5-21-0-0-0-1000)"},
        {"s-1-5-021-0-0-0-01000", "(A; OICI; FA;;;S-1-5-21-0-0-0-1000)"},
        {"BA", "(A; OICI; FA;;;S-1-5-32-544)"},
        {"", nullptr},
        {"S-1-5-18)(A;OICI;FA;;;WD", nullptr},
        {"root", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        bool used = !c.entry;
        std::string sddl = BuildFolderSddl(c.sid, &used);
        EXPECT_EQ(used, c.entry != nullptr);
        EXPECT_EQ(sddl, kFixed + (c.entry ? c.entry : ""));
    }
}

struct Deferred {
    Deferred() : fixture("castop-perm", false) {}
    void run(const std::string& action, const std::string& root, const std::string& sid) {
        MSIHANDLE h = pkg.open();
        pkg.set("Action", action);
        pkg.set("QBN_BROWSE_HOME_ROOT_64", root);
        pkg.set("UI_JOVADMINSID", sid);
        CMsiBaseCAParameters context(h, "JOVServer_ChangeJovServerFolderPermissions");
        ChangeFolderPermissionsDeferred(context);
        pkg.close();
    }
    jovtest::FixtureRoot fixture;
    msitest::Package pkg;
    msitest::LogCapture log;
};

TEST(FolderPermissions, InstallSetsTheListAndLogsEachStep) {
    Deferred d;
    std::string root = d.fixture.root() + "\\";
    std::string sddl = kFixed + "(A; OICI; FA;;;S-1-5-21-0-0-0-1000)";
    d.run("Install", root, "S-1-5-21-0-0-0-1000");
    const std::string expected[] = {
        "Velmor Setup Wizard:  JOVServer_ChangeJovServerFolderPermissions Action=Install.\r\n",
        "Velmor Setup Wizard: ResetFolderPermissionToThisSDDL started.\r\n",
        "Velmor Setup Wizard    Changing permissions for TargetPath " + root + ".\r\n",
        "Velmor Setup Wizard    SDDL: " + sddl + ".\r\n",
        "Velmor Setup Wizard    Setting owner S-1-5-32-544 and the protected list (flags 0x80000005).\r\n",
        "Velmor Setup Wizard    Setting Permission on " + root + " (0).\r\n",
        "Velmor Setup Wizard    Changed permission success.\r\n",
        "Velmor Setup Wizard: ResetFolderPermissionToThisSDDL completed.  (0)\r\n",
        "Velmor Setup Wizard:  SetPermissions " + root + ".  SDDL:" + sddl + ".  Success.\r\n",
    };
    EXPECT_EQ(ActionLines(d.log), std::vector<std::string>(std::begin(expected), std::end(expected))) << d.log.all();
    EXPECT_FALSE(ThreadHasToken()) << "the privilege's impersonation ends with the call";
}

// Any user may hold the folders above the root, or the root, or a folder in
// it, open for reading without sharing: the list is still set, on the root.
TEST(FolderPermissions, AFolderHeldOpenDoesNotKeepTheListFromBeingSet) {
    for (const char* held : {"", "inst", "inst\\data"}) {
        foldertest::TopFolder top;
        jovtest::makeDirs(top.At("inst\\data"));
        SCOPED_TRACE(top.At(held));
        const std::string root = top.At("inst") + "\\";
        const std::string sddl = kFixed + "(A; OICI; FA;;;S-1-5-21-0-0-0-1000)";
        Deferred d;
        {
            foldertest::HeldOpen holder(top.At(held));
            ASSERT_TRUE(holder.held()) << GetLastError();
            d.run("Install", root, "S-1-5-21-0-0-0-1000");
        }
        EXPECT_TRUE(d.log.has("Velmor Setup Wizard    Setting Permission on " + root + " (0).\r\n")) << d.log.all();
        EXPECT_TRUE(d.log.has("Velmor Setup Wizard:  SetPermissions " + root + ".  SDDL:" + sddl + ".  Success.\r\n"))
            << d.log.all();
    }
}

TEST(FolderPermissions, WithoutAValidSidTheEntryIsLeftOut) {
    Deferred d;
    std::string root = d.fixture.root() + "\\";
    d.run("Install", root, "");
    EXPECT_TRUE(d.log.contains("no valid SID for the admin account ()")) << d.log.all();
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard:  SetPermissions " + root + ".  SDDL:" + kFixed + ".  Success.\r\n"))
        << d.log.all();
}

// The deferred pass on a root that must be refused: the refusal is logged
// with its error and no permission is set.
void ExpectRefused(const std::string& root, int error) {
    SCOPED_TRACE(root);
    Deferred d;
    d.run("Install", root, "S-1-5-18");
    std::string sddl = kFixed + "(A; OICI; FA;;;S-1-5-18)";
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard    Refusing to change permissions of " + root + " (" +
                          std::to_string(error) + ").\r\n"))
        << d.log.all();
    EXPECT_FALSE(d.log.contains("Setting Permission")) << d.log.all();
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard:  SetPermissions " + root + ".  SDDL:" + sddl + ".  Failed " +
                          std::to_string(error) + ".\r\n"))
        << d.log.all();
}

TEST(FolderPermissions, RootsThatAreRefused) {
    struct Case {
        std::string root;
        int error;
    } cases[] = {
        {"C:\\", 87},
        {"C:", 87},
        {"\\\\server\\share\\", 87},
        {"relative\\folder\\", 87},
        {"C:\\" + std::string(300, 'a') + "\\", 206},
    };
    for (const Case& c : cases) ExpectRefused(c.root, c.error);
}

// `parent` and the short name of its entry `name` (its name when it has
// none), read through a handle of `parent` opened with every sharing; empty
// when there is no such entry. GetShortPathName cannot serve here: under
// Wine its folder search opens the parent without FILE_SHARE_DELETE, so it
// fails with a sharing violation while any other process holds the parent
// with DELETE access, as the library's folder chains hold every level of a
// temporary folder below the profiles (the users folder too) in the tests
// that stage files there beside this one.
std::string ShortFormBelow(const std::string& parent, const std::string& name) {
    HANDLE folder = CreateFileW(jovtest::widen(parent).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return {};
    const std::wstring wanted = jovtest::widen(name);
    std::string found;
    alignas(LONGLONG) unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (found.empty() && GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring entryName(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (CompareStringOrdinal(entryName.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
                const std::wstring shortName(entry->ShortName, entry->ShortNameLength / sizeof(wchar_t));
                found = parent + "\\" + jovtest::narrow(shortName.empty() ? entryName : shortName);
                break;
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    CloseHandle(folder);
    return found;
}

// A folder directly in the users folder is a profile's root, whose list
// the action must not replace, by its name or its short name. (The system's
// own folders are refused by the same guard; the test does not point the
// action at them, as Wine would change their Unix modes.)
TEST(FolderPermissions, AProfileRootIsRefused) {
    char profile[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH), 0u);
    std::string users = profile;
    users.resize(users.rfind('\\'));
    const std::string name = "jovtest-perm-profile-" + std::to_string(GetCurrentProcessId()) + "-long";
    const std::string folder = users + "\\" + name;
    jovtest::makeDirs(folder);
    const std::string shortForm = ShortFormBelow(users, name);
    ASSERT_FALSE(shortForm.empty()) << "no " << folder;
    ASSERT_NE(shortForm, folder) << "a short name of its own";
    for (const std::string& root : {folder + "\\", shortForm + "\\"}) ExpectRefused(root, 87);
    jovtest::removeTree(folder);
}

// Roots that Windows reads as another folder than the parsed path shows:
// trailing dots and blanks are dropped ("X:\..." is the drive root), "X:name"
// is relative to the drive's current folder, the device namespace has roots
// of its own, and a link names its target. A drive letter of the test's own
// stands for the system drive.
TEST(FolderPermissions, RootsThatNameAnotherFolderAreRefused) {
    jovtest::FixtureRoot fixture("castop-perm-drive", false);
    foldertest::FixtureDrive drive(fixture.root());
    ASSERT_NE(drive.letter(), 0) << "no free drive letter";
    const std::string d(1, drive.letter());
    const std::string cases[] = {
        d + ":\\...",        d + ":\\...\\",      d + ":...",         d + ":\\.. \\",
        d + ":\\jov.\\",     d + ":\\jov \\",      d + ":jov\\",      " " + d + ":\\jov\\",
        "\\\\?\\" + d + ":\\jov\\", "\\\\.\\" + d + ":\\jov\\",
    };
    for (const std::string& root : cases) ExpectRefused(root, 87);

    jovtest::makeDirs(fixture.root() + "\\target");
    const std::string link = jovtest::unixPath(fixture.root()) + "/linked";
    ASSERT_EQ(jovtest::runUnix({"/bin/ln", "-s", jovtest::unixPath(fixture.root() + "\\target"), link}), 0u);
    ExpectRefused(fixture.root() + "\\linked\\", 87);
    jovtest::runUnix({"/bin/rm", "-f", link});
}

// A link above the root: A leads to another folder, whose T would get the
// list while the log named A\T. Refused as a link, whichever level above
// the root it is; nothing is set.
TEST(FolderPermissions, ALinkAboveTheRootIsRefused) {
    jovtest::FixtureRoot fixture("castop-perm-above", false);
    jovtest::makeDirs(fixture.path("pub\\T\\U"));
    ASSERT_TRUE(foldertest::UnixLink(fixture.path("A"), fixture.path("pub")));
    ASSERT_TRUE(foldertest::UnixLink(fixture.path("pub\\B"), fixture.path("pub\\T")));
    for (const char* root : {"A\\T\\", "A\\T\\U\\", "pub\\B\\U\\"}) ExpectRefused(fixture.path(root), 87);
    foldertest::RemoveUnixLink(fixture.path("pub\\B"));
    foldertest::RemoveUnixLink(fixture.path("A"));
}

// The security calls get the text that was checked: the path rebuilt from
// its parsed form.
TEST(FolderPermissions, TheCheckedTextIsTheOneChanged) {
    Deferred d;
    const std::string root = d.fixture.root() + "\\";
    jovtest::makeDirs(root + "sub");
    const std::string given = root + "sub\\..\\.\\";
    d.run("Install", given, "S-1-5-18");
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard    Changing permissions for TargetPath " + given + ".\r\n"))
        << d.log.all();
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard    Setting Permission on " + root + " (0).\r\n")) << d.log.all();
}

TEST(FolderPermissions, BlankRootAndRemoval) {
    Deferred blank;
    blank.run("Install", "", "S-1-5-18");
    EXPECT_EQ(ActionLines(blank.log),
              (std::vector<std::string>{
                  "Velmor Setup Wizard:  JOVServer_ChangeJovServerFolderPermissions Action=Install.\r\n",
                  "Velmor Setup Wizard:  SetPermissions  (blank).  SDDL:.  Failed 87.\r\n"}))
        << blank.log.all();

    Deferred removal;
    removal.run("Remove", removal.fixture.root() + "\\", "S-1-5-18");
    EXPECT_EQ(ActionLines(removal.log),
              (std::vector<std::string>{
                  "Velmor Setup Wizard:  JOVServer_ChangeJovServerFolderPermissions Action=Remove.\r\n"}))
        << removal.log.all();

    Deferred other;
    other.run("install", other.fixture.root() + "\\", "S-1-5-18");
    EXPECT_TRUE(ActionLines(other.log).empty()) << other.log.all();
}

TEST(FolderPermissions, TextThatIsNoDescriptor) {
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    msitest::LogCapture log;
    jovtest::FixtureRoot fixture("castop-perm", false);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(X;;;)", 1, &sd, nullptr));
    std::string error = std::to_string(GetLastError());
    EXPECT_EQ(std::to_string(ResetFolderPermissionToThisSDDL(h, fixture.root(), "D:P(X;;;)", 2)), error);
    EXPECT_TRUE(log.has("Velmor Setup Wizard  ERROR: Cannot convert D:P(X;;;) to SecurityDescriptor. Error " + error +
                        ".\r\n"))
        << log.all();
    EXPECT_FALSE(log.contains("Setting Permission")) << log.all();
    EXPECT_TRUE(log.has("Velmor Setup Wizard: ResetFolderPermissionToThisSDDL completed.  (" + error + ")\r\n"))
        << log.all();
}

TEST(FolderPermissions, ImmediatePassHandsTheValuesOver) {
    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    pkg.property("QBN_BROWSE_HOME_ROOT_64", "C:\\JOV Server\\");
    pkg.property("UI_JOVADMINSID", "S-1-5-21-0-0-0-1000");
    MSIHANDLE h = pkg.open();
    msitest::Library dll;
    EXPECT_EQ(dll.call("ChangeJovServerFolderPermissions", h), 0u);
    EXPECT_EQ(pkg.get("JOVServer_ChangeJovServerFolderPermissions"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"QBN_BROWSE_HOME_ROOT_64=C:\\JOV Server\\\"  "
              "\"UI_JOVADMINSID=S-1-5-21-0-0-0-1000\"  Action=Install ");
}

} // namespace
