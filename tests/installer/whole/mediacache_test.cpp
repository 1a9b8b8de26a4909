// The installation media cache through whole installs and removals: the
// source is staged and moved into the cache folder, the product is listed
// in MediaCache under the hive that ALLUSERS picks (32-bit view), and a
// removal releases only what the copy placed there, once no other product
// is listed.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>

#include <fstream>
#include <string>

#include "msiinstall.h"

namespace {

const char kCode[] = "{6C2E8A14-3F5B-4D71-9E0A-4B7D1C9E5A31}";
const char kOther[] = "{6C2E8A14-3F5B-4D71-9E0A-4B7D1C9E5AAA}";
const char kSection[] = "Software\\Norvella\\JOVServer\\3.1";
const char kCache[] = "C:\\jovcache\\media\\";

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void removeTree(const std::string& folder)
{
    std::string pattern = folder + "\\*";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

// A value of the product's section in the 32-bit view ("<absent>" when missing).
std::string value(HKEY hive, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, kSection, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return "<absent>";
    char data[1024] = {};
    DWORD size = sizeof data - 1, type = 0;
    LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(data) : "<absent>";
}

void setValue(HKEY hive, const char* name, const std::string& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(hive, kSection, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr), 0);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

bool keyExists(HKEY hive, const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void clearKey(HKEY hive)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, "Software\\Norvella\\JOVServer", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == 0) {
        RegDeleteTreeA(key, "3.1");
        RegCloseKey(key);
    }
}

std::string stagingFolder()
{
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + kCode + "_cache";
}

// The cache folder reaches the package as CACHEDEST, which the package puts
// into the dialogs' UI_CACHEINSTALLSOURCE_Dest (and CACHEKEEP into
// UI_CACHEINSTALLSOURCE_KEEP): Wine's installer leaves a mixed-case property
// of the command line unset.
class MediaCache : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    void clean()
    {
        msitest::ensureRemoved(kCode);
        removeTree("C:\\jovcache");
        removeTree("C:\\jovother");
        clearKey(HKEY_LOCAL_MACHINE);
        clearKey(HKEY_CURRENT_USER);
    }
    void install(const std::string& extra = "")
    {
        msitest::InstallRun run = msitest::installProduct(
            msitest::packagePath("mediacache"),
            "UI_CACHEINSTALLSOURCE=1 CACHEDEST=\"" + std::string(kCache) + "\" " + extra);
        ASSERT_EQ(run.result, 0u) << run.all();
    }
    void remove(const std::string& extra = "")
    {
        msitest::InstallRun run = msitest::installProduct(msitest::packagePath("mediacache"), "REMOVE=ALL " + extra);
        ASSERT_EQ(run.result, 0u) << run.all();
    }
};

TEST_F(MediaCache, PerMachineFillAndRelease)
{
    install();
    // The whole source is in the cache folder; the staging folder is gone.
    EXPECT_TRUE(exists(std::string(kCache) + "mediacache.msi"));
    EXPECT_TRUE(exists(std::string(kCache) + "payload.txt"));
    EXPECT_FALSE(exists(stagingFolder()));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), std::string(";") + kCode);
    EXPECT_EQ(value(HKEY_CURRENT_USER, "MediaCache"), "<absent>");
    // The cache is also handed to MsiSourceListAddSource; Wine lists only the
    // original source afterwards, so that registration cannot be seen here.

    // The removal takes the copy, the folders it made and the empty key levels.
    remove();
    EXPECT_FALSE(exists("C:\\jovcache"));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), "<absent>");
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kSection));
}

// A file of the user's own in the cache folder, and another folder named by
// the dialogs at removal: neither is touched.
TEST_F(MediaCache, RemovalTakesOnlyWhatTheCopyPlaced)
{
    install();
    writeFile(std::string(kCache) + "mine.txt", "mine");
    CreateDirectoryA("C:\\jovother", nullptr);
    writeFile("C:\\jovother\\keep.txt", "keep");
    remove("CACHEDEST=\"C:\\jovother\"");
    EXPECT_TRUE(exists("C:\\jovother\\keep.txt"));
    EXPECT_FALSE(exists(std::string(kCache) + "mediacache.msi"));
    EXPECT_FALSE(exists(std::string(kCache) + "payload.txt"));
    EXPECT_TRUE(exists(std::string(kCache) + "mine.txt"));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), "<absent>");
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kSection));
}

TEST_F(MediaCache, AnotherListedProductKeepsTheCache)
{
    install();
    setValue(HKEY_LOCAL_MACHINE, "MediaCache", std::string(";") + kOther + ";" + kCode);
    remove();
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), std::string(";") + kOther);
    EXPECT_TRUE(exists(std::string(kCache) + "mediacache.msi"));
}

TEST_F(MediaCache, KeepSwitchLeavesValueAndFolder)
{
    install();
    remove("CACHEKEEP=1");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), std::string(";") + kCode);
    EXPECT_TRUE(exists(std::string(kCache) + "mediacache.msi"));
}

TEST_F(MediaCache, PerUserInstallUsesTheUserHive)
{
    install("ALLUSERS=\"\"");
    EXPECT_EQ(value(HKEY_CURRENT_USER, "MediaCache"), std::string(";") + kCode);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), "<absent>");
    EXPECT_TRUE(exists(std::string(kCache) + "payload.txt"));
    remove("ALLUSERS=\"\"");
    EXPECT_EQ(value(HKEY_CURRENT_USER, "MediaCache"), "<absent>");
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kSection));
    EXPECT_FALSE(exists("C:\\jovcache"));
}

TEST_F(MediaCache, WithoutTheDialogChoiceNothingIsCached)
{
    msitest::InstallRun run = msitest::installProduct(msitest::packagePath("mediacache"),
                                                      "CACHEDEST=\"" + std::string(kCache) + "\"");
    ASSERT_EQ(run.result, 0u) << run.all();
    EXPECT_FALSE(exists(kCache));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "MediaCache"), "<absent>");
    remove();
}

} // namespace
