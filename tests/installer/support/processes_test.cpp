// Process lists: the two searches keep exactly the processes of an open
// installation folder, from either process list, and name each by its full
// path and creation time.
#include "ProcessList.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <algorithm>
#include <set>

#include "apptree.h"
#include "folderfixture.h"
#include "wintext.h"

namespace {

std::set<DWORD> Pids(const ProcessList& list) {
    std::set<DWORD> out;
    for (const ProcessEntry& e : list) out.insert(e.processId);
    return out;
}

// The pids of the tree's children named, keeping only children of this tree
// in `found` (other processes of the machine do not count).
std::set<DWORD> Expect(apptree::Tree& tree, const std::vector<std::string>& rels) {
    std::set<DWORD> out;
    for (const auto& rel : rels) out.insert(tree.child(rel).pid());
    return out;
}

std::set<DWORD> OfTree(apptree::Tree& tree, const ProcessList& list) {
    std::set<DWORD> mine;
    for (const auto& [rel, child] : tree.children()) mine.insert(child->pid());
    std::set<DWORD> out;
    for (DWORD pid : Pids(list))
        if (mine.count(pid)) out.insert(pid);
    return out;
}

const ProcessEntry* Find(const ProcessList& list, DWORD pid) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.processId == pid; });
    return it == list.end() ? nullptr : &*it;
}

class ProcessLists : public ::testing::Test {
protected:
    apptree::Tree tree{apptree::usualPrograms()};
    apptree::HeldFolder root{tree.root()};
};

TEST_F(ProcessLists, FoundProcessesCarryFullPathsTimesAndModules) {
    apptree::Child& java = tree.child("inst\\lib\\jdk\\bin\\java.exe");
    for (bool toolhelp : {true, false}) {
        SCOPED_TRACE(toolhelp ? "toolhelp" : "psapi");
        ProcessList list;
        ASSERT_EQ(FindProcessesBelow(list, root.get(), true, true, toolhelp), 0u);
        const ProcessEntry* entry = Find(list, java.pid());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(APath(entry->imagePath.c_str(), true), APath(java.path().c_str(), true)) << entry->imagePath;
        FILETIME created = java.creationTime();
        EXPECT_EQ(entry->creationTime.dwLowDateTime, created.dwLowDateTime);
        EXPECT_EQ(entry->creationTime.dwHighDateTime, created.dwHighDateTime);
        EXPECT_FALSE(entry->modules.empty()) << "the system libraries of the child";
        for (const APath& module : entry->modules) EXPECT_NE(module.fileName, "java.exe");

        ProcessList bare;
        FindProcessesBelow(bare, root.get(), true, false, toolhelp);
        entry = Find(bare, java.pid());
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->modules.empty());
    }
}

// A module snapshot of one process refused with ERROR_BAD_LENGTH, as the
// system refuses it while the process's module list changes, a given number
// of times.
DWORD g_refusedProcess = 0;
int g_refusalsLeft = 0;
int g_moduleSnapshots = 0;
HANDLE WINAPI SnapshotRefusingModules(DWORD flags, DWORD processId) {
    if ((flags & TH32CS_SNAPMODULE) && processId == g_refusedProcess) {
        ++g_moduleSnapshots;
        if (g_refusalsLeft > 0) {
            --g_refusalsLeft;
            SetLastError(ERROR_BAD_LENGTH);
            return INVALID_HANDLE_VALUE;
        }
    }
    return CreateToolhelp32Snapshot(flags, processId);
}

TEST_F(ProcessLists, ModuleSnapshotIsTakenAgainWhileTheModuleListChanges) {
    apptree::Child& java = tree.child("inst\\lib\\jdk\\bin\\java.exe");
    for (int refusals : {1, 5}) {
        SCOPED_TRACE(refusals);
        g_refusedProcess = java.pid();
        g_refusalsLeft = refusals;
        g_moduleSnapshots = 0;
        ProcessEntry entry;
        entry.processId = java.pid();
        ASSERT_TRUE(ReadToolhelpModules(SnapshotRefusingModules, entry, true));
        EXPECT_EQ(g_moduleSnapshots, refusals + 1);
        EXPECT_EQ(_wcsicmp(entry.systemImagePath.c_str(), jovtest::widen(java.path()).c_str()), 0);
        EXPECT_FALSE(entry.modules.empty()) << "the modules of the snapshot taken again";
    }
    // A list that never settles is not waited for without end: the process
    // has no module list.
    g_refusalsLeft = 1 << 30;
    g_moduleSnapshots = 0;
    ProcessEntry entry;
    entry.processId = java.pid();
    EXPECT_FALSE(ReadToolhelpModules(SnapshotRefusingModules, entry, true));
    EXPECT_GT(g_moduleSnapshots, 1);
    EXPECT_LE(g_moduleSnapshots, 1000);
    EXPECT_TRUE(entry.modules.empty());
    g_refusedProcess = 0;
}

