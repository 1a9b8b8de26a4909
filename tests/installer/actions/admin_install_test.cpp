// AdditionalAdminInstallActions in process: the AdminList entries, the
// staging of each entry under the temporary folder and the CustomActionData
// for a local and a network target. The move into TARGETDIR runs in the
// whole-install tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdminList.h"
#include "folderfixture.h"
#include "harness.h"
#include "msitest.h"

namespace {

struct ListCase {
    const char* list;
    std::vector<std::string> entries;  // "subfolder|depth|mask"
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.list << '"'; }

class AdminListParse : public ::testing::TestWithParam<ListCase> {};

TEST_P(AdminListParse, Entries)
{
    std::vector<std::string> got;
    for (const AdminListEntry& e : ParseAdminList(GetParam().list))
        got.push_back(e.subfolder + "|" + std::to_string(e.depth) + "|" + e.mask);
    EXPECT_EQ(got, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminListParse,
    ::testing::Values(ListCase{"patch|*.zip", {"patch|1|*.zip"}}, ListCase{"docs=0|*", {"docs|0|*"}},
                      ListCase{"docs=2|*", {"docs|2|*"}}, ListCase{"*.txt", {"|1|*.txt"}},
                      ListCase{"lib\\java|*.jar;bin|*.dll", {"lib\\java|1|*.jar", "bin|1|*.dll"}},
                      ListCase{"a=|m;b=x|m;c=3z|m", {"a|0|m", "b|0|m", "c|3|m"}},
                      ListCase{"a|m|ignored", {"a|1|m"}}, ListCase{"|*.cab", {"|1|*.cab"}},
                      ListCase{";;x|y;", {"x|1|y"}}, ListCase{"", {}}));

std::string tempPath()
{
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

class AdminInstallImmediate : public foldertest::FolderTest {
protected:
    // A source tree: zips and other files in patch (and below), three levels
    // of docs, text files at the top, and two program folders.
    void makeSource()
    {
        for (const char* f : {"src\\patch\\a.zip", "src\\patch\\b.txt", "src\\patch\\sub\\c.zip", "src\\docs\\d1.txt",
                              "src\\docs\\l1\\d2.txt", "src\\docs\\l1\\l2\\d3.txt", "src\\top.txt", "src\\top.log",
                              "src\\lib\\java\\x.jar", "src\\lib\\java\\bin\\wrong.dll", "src\\bin\\y.dll"})
            File(f);
    }
    std::string staging(const std::string& code) { return tempPath() + code + "_admin\\"; }
};

TEST_F(AdminInstallImmediate, LocalTargetStagesEveryEntry)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A01}";
    makeSource();
    jovtest::removeTree(staging(code));
    msitest::Package pkg;
    pkg.property("ProductCode", code);
    pkg.property("RegPathVersion", "3.1");
    pkg.property("AdminList", "patch|*.zip;docs=2|*;*.txt;lib\\java|*.jar;bin|*.dll;missing|*");
    MSIHANDLE h = pkg.open();
    pkg.set("SourceDir", At("src") + "\\");
    pkg.set("TARGETDIR", At("image") + "\\");
    msitest::Library dll;
    EXPECT_TRUE(dll.hasExport("?AdditionalAdminInstallActions@@YAIK@Z"));
    EXPECT_FALSE(dll.hasExport("AdditionalAdminInstallActions"));
    EXPECT_EQ(dll.call("?AdditionalAdminInstallActions@@YAIK@Z", h), 0u);

    EXPECT_EQ(pkg.get("JOVServer_AdditionalAdminInstallActions"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"TARGETDIR=" + At("image") + "\\\"  \"TempFolder=" + staging(code) +
                  "\"  Action=AdminInstallSystem ");
    EXPECT_EQ(pkg.get("JOVServer_AdditionalAdminInstallActions_impersonate"), "");
    const std::string s = staging(code);
    for (const char* f : {"patch\\a.zip", "docs\\d1.txt", "docs\\l1\\d2.txt", "top.txt", "lib\\java\\x.jar", "bin\\y.dll"})
        EXPECT_TRUE(jovtest::fileExists(s + f)) << f;
    for (const char* f : {"patch\\b.txt", "patch\\sub\\c.zip", "docs\\l1\\l2\\d3.txt", "top.log", "lib\\java\\bin\\wrong.dll"})
        EXPECT_FALSE(jovtest::fileExists(s + f)) << f;
    // Only folders that hold matching files are made.
    EXPECT_FALSE(foldertest::IsDirectory(s + "patch\\sub"));
    EXPECT_FALSE(foldertest::IsDirectory(s + "missing"));
    // Nothing reaches the image before the deferred pass.
    EXPECT_FALSE(foldertest::IsDirectory(At("image")));
    jovtest::removeTree(s);
}

TEST_F(AdminInstallImmediate, NetworkTargetUsesTheImpersonatedAction)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A02}";
    jovtest::removeTree(staging(code));
    msitest::Package pkg;
    pkg.property("ProductCode", code);
    pkg.property("RegPathVersion", "3.1");
    MSIHANDLE h = pkg.open();
    pkg.set("TARGETDIR", "\\\\fileserver\\images\\jov\\");
    msitest::Library dll;
    EXPECT_EQ(dll.call("?AdditionalAdminInstallActions@@YAIK@Z", h), 0u);
    EXPECT_EQ(pkg.get("JOVServer_AdditionalAdminInstallActions_impersonate"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"TARGETDIR=\\\\fileserver\\images\\jov\\\"  \"TempFolder=" +
                  staging(code) + "\"  Action=AdminInstallUser ");
    // The action of the local form keeps only the seed of the context.
    EXPECT_EQ(pkg.get("JOVServer_AdditionalAdminInstallActions"), "RegPathVersion=3.1 QBNDEBUGLevel=0 ");
    jovtest::removeTree(staging(code));
}

} // namespace
