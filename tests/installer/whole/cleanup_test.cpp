// UninstallCleanup through whole installs and removals of a test package:
// nothing happens at a repair, a partial removal or the removal of an upgrade;
// a full removal deletes the product key's empty levels in both views and the
// six folders with what the server left in them, in their order.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "loglines.h"
#include "msiinstall.h"
#include "regfixture.h"
#include "wintext.h"

namespace {

const char kProductCode[] = "{5450767A-CC04-470D-93E3-640D1EC30CB7}";
const char kRoot[] = "C:\\Program Files\\JOVCleanup";
const char kVersionKey[] = "Software\\Norvella\\JOVServer\\cafiles-whole";
const char kSiblingKey[] = "Software\\Norvella\\CafilesSibling";
const char* const kFolders[] = {"data", "logs", "run", "lib", "bin", "patch"};

using regtest::Exists;
using regtest::k32;
using regtest::k64;

std::string In(const std::string& rel) { return std::string(kRoot).append("\\").append(rel); }

// What a server run leaves behind: files and folders the package never installed.
void LeaveRunTimeFiles() {
    for (const char* folder : kFolders) {
        jovtest::writeFile(In(std::string(folder).append("\\left\\behind.txt")), "run time");
        jovtest::writeFile(In(std::string(folder).append("\\top-level.txt")), "run time");
    }
}

void MakeKeys() {
    for (REGSAM view : {k32, k64}) regtest::Create(HKEY_LOCAL_MACHINE, kVersionKey, view);
    regtest::Create(HKEY_LOCAL_MACHINE, kSiblingKey, k32);
}

bool HasCleanupLines(const msitest::InstallRun& run) { return run.contains("Velmor Setup Wizard::Cleanup"); }

bool RunTimeFilesThere() {
    for (const char* folder : kFolders) {
        if (!jovtest::fileExists(In(std::string(folder).append("\\left\\behind.txt")))) return false;
    }
    return true;
}

class WholeCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        msitest::ensureRemoved(kProductCode);
        jovtest::removeTree(kRoot);
        for (const char* key : {kVersionKey, kSiblingKey}) regtest::RemoveTree(HKEY_LOCAL_MACHINE, key);
        package = msitest::packagePath("cleanup");
    }
    void TearDown() override {
        msitest::ensureRemoved(kProductCode);
        jovtest::removeTree(kRoot);
        for (const char* key : {kVersionKey, kSiblingKey}) regtest::RemoveTree(HKEY_LOCAL_MACHINE, key);
    }
    void Install() {
        msitest::InstallRun install = msitest::installProduct(package, "");
        ASSERT_EQ(install.result, 0u) << install.all();
        EXPECT_FALSE(HasCleanupLines(install)) << install.all();
        ASSERT_TRUE(jovtest::fileExists(In("data\\data.txt")));
        LeaveRunTimeFiles();
        MakeKeys();
    }
    std::string package;
};

TEST_F(WholeCleanup, RepairPartialRemovalAndUpgradeRemovalLeaveEverything) {
    Install();
    struct Case {
        const char* label;
        const char* commandLine;
    };
    const Case cases[] = {
        {"repair", "REINSTALL=ALL REINSTALLMODE=omus"},
        {"partial removal", "REMOVE=Extra"},
        {"removal for an upgrade", "REMOVE=ALL UPGRADINGPRODUCTCODE={8C25583B-0000-4424-97F4-285F2E856A9B}"},
    };
    for (const Case& c : cases) {
        msitest::InstallRun run = msitest::installProduct(package, c.commandLine);
        EXPECT_EQ(run.result, 0u) << c.label << "\n" << run.all();
        EXPECT_FALSE(HasCleanupLines(run)) << c.label << "\n" << run.all();
        EXPECT_TRUE(RunTimeFilesThere()) << c.label;
        for (REGSAM view : {k32, k64}) EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kVersionKey, view)) << c.label;
    }
}