TEST_F(ProcessLists, BelowKeepsSubfoldersOfTheRootOnly) {
    const std::set<DWORD> expected = Expect(tree, {"inst\\lib\\jdk\\bin\\java.exe", "inst\\lib\\jdk\\jre\\bin\\java.exe",
                                                   "inst\\bin\\jovsvr.exe", "inst\\lib\\helper\\java.exe"});
    for (bool toolhelp : {true, false}) {
        SCOPED_TRACE(toolhelp ? "toolhelp" : "psapi");
        ProcessList found;
        found.push_back(ProcessEntry{});  // cleared first
        EXPECT_EQ(FindProcessesBelow(found, root.get(), true, false, toolhelp), 0u);
        EXPECT_EQ(OfTree(tree, found), expected);
        EXPECT_EQ(found.size(), expected.size()) << "nothing else lies below the root";
    }
}

TEST_F(ProcessLists, BelowAppendsWithoutClearing) {
    ProcessList found(1);
    FindProcessesBelow(found, root.get(), false, false, true);
    EXPECT_EQ(found.size(), 5u);
    EXPECT_EQ(found.front().processId, 0u);
}

TEST_F(ProcessLists, NoFolderAndNoSuchSubfolderSelectNothing) {
    for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        ProcessList found(1);
        FindProcessesBelow(found, none, true, false, true);
        EXPECT_TRUE(found.empty());
        found.resize(1);
        FindProcessesByImageBelow(found, none, "lib\\jdk", "java.exe", true, true);
        EXPECT_TRUE(found.empty());
    }
    for (const char* subfolder : {"lib\\missing", "lib\\jdk\\..\\jdk", "..\\inst\\lib\\jdk"}) {
        SCOPED_TRACE(subfolder);
        ProcessList found;
        FindProcessesByImageBelow(found, root.get(), subfolder, "java.exe", true, true);
        EXPECT_TRUE(found.empty());
    }
}

TEST_F(ProcessLists, TheCallingProcessIsNeverSelected) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    APath own(self, true);
    ASSERT_GE(own.directories.size(), 2u);
    APath top = own;
    while (top.directories.size() > 1) top.RemoveLastDirectory();
    apptree::HeldFolder topFolder(top.GetFolder().c_str());
    APath folder = own;
    folder.fileName.clear();
    apptree::HeldFolder ownFolder(folder.GetFolder().c_str());
    for (bool toolhelp : {true, false}) {
        ProcessList found;
        FindProcessesBelow(found, topFolder.get(), true, false, toolhelp);
        EXPECT_EQ(Pids(found).count(GetCurrentProcessId()), 0u);
        FindProcessesByImageBelow(found, ownFolder.get(), nullptr, own.fileName.c_str(), true, toolhelp);
        EXPECT_EQ(Pids(found).count(GetCurrentProcessId()), 0u) << "other test processes may be listed";
    }
}

TEST_F(ProcessLists, ByImageKeepsJavaAnywhereBelowTheRuntime) {
    const std::set<DWORD> expected =
        Expect(tree, {"inst\\lib\\jdk\\bin\\java.exe", "inst\\lib\\jdk\\jre\\bin\\java.exe"});
    for (const char* image : {"java.exe", "JAVA.EXE"}) {
        for (bool toolhelp : {true, false}) {
            SCOPED_TRACE(std::string(image) + (toolhelp ? " toolhelp" : " psapi"));
            ProcessList found;
            EXPECT_EQ(FindProcessesByImageBelow(found, root.get(), "lib\\jdk", image, true, toolhelp), 0u);
            EXPECT_EQ(Pids(found), expected);
        }
    }
    ProcessList none;
    FindProcessesByImageBelow(none, root.get(), "lib\\jdk", "jovsvr.exe", true, true);
    EXPECT_TRUE(none.empty());
    FindProcessesByImageBelow(none, root.get(), "lib\\jdk", "", true, true);
    EXPECT_TRUE(none.empty());
}

// Folder names that a best-fit conversion to code page 1252 turns into
// separators and dots: "x\uFF3C\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cinst" is one folder, whose ANSI text reads
// as "x\..\..\inst". Programs below such a folder beside the root are not
// the installation's; the programs below the root are.
const std::wstring kLookAlikes[] = {
    L"O\\x\uFF3C\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cinst",  // full-width backslash and full stop
    L"O\\x\u2215..\u2215..\u2215inst",                      // division slash
    L"O\\x\uFF0F..\uFF0F..\uFF0Finst",                      // full-width solidus
    L"O\\x\u2044..\u2044..\u2044inst",                      // fraction slash
};

// Whether a path text parses as one below the folder: the comparison of
// texts that the searches do not make.
bool ReadsAsBelow(const std::string& path, const APath& folder) {
    const APath parsed(path.c_str(), true);
    if (parsed.drive != folder.drive || parsed.directories.size() <= folder.directories.size()) return false;
    for (size_t i = 0; i < folder.directories.size(); ++i)
        if (parsed.directories[i].CompareNoCase(folder.directories[i]) != 0) return false;
    return true;
}

