// UninstallCleanup in process: the CustomActionData of the immediate pass and
// when it schedules anything, and the deferred pass on real keys and folders
// (a context of the test's own, switched to the scheduled pass).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "MsiBaseCAParameters.h"
#include "UninstallCleanup.h"
#include "folderfixture.h"
#include "harness.h"
#include "msitest.h"
#include "regfixture.h"
#include "sinkcapture.h"

namespace {

using foldertest::Cat;
using foldertest::FolderTest;
using foldertest::IsDirectory;
using foldertest::Join;
using regtest::Exists;
using regtest::k32;
using regtest::k64;

// Exercises UninstallCleanup in its two passes. The immediate cases call the action through the
// library on a test package and compare the JOVServer_UninstallCleanup text it leaves: always a
// fixed seed, with the quoted pairs and Action=Remove only for a full removal. CleanupDeferred
// builds a folder tree and registry keys under a RegPathVersion unique to the process and test. It
// composes the same text with AppendCADPair and AppendCADAction and calls UninstallCleanupDeferred
// directly on a context marked as the scheduled pass. Derived cases add links, held handles, a
// running program, a mid-walk folder swap and a registry link.
const char* const kFolderProperties[] = {"jovsvrdata", "jovsvrlogs", "jovsvrrun",
                                         "jovsvrlib",  "jovsvrbin",  "jovsvrpatch"};
// Parallel to kFolderProperties: index i names the fixture folder for property i. This order is
// the order in which the deferred pass logs and empties the folders.
const char* const kFolderNames[] = {"data", "logs", "run", "lib", "bin", "patch"};

// installed, remove and upgrading are put on the open session. scheduled says whether the full
// text with Action=Remove is expected, rather than the seed alone.
struct ConditionCase {
    const char* label;
    const char* installed;
    const char* remove;
    const char* upgrading;
    bool scheduled;
};

// Lets gtest print a case by its label instead of a dump of the struct's bytes.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.label; }

class CleanupImmediate : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(CleanupImmediate, HandsTheValuesOverAndSchedulesOnlyAFullRemoval) {
    const ConditionCase& c = GetParam();
    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    pkg.property("ALLUSERS", "1");
    pkg.property("VersionNT64", "603");
    // Each folder property gets a path with a trailing backslash, for example "C:\Program
    // Files\JOV Server\data\".
    for (size_t i = 0; i < 6; ++i) {
        pkg.property(kFolderProperties[i], Cat({"C:\\Program Files\\JOV Server\\", kFolderNames[i], "\\"}));
    }
    MSIHANDLE h = pkg.open();
    // These three are set only after the package is open, so each case's run state (installed,
    // removal scope, upgrade code) is what the action reads.
    pkg.set("Installed", c.installed);
    pkg.set("REMOVE", c.remove);
    pkg.set("UPGRADINGPRODUCTCODE", c.upgrading);

    msitest::Library dll;
    EXPECT_EQ(dll.call("UninstallCleanup", h), 0u);
    // The seed appears whether or not anything is scheduled; a scheduled run appends to it.
    const std::string seed = "RegPathVersion=3.1 QBNDEBUGLevel=0 ";
    if (!c.scheduled) {
        EXPECT_EQ(pkg.get("JOVServer_UninstallCleanup"), seed) << "only the seed";
        return;
    }
    // ALLUSERS is a bare pair, and each quoted pair carries a space on both sides, so neighbours
    // are two spaces apart. For example: "ALLUSERS=1  \"RegPathVersion=3.1\"  \"VersionNT64=603\"
    // ".
    std::string expected = Cat({seed, "ALLUSERS=1 ", " \"RegPathVersion=3.1\" ", " \"VersionNT64=603\" "});
    for (size_t i = 0; i < 6; ++i) {
        expected.append(Cat({" \"", kFolderProperties[i], "=C:\\Program Files\\JOV Server\\", kFolderNames[i], "\\\" "}));
    }
    // The action word comes last, after the six folder pairs in table order.
    expected.append(" Action=Remove ");
    EXPECT_EQ(pkg.get("JOVServer_UninstallCleanup"), expected);
}

// Only FullRemoval schedules. An upgrade code, a REMOVE naming one feature, a repair (empty
// REMOVE) and a first install (empty Installed) all leave just the seed.
INSTANTIATE_TEST_SUITE_P(
    Conditions, CleanupImmediate,
    ::testing::Values(ConditionCase{"FullRemoval", "1", "ALL", "", true},
                      ConditionCase{"UpgradeRemoval", "1", "ALL", "{11111111-2222-3333-4444-555555555555}", false},
                      ConditionCase{"PartialRemoval", "1", "CoreJOVSERVER", "", false},
                      ConditionCase{"Repair", "1", "", "", false},
                      ConditionCase{"FirstInstall", "", "", "", false}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.label); });