TEST_F(WholeCleanup, FullRemovalTakesTheEmptyKeysAndTheFoldersInOrder) {
    Install();
    msitest::InstallRun removal = msitest::installProduct(package, "REMOVE=ALL");
    ASSERT_EQ(removal.result, 0u) << removal.all();

    // The deferred pass's lines, in this order and nothing between them.
    const std::string keys = "Velmor Setup Wizard::Cleanup empty keys.";
    std::vector<std::string> lines;
    for (const std::string& line : removal.lines) {
        if (line.rfind("Velmor Setup Wizard::", 0) == 0) lines.push_back(line);
    }
    std::vector<std::string> expected = {keys};
    const char* const texts[] = {"data folder", "logs folders", "run folders", "lib folders", "bin folders",
                                 "jovsvrpatch folders"};
    for (size_t i = 0; i < 6; ++i) {
        expected.push_back(std::string("Velmor Setup Wizard::Cleanup ")
                               .append(texts[i])
                               .append(" in ")
                               .append(In(kFolders[i]))
                               .append("\\."));
    }
    EXPECT_EQ(lines, expected) << removal.all();

    // The handed-over text as the deferred pass received it (Wine lists the
    // properties of the script's last custom action).
    const std::string versionNT64 = removal.lineStartingWith("Property(S): VersionNT64 = ");
    ASSERT_FALSE(versionNT64.empty()) << removal.all();
    std::string cad = "Property(S): CustomActionData = RegPathVersion=cafiles-whole QBNDEBUGLevel=0 ALLUSERS=1 ";
    cad.append(" \"RegPathVersion=cafiles-whole\" ");
    cad.append(" \"VersionNT64=").append(versionNT64.substr(27, versionNT64.find_last_not_of("\r\n") - 26)).append("\" ");
    const char* const properties[] = {"jovsvrdata", "jovsvrlogs", "jovsvrrun", "jovsvrlib", "jovsvrbin", "jovsvrpatch"};
    for (size_t i = 0; i < 6; ++i) {
        cad.append(" \"").append(properties[i]).append("=").append(In(kFolders[i])).append("\\\" ");
    }
    cad.append(" Action=Remove ");
    const std::string seen = removal.lineStartingWith("Property(S): CustomActionData = ");
    EXPECT_EQ(seen.substr(0, seen.find_last_not_of("\r\n") + 1), cad);

    EXPECT_FALSE(jovtest::fileExists(kRoot)) << "the installation root went with its last folder";
    EXPECT_TRUE(jovtest::fileExists("C:\\Program Files"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Norvella", k64)) << "every empty level of the 64-bit view";
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Norvella\\JOVServer", k32));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kSiblingKey, k32)) << "a level shared with another product stays";
}

TEST_F(WholeCleanup, AKeptMediaCacheKeepsTheKeyAndAFileInUseIsMovedAside) {
    Install();
    regtest::PutString(HKEY_LOCAL_MACHINE, kVersionKey, k32, "MediaCache", "C:\\cache");
    // Held open without sharing: it cannot be moved, so it waits for the restart.
    HANDLE held = CreateFileA(In("logs\\server.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    msitest::InstallRun removal = msitest::installProduct(package, "REMOVE=ALL");
    CloseHandle(held);
    ASSERT_EQ(removal.result, 0u) << removal.all();
    EXPECT_TRUE(removal.has("Velmor Setup Wizard::Cleanup jovsvrpatch folders in " + In("patch") + "\\."))
        << "the folders after it are still processed\n"
        << removal.all();
    regtest::Value v;
    EXPECT_TRUE(regtest::Get(HKEY_LOCAL_MACHINE, kVersionKey, k32, "MediaCache", v));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kVersionKey, k64)) << "the other view's empty levels still go";
    EXPECT_TRUE(jovtest::fileExists(In("logs\\server.log")));
    EXPECT_FALSE(jovtest::fileExists(In("logs\\left")));
    EXPECT_FALSE(jovtest::fileExists(In("data")));
    EXPECT_FALSE(jovtest::fileExists(In("patch")));
}

// The installation root outside the ANSI code page: the ANSI calls give
// every folder of it as a look-alike that any user may make at the drive's
// root. The removal refuses the six folders by name and leaves the
// look-alike and what was planted in it; the installation's own run-time
// files stay too (nothing can be removed safely by a text that names
// another folder).
TEST_F(WholeCleanup, ARootOutsideTheAnsiCodePageLeavesItsLookAlikeAlone) {
    const std::string root = jovtest::narrow(L"C:\\Us\u0142ugi");
    const std::string lookAlike = "C:\\Uslugi";
    struct Cleanup {
        std::string root, lookAlike;
        ~Cleanup() {
            jovtest::removeTree(root);
            jovtest::removeTree(lookAlike);
        }
    } cleanup{root, lookAlike};
    jovtest::removeTree(root);
    jovtest::removeTree(lookAlike);
    jovtest::writeFile(lookAlike + "\\JOV\\data\\reports\\q3.txt", "planted");
    msitest::InstallRun install = msitest::installProduct(package, "INSTALLDIR=" + root + "\\JOV\\");
    ASSERT_EQ(install.result, 0u) << install.all();
    ASSERT_TRUE(jovtest::fileExists(root + "\\JOV\\data\\data.txt"));
    jovtest::writeFile(root + "\\JOV\\data\\left\\behind.txt", "run time");

    // The package keeps no record of its folder: the removal is told it again.
    msitest::InstallRun removal = msitest::installProduct(package, "REMOVE=ALL INSTALLDIR=" + root + "\\JOV\\");
    ASSERT_EQ(removal.result, 0u) << removal.all();
    EXPECT_EQ(jovtest::readFile(lookAlike + "\\JOV\\data\\reports\\q3.txt"), "planted") << removal.all();
    const char* const properties[] = {"jovsvrdata", "jovsvrlogs", "jovsvrrun", "jovsvrlib", "jovsvrbin", "jovsvrpatch"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(removal.has(PathRefusalLine(properties[i], lookAlike + "\\JOV\\" + kFolders[i] + "\\")))
            << properties[i] << "\n"
            << removal.all();
    EXPECT_TRUE(removal.has("Velmor Setup Wizard::Cleanup data folder in .")) << removal.all();
    EXPECT_TRUE(jovtest::fileExists(root + "\\JOV\\data\\left\\behind.txt"));
}

}  // namespace