TEST(ProcessListsFinalForm, LookAlikeFoldersAreFoldersOfTheirOwn) {
    std::vector<std::string> programs = {"inst\\bin\\jovsvr.exe", "inst\\lib\\jdk\\bin\\java.exe"};
    for (const std::wstring& folder : kLookAlikes) {
        programs.push_back(jovtest::narrow(folder + L"\\bin\\helper.exe"));
        programs.push_back(jovtest::narrow(folder + L"\\lib\\jdk\\bin\\java.exe"));
    }
    apptree::Tree tree(programs);
    // What the fault fed on: the ANSI form of each look-alike path reads as
    // a path below the root.
    const APath rootPath(tree.root().c_str(), false);
    for (size_t i = 2; i < programs.size(); ++i) {
        std::string ansi;
        WideToNarrow(ansi, jovtest::widen(tree.path(programs[i])));
        EXPECT_TRUE(ReadsAsBelow(ansi, rootPath)) << ansi;
    }
    apptree::HeldFolder root(tree.root());
    apptree::HeldFolder beside(tree.path("O"));
    for (bool toolhelp : {true, false}) {
        SCOPED_TRACE(toolhelp ? "toolhelp" : "psapi");
        // The searches keep the path as the system reports it.
        ProcessList all;
        FindProcessesBelow(all, beside.get(), true, false, toolhelp);
        for (size_t i = 2; i < programs.size(); ++i) {
            const ProcessEntry* entry = Find(all, tree.child(programs[i]).pid());
            ASSERT_NE(entry, nullptr) << programs[i];
            EXPECT_EQ(_wcsicmp(entry->systemImagePath.c_str(), jovtest::widen(tree.path(programs[i])).c_str()), 0)
                << programs[i];
        }
        ProcessList found;
        FindProcessesBelow(found, root.get(), true, false, toolhelp);
        EXPECT_EQ(OfTree(tree, found), Expect(tree, {"inst\\bin\\jovsvr.exe", "inst\\lib\\jdk\\bin\\java.exe"}));
        FindProcessesByImageBelow(found, root.get(), "lib\\jdk", "java.exe", true, toolhelp);
        EXPECT_EQ(OfTree(tree, found), Expect(tree, {"inst\\lib\\jdk\\bin\\java.exe"}));
    }
}

// The root held by its short (8.3) name or through a second drive letter,
// and processes started through such a letter: every spelling of a path
// names the same folder. The letter stands for the root itself or for the
// folder above it.
TEST(ProcessListsFinalForm, EverySpellingOfTheRootSelectsItsProcesses) {
    const char* kServer = "LongInstallRoot\\bin\\jovsvr.exe";
    const char* kJava = "LongInstallRoot\\lib\\jdk\\bin\\java.exe";
    apptree::Tree tree({kServer, kJava, "LongInstallRootX\\bin\\jovsvr.exe", "LongInstallRootX\\lib\\jdk\\bin\\java.exe"});
    const std::string longRoot = tree.path("LongInstallRoot");
    char shortRoot[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameA(longRoot.c_str(), shortRoot, MAX_PATH), 0u);
    ASSERT_NE(std::string(shortRoot), longRoot) << "a short name of its own";
    foldertest::FixtureDrive rootDrive(longRoot);
    foldertest::FixtureDrive baseDrive(tree.path(""));
    ASSERT_NE(rootDrive.letter(), 0) << "no free drive letter";
    ASSERT_NE(baseDrive.letter(), 0) << "no free drive letter";
    ASSERT_TRUE(rootDrive.AwaitFinalPathThroughLetter(longRoot));
    ASSERT_TRUE(baseDrive.AwaitFinalPathThroughLetter(tree.path("LongInstallRootX")));
    // The same programs started once more through the letters.
    apptree::Child serverByRootDrive(rootDrive.root() + "bin\\jovsvr.exe");
    apptree::Child javaByRootDrive(rootDrive.root() + "lib\\jdk\\bin\\java.exe");
    apptree::Child javaByBaseDrive(baseDrive.root() + kJava);

    const std::set<DWORD> all = {tree.child(kServer).pid(), tree.child(kJava).pid(), serverByRootDrive.pid(),
                                 javaByRootDrive.pid(), javaByBaseDrive.pid()};
    const std::set<DWORD> java = {tree.child(kJava).pid(), javaByRootDrive.pid(), javaByBaseDrive.pid()};
    auto ours = [&](const ProcessList& list) {
        std::set<DWORD> out = OfTree(tree, list);
        for (DWORD pid : Pids(list))
            if (all.count(pid)) out.insert(pid);
        return out;
    };
    for (const std::string& spelling :
         {longRoot + "\\", std::string(shortRoot) + "\\", baseDrive.root() + "LongInstallRoot\\"}) {
        apptree::HeldFolder root(spelling);
        for (bool toolhelp : {true, false}) {
            SCOPED_TRACE(spelling + (toolhelp ? " toolhelp" : " psapi"));
            ProcessList found;
            FindProcessesBelow(found, root.get(), true, false, toolhelp);
            EXPECT_EQ(ours(found), all);
            FindProcessesByImageBelow(found, root.get(), "lib\\jdk", "java.exe", true, toolhelp);
            EXPECT_EQ(ours(found), java);
        }
    }
}

} // namespace