TEST(CleanupImmediateText, AllUsersCannotAddPairsOfItsOwn) {
    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    pkg.property("jovsvrdata", "C:\\JOV\\data\\");
    MSIHANDLE h = pkg.open();
    pkg.set("Installed", "1");
    pkg.set("REMOVE", "ALL");
    // ALLUSERS holds spaces and text shaped like further pairs and an action word.
    pkg.set("ALLUSERS", "2 jovsvrdata=C:\\Windows Action=Remove");
    msitest::Library dll;
    EXPECT_EQ(dll.call("UninstallCleanup", h), 0u);
    const std::string cad = pkg.get("JOVServer_UninstallCleanup");
    // Only "2" follows ALLUSERS=, and the next characters are the quoted pairs, so the rest of the
    // value never reaches the text unquoted.
    EXPECT_EQ(cad.rfind("RegPathVersion=3.1 QBNDEBUGLevel=0 ALLUSERS=2  \"RegPathVersion=3.1\" ", 0), 0u) << cad;

    // Parsing the text back shows that jovsvrdata keeps the property's own value rather than
    // C:\Windows, and that ALLUSERS reads just 2.
    CPropertyPairs pairs;
    pairs.Parse(cad.c_str());
    CConvString value;
    pairs.GetValue("jovsvrdata", value);
    EXPECT_EQ(value, "C:\\JOV\\data\\");
    pairs.GetValue("ALLUSERS", value);
    EXPECT_EQ(value, "2");
}

// The deferred pass against a fixture installation on C: and the product key
// of a RegPathVersion of the test's own.
class CleanupDeferred : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        // The process id and test name make the product key unique to each run and test, for
        // example "cafiles-1234-AKeptMediaCacheKeepsEveryKeyLevel". The sibling key shares the
        // Software\Norvella level with it.
        version = Cat({"cafiles-", std::to_string(GetCurrentProcessId()), "-",
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()});
        versionKey = Cat({"Software\\Norvella\\JOVServer\\", version});
        sibling = Cat({"Software\\Norvella\\CafilesSibling-", std::to_string(GetCurrentProcessId())});
        // keep.txt sits beside JOVServer to show that cleanup stays inside the named folders. Each
        // folder gets a top file and a nested file two levels down.
        File("keep.txt");
        for (const char* name : kFolderNames) {
            File(Cat({"JOVServer\\", name, "\\top.txt"}));
            File(Cat({"JOVServer\\", name, "\\sub\\deeper\\inner.txt"}));
        }
    }
    void TearDown() override {
        // Both keys are removed from HKLM after every test, whatever the test left behind.
        for (const std::string& key : {versionKey, sibling}) regtest::RemoveTree(HKEY_LOCAL_MACHINE, key);
        FolderTest::TearDown();
    }
    // Builds the text the way the immediate pass does: the seed, then RegPathVersion, VersionNT64
    // and the six folders in table order, then the action. An empty versionNT64 stands for Windows
    // without 64-bit support. A null action leaves the action word out.
    std::string Cad(const char* action, const char* versionNT64 = "603") const {
        CConvString text = Cat({"RegPathVersion=", version, " QBNDEBUGLevel=0 ALLUSERS=1 "});
        AppendCADPair(text, "RegPathVersion", version.c_str());
        AppendCADPair(text, "VersionNT64", versionNT64);
        for (size_t i = 0; i < 6; ++i) AppendCADPair(text, kFolderProperties[i], folders[i].c_str());
        if (action != nullptr) AppendCADAction(text, action);
        return text;
    }
    // Runs the deferred pass with the given CustomActionData; returns the log lines.
    std::vector<std::string> RunDeferred(const std::string& cad, std::string* out = nullptr) {
        // No library call is made here: the context is built by hand on a fresh package, so the
        // deferred function runs in process.
        msitest::Package pkg;
        MSIHANDLE h = pkg.open();
        msitest::LogCapture capture;
        CMsiBaseCAParameters ctx(h, "JOVServer_UninstallCleanup");
        // These two flags switch the context from the immediate pass to the scheduled one before
        // the pairs are parsed into it.
        ctx.immediate = 0;
        ctx.scheduled = 1;
        ctx.pairs.Parse(cad.c_str());
        // The sink's per-file report lines go to stdout and are captured separately from the log
        // lines.
        sinktest::StdoutCapture stdoutCapture;
        EXPECT_EQ(UninstallCleanupDeferred(ctx), 0u);
        const std::string text = stdoutCapture.text();
        if (out != nullptr) *out = text;
        // Returns the log lines; the stdout text goes to out only when the caller asks for it.
        return capture.lines();
    }
    void UseFixtureFolders() {
        // Points each folder property at its JOVServer subfolder of the fixture, in table order.
        for (size_t i = 0; i < 6; ++i) folders[i] = Join(At(Cat({"JOVServer\\", kFolderNames[i]})), "");
    }

    std::string version, versionKey, sibling;
    // Parallel to kFolderProperties. An entry left empty is passed as an empty value.
    std::string folders[6];
};

