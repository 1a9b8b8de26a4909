// AdditionalAdminInstallActions through a whole install: the immediate pass
// stages the AdminList entries from the installation source, the deferred
// pass moves the staged tree into TARGETDIR and removes the staging folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "msiinstall.h"

namespace {

const char kCode[] = "{8A4C6E20-1D3F-4B85-A7C9-2E6B0D4F8A51}";

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void removeImage()
{
    for (const char* f : {"C:\\jovadminimage\\payload.txt", "C:\\jovadminimage\\admin.msi"}) {
        SetFileAttributesA(f, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(f);
    }
    RemoveDirectoryA("C:\\jovadminimage");
}

TEST(WholeAdminInstall, StagedEntriesMoveIntoTheTarget)
{
    msitest::ensureRemoved(kCode);
    removeImage();
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string staging = std::string(temp) + kCode + "_admin";

    msitest::InstallRun run = msitest::installProduct(msitest::packagePath("admin"), "TARGETDIR=\"C:\\jovadminimage\\\"");
    ASSERT_EQ(run.result, 0u) << run.all();
    EXPECT_TRUE(exists("C:\\jovadminimage\\payload.txt"));
    EXPECT_TRUE(exists("C:\\jovadminimage\\admin.msi"));
    EXPECT_FALSE(exists("C:\\jovadminimage\\mediacache.msi"));
    EXPECT_FALSE(exists("C:\\jovadminimage\\nosuchfolder"));
    EXPECT_FALSE(exists(staging));

    msitest::InstallRun removal = msitest::installProduct(msitest::packagePath("admin"), "REMOVE=ALL");
    EXPECT_EQ(removal.result, 0u) << removal.all();
    removeImage();
}

} // namespace
