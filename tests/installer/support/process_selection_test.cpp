// The searches for an installation's processes tell a list that could not be
// taken, or a folder that cannot be searched, from a selection of nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ProcessList.h"
#include "ScopedResource.h"
#include "folderfixture.h"
#include "failinglists.h"

namespace {

class ProcessListsBelowFailures : public foldertest::FolderTest {};

TEST_F(ProcessListsBelowFailures, AreResultsOfTheirOwn) {
    Dir("inst\\lib\\jdk");
    ScopedKernelHandle folder(CreateFileA(At("inst").c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(folder) << GetLastError();
    ProcessListCalls failing;
    failing.toolhelpSnapshot = failinglists::NoSnapshot;
    failing.enumProcesses = failinglists::NoProcessIds;
    struct Case {
        const char* name;
        bool toolhelp;
        DWORD below;    // FindProcessesBelow
        DWORD byImage;  // FindProcessesByImageBelow, java.exe below lib\jdk
    } cases[] = {
        {"Toolhelp list", true, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
        {"id list", false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessList found(1);  // cleared first
        EXPECT_EQ(FindProcessesBelow(found, folder.get(), true, false, c.toolhelp, failing), c.below);
        EXPECT_TRUE(found.empty());
        found.resize(1);
        EXPECT_EQ(FindProcessesByImageBelow(found, folder.get(), "lib\\jdk", "java.exe", true, c.toolhelp, failing),
                  c.byImage);
        EXPECT_TRUE(found.empty());
        // The same searches with the system's lists select nothing here,
        // and say so with 0.
        EXPECT_EQ(FindProcessesBelow(found, folder.get(), true, false, c.toolhelp), 0u);
        EXPECT_EQ(FindProcessesByImageBelow(found, folder.get(), "lib\\jdk", "java.exe", true, c.toolhelp), 0u);
        EXPECT_TRUE(found.empty());
    }
    ProcessList found;
    // A runtime folder that is not there holds no Java: nothing failed.
    EXPECT_EQ(FindProcessesByImageBelow(found, folder.get(), "lib\\none", "java.exe", true, true, failing), 0u);
    EXPECT_EQ(FindProcessesBelow(found, nullptr, true, false, true), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(FindProcessesByImageBelow(found, folder.get(), "lib\\jdk", "", true, true),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