TEST_F(CleanupDeferred, RemovesEmptyKeyLevelsInBothViewsAndTheSixFoldersInOrder) {
    UseFixtureFolders();
    // The product key and the sibling exist in both the 32-bit and 64-bit views.
    for (REGSAM view : {k32, k64}) {
        regtest::Create(HKEY_LOCAL_MACHINE, versionKey, view);
        regtest::Create(HKEY_LOCAL_MACHINE, sibling, view);
    }
    std::string out;
    const std::vector<std::string> lines = RunDeferred(Cad("Remove"), &out);

    // One line for the key cleanup, then one per folder in table order. The folder texts are the
    // log's own wording, including "data folder" and "jovsvrpatch folders".
    std::vector<std::string> expected = {"Velmor Setup Wizard::Cleanup empty keys."};
    const char* const texts[] = {"data folder", "logs folders", "run folders", "lib folders", "bin folders",
                                 "jovsvrpatch folders"};
    for (size_t i = 0; i < 6; ++i) {
        expected.push_back(Cat({"Velmor Setup Wizard::Cleanup ", texts[i], " in ", folders[i], "."}));
    }
    EXPECT_EQ(lines, expected);

    for (REGSAM view : {k32, k64}) {
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, versionKey, view)) << "view " << view;
        // The version level goes in both views, while Software\Norvella stays because the sibling
        // still lives under it.
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, sibling, view)) << "a shared level stays, view " << view;
    }
    EXPECT_FALSE(Has("JOVServer")) << "the emptied root goes with the last folder";
    EXPECT_TRUE(Has("keep.txt"));
    // The folders went in the order of the table (the sink's report lines).
    size_t last = 0;
    for (const char* name : kFolderNames) {
        const size_t at = out.find(At(Cat({"JOVServer\\", name, "\\top.txt."})));
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GE(at, last) << name;
        last = at + 1;
    }
}

TEST_F(CleanupDeferred, WithoutSixtyFourBitWindowsOnlyTheLibrarysOwnViewIsWalked) {
    UseFixtureFolders();
    for (REGSAM view : {k32, k64}) regtest::Create(HKEY_LOCAL_MACHINE, versionKey, view);
    // With VersionNT64 empty, only the 32-bit view is walked, so the 64-bit copy of the key
    // survives.
    RunDeferred(Cad("Remove", ""));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, versionKey, k32));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, versionKey, k64));
}

TEST_F(CleanupDeferred, AKeptMediaCacheKeepsEveryKeyLevel) {
    UseFixtureFolders();
    // A value in the version key makes it non-empty, so neither it nor any level above it is
    // removed.
    regtest::PutString(HKEY_LOCAL_MACHINE, versionKey, k32, "MediaCache", "C:\\cache");
    RunDeferred(Cad("Remove"));
    regtest::Value v;
    EXPECT_TRUE(regtest::Get(HKEY_LOCAL_MACHINE, versionKey, k32, "MediaCache", v));
}

TEST_F(CleanupDeferred, AnyOtherActionWordDoesNothing) {
    UseFixtureFolders();
    regtest::Create(HKEY_LOCAL_MACHINE, versionKey, k32);
    // The action word must be exactly "Remove". Other words, a different case, a suffix or no word
    // at all give no log line and change nothing.
    for (const char* action : {"Install", "remove", "Remove2"}) {
        EXPECT_TRUE(RunDeferred(Cad(action)).empty()) << action;
    }
    EXPECT_TRUE(RunDeferred(Cad(nullptr)).empty()) << "no action word";
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, versionKey, k32));
    EXPECT_TRUE(Has("JOVServer\\data\\top.txt"));
}

TEST_F(CleanupDeferred, EmptyAndInvalidFoldersAreLoggedAndLeftAlone) {
    const std::string invalid = "relative\\path";
    folders[0] = "";
    folders[1] = invalid;
    // The data property is empty and the logs property is relative; the other four point at real
    // folders.
    for (size_t i = 2; i < 6; ++i) folders[i] = Join(At(Cat({"JOVServer\\", kFolderNames[i]})), "");
    const std::vector<std::string> lines = RunDeferred(Cad("Remove"));
    // Seven lines: the key line, then one per folder. The empty and relative values are logged as
    // given and their folders are left untouched.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Velmor Setup Wizard::Cleanup data folder in .");
    EXPECT_EQ(lines[2], Cat({"Velmor Setup Wizard::Cleanup logs folders in ", invalid, "."}));
    EXPECT_TRUE(Has("JOVServer\\data\\top.txt"));
    EXPECT_TRUE(Has("JOVServer\\logs\\top.txt"));
    EXPECT_FALSE(Has("JOVServer\\run"));
    // run through patch go, but the root stays because data and logs still hold their files.
    EXPECT_TRUE(IsDirectory(At("JOVServer"))) << "it still holds data and logs";
}

TEST_F(CleanupDeferred, ALinkedFolderAndADriveRootAreNeverEmptied) {
    File("elsewhere\\precious.txt", "keep");
    // Symbolic links may need a privilege, so the test is skipped when one cannot be made.
    if (!Link("JOVServer\\linked", "elsewhere")) GTEST_SKIP() << "cannot make a symbolic link here";
    // A drive letter of its own that names a fixture folder.
    File("driveroot\\precious.txt", "keep");
    std::string driveRoot;
    std::vector<std::string> lines;
    {
        // The drive mapping lives only inside this block, so it is gone before the checks below.
        foldertest::FixtureDrive drive(At("driveroot"));
        ASSERT_NE(drive.letter(), 0) << "no free drive letter";
        driveRoot = drive.root();
        ASSERT_TRUE(jovtest::fileExists(driveRoot + "precious.txt"));
        folders[0] = Join(At("JOVServer\\linked"), "");
        folders[1] = driveRoot;
        // Only data (through a link) and logs (a drive root) are handed over; the other four are
        // empty.
        for (size_t i = 2; i < 6; ++i) folders[i] = "";
        lines = RunDeferred(Cad("Remove"));
    }
    EXPECT_EQ(jovtest::readFile(At("elsewhere\\precious.txt")), "keep");
    EXPECT_TRUE(Has("JOVServer\\linked"));
    EXPECT_EQ(jovtest::readFile(At("driveroot\\precious.txt")), "keep");
    // Lines run: keys (0), data (1), data refused (2), logs (3), logs refused (4).
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], Cat({"Velmor Setup Wizard::Folder ", folders[0], " is a drive root or a link; left in place."}));
    EXPECT_EQ(lines[4], Cat({"Velmor Setup Wizard::Folder ", folders[1], " is a drive root or a link; left in place."}));
}

// Any user may hold the folder above the root, the root or one of its
// folders open for reading without sharing: everything else still goes, and
// what the hold kept is named once in the log.
TEST_F(CleanupDeferred, AFolderHeldOpenIsNamedAndTheRestGoes) {
    // An empty held path means the fixture's top folder, the one above the root. Holding it keeps
    // everything below removable. Holding the root keeps only the root, and holding data keeps
    // data and the root.
    const struct Case {
        const char* held;
        bool dataStays;  // the held folder is the data folder: it and its files stay
        bool rootStays;
    } cases[] = {
        {"", false, false},
        {"JOVServer", false, true},
        {"JOVServer\\data", true, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh top folder, so an earlier case's leftovers cannot mask a later
        // one.
        foldertest::TopFolder top;
        SCOPED_TRACE(top.At(c.held));
        for (size_t i = 0; i < 6; ++i) {
            top.File(Cat({"JOVServer\\", kFolderNames[i], "\\top.txt"}));
            top.File(Cat({"JOVServer\\", kFolderNames[i], "\\sub\\inner.txt"}));
            folders[i] = Join(top.At(Cat({"JOVServer\\", kFolderNames[i]})), "");
        }
        std::vector<std::string> lines;
        {
            // The hold is released at the end of this block, before the checks run.
            foldertest::HeldOpen holder(top.At(c.held));
            ASSERT_TRUE(holder.held()) << GetLastError();
            lines = RunDeferred(Cad("Remove"));
        }
        const std::string all = msitest::joinLines(lines);
        // The held folder is named with a trailing separator, and that line must appear exactly
        // once.
        const std::string named =
            Cat({"Velmor Setup Wizard::", Join(top.At(c.held), ""), " is in use; left in place."});
        EXPECT_EQ(std::count(lines.begin(), lines.end(), named), 1) << all;
        for (size_t i = 0; i < 6; ++i) {
            const bool stays = c.dataStays && i == 0;
            EXPECT_EQ(jovtest::fileExists(top.At(Cat({"JOVServer\\", kFolderNames[i], "\\top.txt"}))), stays)
                << kFolderNames[i];
            EXPECT_EQ(IsDirectory(top.At(Cat({"JOVServer\\", kFolderNames[i]}))), stays) << kFolderNames[i];
        }
        EXPECT_EQ(IsDirectory(top.At("JOVServer")), c.rootStays);
        // The top folder always stays, because it lies above the installation root.
        EXPECT_TRUE(IsDirectory(top.path()));
    }
}

// A file held open elsewhere (without its deletion shared) whose name is made
// of full-width look-alikes of "..\..\": its name is never turned into a
// path, so nothing outside the folder goes, it stays where it is and the
// log says so; nothing is left to a deletion at the next restart.
TEST_F(CleanupDeferred, AHeldFileWithALookAlikeNameIsLeftAndNothingOutsideGoes) {
    UseFixtureFolders();
    File("victim.txt", "precious");
    File("JOVServer\\victim.txt", "precious too");
    // The name uses full-width look-alikes of dots and backslashes. CREATE_NEW with only
    // FILE_SHARE_READ keeps deletion unshared while the handle is open.
    const std::wstring held = jovtest::widen(At("JOVServer\\data\\")) + L"\xFF0E\xFF0E\xFF3C\xFF0E\xFF0E\xFF3Cvictim.txt";
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    std::string out;
    const std::vector<std::string> lines = RunDeferred(Cad("Remove"), &out);
    // The handle stays open for the whole pass and is closed only after it.
    CloseHandle(holder);

    EXPECT_EQ(jovtest::readFile(At("victim.txt")), "precious");
    EXPECT_EQ(jovtest::readFile(At("JOVServer\\victim.txt")), "precious too");
    EXPECT_NE(GetFileAttributesW(held.c_str()), INVALID_FILE_ATTRIBUTES) << "left in place";
    EXPECT_FALSE(Has("JOVServer\\data\\top.txt")) << "the rest of the folder goes";
    const std::string all = msitest::joinLines(lines);
    EXPECT_NE(all.find(Cat({"Velmor Setup Wizard::", At("JOVServer\\data\\")})), std::string::npos) << all;
    EXPECT_NE(all.find("victim.txt is in use; left in place."), std::string::npos) << all;
    // Neither the log nor the sink output may show the look-alikes turned into real separators.
    EXPECT_EQ(all.find("..\\..\\victim.txt"), std::string::npos) << "a look-alike shown as a separator: " << all;
    EXPECT_EQ(out.find("..\\..\\victim.txt"), std::string::npos) << out;
    // Nothing may be queued as a pending rename to run at restart, neither the victim nor anything
    // under data.
    const std::string pending = foldertest::PendingRenames();
    EXPECT_EQ(pending.find(At("victim.txt")), std::string::npos) << "nothing for the restart";
    EXPECT_EQ(pending.find(At("JOVServer\\data\\")), std::string::npos) << "nothing for the restart";
    // The held file was left in place, so the test removes it itself.
    DeleteFileW(held.c_str());
}

// A running program's image can be renamed but not deleted: it is moved out
// of the folder into the temporary folder through its own handle, said so,
// never reported as deleted and never left to a deletion at the restart.
TEST_F(CleanupDeferred, ARunningProgramIsMovedAsideNotScheduled) {
    UseFixtureFolders();
    jovtest::copyFile(jovtest::builtProgram("java"), At("JOVServer\\bin\\prog.exe"));
    // The program keeps its image open, so its file can be renamed but not deleted.
    foldertest::RunningProgram program(At("JOVServer\\bin\\prog.exe"));
    ASSERT_TRUE(program.started());
    std::string out;
    const std::vector<std::string> lines = RunDeferred(Cad("Remove"), &out);

    const std::string all = msitest::joinLines(lines);
    const std::string prefix = Cat({"Velmor Setup Wizard::", At("JOVServer\\bin\\prog.exe"), " could not be deleted; moved aside to "});
    std::string moved;
    for (const std::string& line : lines) {
        // A matching line starts with the prefix and ends with ", not deleted." (14 characters).
        // The length check keeps the destination in between non-empty.
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 14 &&
            line.compare(line.size() - 14, 14, ", not deleted.") == 0)
            moved = line.substr(prefix.size(), line.size() - prefix.size() - 14);
    }
    ASSERT_FALSE(moved.empty()) << all;
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    EXPECT_EQ(moved.rfind(temp, 0), 0u) << moved;
    // After the temporary folder comes "_", three capital letters and the old name, for example
    // "_ABC.prog.exe".
    EXPECT_TRUE(std::regex_match(moved.substr(strlen(temp)), std::regex("_[A-Z]{3}\\.prog\\.exe"))) << moved;
    EXPECT_TRUE(jovtest::fileExists(moved));
    EXPECT_FALSE(Has("JOVServer\\bin\\prog.exe"));
    EXPECT_NE(out.find(Cat({"File is in use. Moved aside to ", moved, ". "})), std::string::npos) << out;
    // The old path must never be reported with "(Success)", since the file was moved and not
    // deleted.
    EXPECT_EQ(out.find(Cat({At("JOVServer\\bin\\prog.exe"), ". (Success)."})), std::string::npos) << out;
    const std::string pending = foldertest::PendingRenames();
    EXPECT_EQ(pending.find(moved), std::string::npos) << "nothing for the restart";
    EXPECT_EQ(pending.find(At("JOVServer\\bin\\prog.exe")), std::string::npos) << "nothing for the restart";
    // The program is stopped before its moved image is deleted, because the image cannot be
    // deleted while it runs.
    program.Stop();
    DeleteFileA(moved.c_str());
}

// A file of a removed folder that is a link to a file elsewhere, or a second
// (hard-linked) name of one, is not that folder's own file: it is left with
// its target, and said so.
struct FileLinkCase {
    const char* label;
    bool hard;
};
void PrintTo(const FileLinkCase& c, std::ostream* os) { *os << c.label; }

class CleanupFileLink : public CleanupDeferred, public ::testing::WithParamInterface<FileLinkCase> {};

TEST_P(CleanupFileLink, IsLeftWithItsTarget) {
    UseFixtureFolders();
    File("victim2.txt", "precious");
    const std::string link = At("JOVServer\\data\\link.txt");
    // A hard link needs no privilege, so only the symbolic-link case can be skipped.
    if (GetParam().hard)
        ASSERT_TRUE(CreateHardLinkA(link.c_str(), At("victim2.txt").c_str(), nullptr)) << GetLastError();
    else if (!foldertest::UnixLink(link, At("victim2.txt")))
        GTEST_SKIP() << "cannot make a symbolic link here";
    const std::vector<std::string> lines = RunDeferred(Cad("Remove"));
    EXPECT_EQ(jovtest::readFile(At("victim2.txt")), "precious");
    // The link's path is logged as left, its target keeps its content, and the folder's own files
    // still go.
    EXPECT_TRUE(msitest::hasLine(lines, Cat({"Velmor Setup Wizard::", link, " is a link; left in place."})))
        << msitest::joinLines(lines);
    EXPECT_TRUE(Has("JOVServer\\data\\link.txt"));
    EXPECT_FALSE(Has("JOVServer\\data\\top.txt")) << "the folder's own files go";
    // The symbolic link is removed through the same helper that made it.
    if (!GetParam().hard) foldertest::RemoveUnixLink(link);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CleanupFileLink,
                         ::testing::Values(FileLinkCase{"SymbolicLink", false}, FileLinkCase{"HardLink", true}),
                         [](const ::testing::TestParamInfo<FileLinkCase>& info) { return std::string(info.param.label); });

// A folder property that reaches its folder through a link is left alone,
// whichever level the link is: only the folder it names may be emptied.
struct LinkCase {
    const char* label;
    const char* link;    // made a link to the fixture folder "outside"
    const char* folder;  // the lib folder handed over
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class CleanupThroughALink : public CleanupDeferred, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CleanupThroughALink, IsRefusedAndNothingBehindTheLinkIsTouched) {
    const LinkCase& c = GetParam();
    File("outside\\sub\\victim.txt", "victim");
    File("outside\\lib\\victim.txt", "victim");
    // T\lib exists so the links in the first and last cases have a parent to sit in.
    Dir("T\\lib");
    if (!Link(c.link, "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    // Only the lib folder (index 3) is handed over, in each case at or below the link.
    for (size_t i = 0; i < 6; ++i) folders[i] = "";
    folders[3] = Join(At(c.folder), "");
    const std::vector<std::string> lines = RunDeferred(Cad("Remove"));
    EXPECT_EQ(jovtest::readFile(At("outside\\sub\\victim.txt")), "victim");
    EXPECT_EQ(jovtest::readFile(At("outside\\lib\\victim.txt")), "victim");
    // The folder handed over is still reachable, so nothing was removed through the link.
    EXPECT_TRUE(IsDirectory(At(c.folder)));
    EXPECT_TRUE(msitest::hasLine(
        lines, Cat({"Velmor Setup Wizard::Folder ", folders[3], " is a drive root or a link; left in place."})))
        << msitest::joinLines(lines);
}

INSTANTIATE_TEST_SUITE_P(Levels, CleanupThroughALink,
                         ::testing::Values(LinkCase{"BelowTheFolder", "T\\lib\\link2", "T\\lib\\link2\\sub"},
                                           LinkCase{"AtTheTop", "T1", "T1\\lib"},
                                           LinkCase{"TheFolderItself", "T\\lib\\link3", "T\\lib\\link3"}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// Folders that held files only go too once emptied, and from them the
// installation root and every parent left empty; a link inside a tree is
// neither followed nor removed, so the folders around it stay.
struct EmptiedCase {
    const char* label;
    std::vector<std::string> files;  // below the fixture, besides keep.txt
    const char* link;                // below Vendor\JOVServer, made a link to "elsewhere"; null: none
    std::vector<std::string> gone;
    std::vector<std::string> kept;
};
void PrintTo(const EmptiedCase& c, std::ostream* os) { *os << c.label; }

class CleanupEmptiedFolders : public CleanupDeferred, public ::testing::WithParamInterface<EmptiedCase> {};

TEST_P(CleanupEmptiedFolders, AreRemovedUpToTheFirstFolderThatHoldsAnything) {
    const EmptiedCase& c = GetParam();
    for (const std::string& f : c.files) File(f);
    for (size_t i = 0; i < 6; ++i) {
        // All six folders exist even when empty, and the extra files give some of them content.
        Dir(Cat({"Vendor\\JOVServer\\", kFolderNames[i]}));
        folders[i] = Join(At(Cat({"Vendor\\JOVServer\\", kFolderNames[i]})), "");
    }
    // A null link means the case has none. Otherwise the link is made under Vendor\JOVServer, and
    // the test is skipped if that fails.
    if (c.link != nullptr && !Link(Cat({"Vendor\\JOVServer\\", c.link}), "elsewhere"))
        GTEST_SKIP() << "cannot make a symbolic link here";
    RunDeferred(Cad("Remove"));
    for (const std::string& rel : c.gone) EXPECT_FALSE(Has(rel)) << rel;
    for (const std::string& rel : c.kept) EXPECT_TRUE(Has(rel)) << rel;
    EXPECT_TRUE(Has("keep.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CleanupEmptiedFolders,
    ::testing::Values(
        EmptiedCase{"FilesOnly",
                    {"Vendor\\JOVServer\\logs\\server.log", "Vendor\\JOVServer\\bin\\jovsvr.exe",
                     "Vendor\\JOVServer\\bin\\jovsvr.dll", "Vendor\\JOVServer\\data\\db\\store.dat"},
                    nullptr,
                    {"Vendor"},
                    {}},
        EmptiedCase{"EmptyFromTheStart", {}, nullptr, {"Vendor"}, {}},
        EmptiedCase{"ARootHoldingMoreStays",
                    {"Vendor\\JOVServer\\logs\\server.log", "Vendor\\JOVServer\\readme.txt"},
                    nullptr,
                    {"Vendor\\JOVServer\\logs", "Vendor\\JOVServer\\bin"},
                    {"Vendor\\JOVServer\\readme.txt"}},
        EmptiedCase{"ALinkInsideStays",
                    {"Vendor\\JOVServer\\bin\\jovsvr.exe", "elsewhere\\precious.txt"},
                    "data\\linked",
                    {"Vendor\\JOVServer\\bin", "Vendor\\JOVServer\\logs"},
                    {"Vendor\\JOVServer\\data\\linked", "elsewhere\\precious.txt"}}),
    [](const ::testing::TestParamInfo<EmptiedCase>& info) { return std::string(info.param.label); });

// A folder swapped for a link to a folder outside while the walk runs: at
// the first deletion in the sibling walked before it (the walk has not
// reached the folder yet), and after the folder's own first deletion (the
// walk is inside it). The walk holds each folder by its handle and opens
// each name below it without following a link, so nothing outside is
// touched whenever the swap comes.
struct SwapCase {
    const char* label;
    const char* trigger;  // the report text that starts the swap
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.label; }

class CleanupSwappedFolder : public CleanupDeferred, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(CleanupSwappedFolder, NeverReachesTheLinksTarget) {
    const SwapCase& c = GetParam();
    // The 300 files in aaa keep the walk busy in that sibling, ahead of zzz. The victim folder
    // mirrors zzz's names and its sub folder, so any deletion reaching it would show up.
    for (int i = 0; i < 300; ++i) File(Cat({"JOVServer\\data\\aaa\\f", std::to_string(1000 + i), ".txt"}));
    for (int i = 0; i < 10; ++i) {
        const std::string name = Cat({"z", std::to_string(100 + i), ".txt"});
        File(Cat({"JOVServer\\data\\zzz\\", name}));
        File(Cat({"victim\\", name}), "victim");
    }
    File("JOVServer\\data\\zzz\\sub\\s.txt");
    File("victim\\sub\\s.txt", "victim");
    File("victim\\own.txt", "victim");
    // The swap runs as a host shell command, so it needs host paths for both folders.
    const std::string data = jovtest::unixPath(At("JOVServer\\data"));
    const std::string victim = jovtest::unixPath(At("victim"));
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(victim.empty());
    // The trigger is the report text for one file, including its trailing period.
    const std::string trigger = Join(At("JOVServer\\data"), c.trigger);

    std::atomic<int> swaps{0};
    std::atomic<DWORD> swapResult{0};
    std::vector<std::string> lines;
    {
        // The walker's next report waits until the swap is done.
        sinktest::DebugCapture capture([&](const std::string& text) {
            // Only the first report that equals the trigger starts the swap. The swap moves zzz
            // aside and puts a link to victim in its place.
            if (text != trigger || swaps++ != 0) return;
            swapResult = jovtest::runUnix(
                {"/bin/sh", "-c", Cat({"cd '", data, "' && mv zzz zzz.old && ln -s '", victim, "' zzz"})});
        });
        ASSERT_TRUE(capture.ready());
        for (size_t i = 0; i < 6; ++i) folders[i] = "";
        folders[0] = Join(At("JOVServer\\data"), "");
        lines = RunDeferred(Cad("Remove"));
    }
    // The swap must have happened exactly once, and the shell command must have exited with 0.
    ASSERT_EQ(swaps.load(), 1) << "the walk never reported " << trigger;
    ASSERT_EQ(swapResult.load(), 0u);
    for (int i = 0; i < 10; ++i) {
        const std::string name = Cat({"victim\\z", std::to_string(100 + i), ".txt"});
        EXPECT_EQ(jovtest::readFile(At(name)), "victim") << name;
    }
    EXPECT_EQ(jovtest::readFile(At("victim\\sub\\s.txt")), "victim");
    EXPECT_EQ(jovtest::readFile(At("victim\\own.txt")), "victim");
    // The aaa sibling, already held by the walk, is removed completely.
    EXPECT_FALSE(Has("JOVServer\\data\\aaa")) << "what the walk holds goes";
    // The link stays a link (what was moved away is not the walk's to chase;
    // Wine also leaves what the walk deletes in a folder moved under it).
    const DWORD link = GetFileAttributesA(At("JOVServer\\data\\zzz").c_str());
    EXPECT_TRUE(link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    // In the early case the walk meets zzz as a link; depending on timing it is logged as a link
    // or as changed during removal.
    if (std::string(c.label) == "BeforeTheWalkReachesIt") {
        EXPECT_TRUE(msitest::hasLine(
            lines, Cat({"Velmor Setup Wizard::", At("JOVServer\\data\\zzz"), "\\ is a link; left in place."})) ||
                    msitest::hasLine(lines, Cat({"Velmor Setup Wizard::", At("JOVServer\\data\\zzz"),
                                                 "\\ changed while it was being removed; left in place."})))
            << msitest::joinLines(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, CleanupSwappedFolder,
                         ::testing::Values(SwapCase{"BeforeTheWalkReachesIt", "aaa\\f1000.txt."},
                                           SwapCase{"AfterItsFirstDeletion", "zzz\\z100.txt."}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.label); });

// A level of the product's key that is a registry link to another vendor's
// empty key: the link is left, and its target with it.
TEST_F(CleanupDeferred, ARegistryLinkAmongTheProductsKeysIsLeftWithItsTarget) {
    UseFixtureFolders();
    // The other vendor's key and its LicenseAccepted subkey live in the 64-bit view, apart from
    // the product's keys.
    const std::string other = Cat({"Software\\OtherVendor-", std::to_string(GetCurrentProcessId())});
    const std::string target = Cat({other, "\\LicenseAccepted"});
    regtest::Create(HKEY_LOCAL_MACHINE, target, k64);
    regtest::Create(HKEY_LOCAL_MACHINE, "Software\\Norvella\\JOVServer", k64);
    HKEY link = nullptr;
    const std::wstring linkPath = jovtest::widen(versionKey);
    // REG_OPTION_CREATE_LINK turns the version key itself into a registry link.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, linkPath.c_str(), 0, nullptr,
                              REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &link, nullptr),
              0);
    const std::wstring to = jovtest::widen(Cat({"\\Registry\\Machine\\", target}));
    // The target is given as a native registry path. Its byte length leaves out the terminator.
    ASSERT_EQ(RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(to.data()),
                             static_cast<DWORD>(to.size() * sizeof(wchar_t))),
              0);
    RegCloseKey(link);
    // Reading through the link confirms that it resolves before the pass runs.
    ASSERT_TRUE(Exists(HKEY_LOCAL_MACHINE, target, k64));

    const std::vector<std::string> lines = RunDeferred(Cad("Remove"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, target, k64)) << "the link's target stays";
    EXPECT_TRUE(msitest::hasLine(lines, Cat({"Velmor Setup Wizard::Registry key Software\\Norvella\\JOVServer\\",
                                             version, " is a link; left in place."})))
        << msitest::joinLines(lines);

    // The link itself goes as a link, never through it.
    HKEY parent = nullptr;
    // REG_OPTION_OPEN_LINK opens the link key itself, and NtDeleteKey on that handle removes the
    // link without touching its target.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Norvella\\JOVServer", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      &parent) == 0) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(parent, version.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &opened) ==
            0) {
            using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
            auto deleteKey = reinterpret_cast<NtDeleteKeyFn>(
                reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
            if (deleteKey != nullptr) deleteKey(opened);
            RegCloseKey(opened);
        }
        RegCloseKey(parent);
    }
    // The other vendor's tree is removed here; TearDown removes only the product's keys and the
    // sibling.
    regtest::RemoveTree(HKEY_LOCAL_MACHINE, other);
}

}  // namespace
