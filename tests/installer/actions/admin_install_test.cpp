// AdditionalAdminInstallActions in process: the AdminList entries, the
// staging of each entry under the temporary folder and the CustomActionData
// for a local and a network target. The move into TARGETDIR runs in the
// whole-install tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdminList.h"
#include "deferred_fixture.h"
#include "folderfixture.h"
#include "harness.h"
#include "msitest.h"
#include "staging_swap.h"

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

// The hand-over text with the identity of the staging folder made (the
// volume's serial number and the folder's index, in hexadecimal) as "<id>";
// a text without one in that form is returned as it is.
std::string WithoutIdentity(const std::string& text)
{
    const std::string key = "\"TempFolderId=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return text;
    const size_t from = at + key.size();
    const std::string id = text.substr(from, 25);
    if (id.size() != 25 || id[8] != '-' || id.find_first_not_of("0123456789ABCDEF-") != std::string::npos ||
        text.compare(from + 25, 1, "\"") != 0)
        return text;
    return text.substr(0, from) + "<id>" + text.substr(from + 25);
}

std::string tempPath()
{
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    return temp;
}

// The number of files below a folder, at every level.
int FilesBelow(const std::string& folder)
{
    int count = 0;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            count += FilesBelow(folder + "\\" + name);
        else
            ++count;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return count;
}

// The staging folder named in a hand-over text.
std::string HandedOverStaging(const std::string& text)
{
    const std::string key = "\"TempFolder=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t end = text.find('"', at + key.size());
    return text.substr(at + key.size(), end - at - key.size());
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
    // The immediate pass for a local target with `list` and the source
    // folder `source` (a fixture folder); the staging folder it hands over.
    std::string stage(const std::string& code, const std::string& list, const std::string& source)
    {
        msitest::Package pkg;
        pkg.property("ProductCode", code);
        pkg.property("AdminList", list);
        MSIHANDLE h = pkg.open();
        pkg.set("SourceDir", At(source) + "\\");
        pkg.set("TARGETDIR", At("image") + "\\");
        msitest::Library dll;
        EXPECT_EQ(dll.call("?AdditionalAdminInstallActions@@YAIK@Z", h), 0u);
        return HandedOverStaging(pkg.get("JOVServer_AdditionalAdminInstallActions"));
    }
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

    EXPECT_EQ(WithoutIdentity(pkg.get("JOVServer_AdditionalAdminInstallActions")),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"TARGETDIR=" + At("image") + "\\\"  \"TempFolder=" + staging(code) +
                  "\"  \"TempFolderId=<id>\"  \"TempFolderList=*patch\\*patch\\a.zip*docs\\*docs\\d1.txt*docs\\l1\\*"
                  "docs\\l1\\d2.txt*top.txt*lib\\java\\*lib\\java\\x.jar*bin\\*bin\\y.dll*\"  Action=AdminInstallSystem ");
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
    EXPECT_EQ(WithoutIdentity(pkg.get("JOVServer_AdditionalAdminInstallActions_impersonate")),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"TARGETDIR=\\\\fileserver\\images\\jov\\\"  \"TempFolder=" +
                  staging(code) + "\"  \"TempFolderId=<id>\"  \"TempFolderList=*\"  Action=AdminInstallUser ");
    // The action of the local form keeps only the seed of the context.
    EXPECT_EQ(pkg.get("JOVServer_AdditionalAdminInstallActions"), "RegPathVersion=3.1 QBNDEBUGLevel=0 ");
    jovtest::removeTree(staging(code));
}

// An entry's subfolder names a folder below both the installation source
// and the staging folder, or neither is used.
TEST(AdminListEntryFolders, StayInsideBothFolders)
{
    struct Case {
        const char* subfolder;
        bool inside;
    } cases[] = {
        {"", true},           {"patch", true},          {"patch\\", true},      {"lib\\java", true},
        {"..", false},        {"..\\secret", false},    {"a\\..\\..\\x", false}, {"a\\..", false},
        {".", false},         {"a\\.\\b", false},       {"a/b", false},          {"a/../../x", false},
        {"C:\\adm", false},   {"C:adm", false},         {"\\adm", false},        {"\\\\srv\\share", false},
        {"a:stream", false},  {"a\\\\b", false},        {"docs.", false},        {"docs \\x", false},
        {"a\\*", false},
    };
    for (const Case& c : cases) {
        AdminListEntry entry;
        entry.subfolder = c.subfolder;
        EXPECT_EQ(StaysInsideBothFolders(entry), c.inside) << c.subfolder;
    }
}

// Entries that climb out of the installation source or the staging folder,
// or name a drive, a share or a stream, copy nothing; the entries beside
// them still do. The two ends of ".." entries reach a secret beside the
// source and a file beside the staging folder.
TEST_F(AdminInstallImmediate, EntriesThatLeaveTheirFoldersCopyNothing)
{
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string secret = "jovsecret-" + pid;   // beside the source
    const std::string beside = "jovbeside-" + pid;   // beside the staging folder, and beside the source
    File("adm\\src\\ok\\fine.txt", "fine");
    File("adm\\" + secret + "\\passwords.txt", "secret");
    File("adm\\" + beside + "\\report.txt", "planted");
    const std::string victim = tempPath() + beside;
    jovtest::writeFile(victim + "\\report.txt", "original");
    const std::string cases[] = {
        "..\\" + secret + "|*",
        "ok\\..\\..\\" + secret + "|*",
        "ok/../../" + secret + "|*",
        "..\\" + beside + "|report.txt",
        "..=0|*",
        ".|*.txt",
        At("adm\\" + secret) + "|*",
        "\\\\?\\" + At("adm\\" + secret) + "|*",
        "C:" + secret + "|*",
        "ok:stream|*",
    };
    int n = 0;
    for (const std::string& entry : cases) {
        SCOPED_TRACE(entry);
        char code[64];
        snprintf(code, sizeof code, "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1B%02d}", ++n);
        jovtest::removeTree(staging(code));
        const std::string made = stage(code, entry + ";ok|*.txt", "adm\\src");
        EXPECT_EQ(made, staging(code));
        EXPECT_EQ(jovtest::readFile(made + "ok\\fine.txt"), "fine");
        EXPECT_EQ(FilesBelow(made), 1) << "only the entry that stays inside";
        EXPECT_EQ(jovtest::readFile(victim + "\\report.txt"), "original");
        EXPECT_FALSE(jovtest::fileExists(tempPath() + secret));
        jovtest::removeTree(made);
    }
    jovtest::removeTree(victim);
}

// A link at the staging folder's name (made by whoever can write the
// temporary folder) is not staged into: the files go to a folder of the
// action's own beside it, and the link's target keeps what it held.
TEST_F(AdminInstallImmediate, LinkAtTheStagingNameIsNotUsed)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A03}";
    makeSource();
    File("V6\\keep.txt", "keep");
    const std::string link = tempPath() + code + "_admin";
    foldertest::RemoveUnixLink(link);
    ASSERT_TRUE(foldertest::UnixLink(link, At("V6"))) << "cannot make a symbolic link here";
    const std::string made = stage(code, "patch|*.zip", "src");
    EXPECT_NE(made, staging(code));
    EXPECT_EQ(made.compare(0, tempPath().size(), tempPath()), 0) << made;
    EXPECT_TRUE(jovtest::fileExists(made + "patch\\a.zip")) << made;
    EXPECT_FALSE(Has("V6\\patch\\a.zip"));
    EXPECT_EQ(FilesBelow(At("V6")), 1);
    foldertest::RemoveUnixLink(link);
    if (!made.empty() && made != staging(code)) jovtest::removeTree(made);
}

// The whole administrative installation: the immediate pass and then the
// deferred one from the installer's script.
class AdminInstallSession : public foldertest::FolderTest {
protected:
    // Opens a session on the package with the product code and the list,
    // runs the immediate pass and gives the staging folder it hands over.
    std::string begin(msitest::Package& pkg, const std::string& code, const std::string& list)
    {
        pkg.property("ProductCode", code);
        pkg.property("AdminList", list);
        open(pkg);
        return immediate();
    }
    void open(msitest::Package& pkg)
    {
        pkg.open();
        pkg.close();
        launchtest::AddDeferredActions(pkg.path(), msitest::Library::caDllPath(),
                                       {{"JOVServer_AdditionalAdminInstallActions",
                                         "?AdditionalAdminInstallActions@@YAIK@Z"}});
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        ASSERT_EQ(MsiOpenPackageA(pkg.path().c_str(), session.out()), 0u);
        MsiSetPropertyA(session, "SourceDir", (At("src") + "\\").c_str());
        MsiSetPropertyA(session, "TARGETDIR", (At("image") + "\\").c_str());
    }
    // The immediate pass; the staging folder that it hands over.
    std::string immediate()
    {
        msitest::Library dll;
        EXPECT_EQ(dll.call("?AdditionalAdminInstallActions@@YAIK@Z", session), 0u);
        char value[4096] = {};
        DWORD size = sizeof value;
        MsiGetPropertyA(session, "JOVServer_AdditionalAdminInstallActions", value, &size);
        return HandedOverStaging(value);
    }
    void deferred() { EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u); }
    // The deferred pass in this process, on the hand-over of the immediate
    // one, with the hook it calls once it holds the staging folder.
    void deferredHere(StagingHeldHook stagingHeld)
    {
        CMsiBaseCAParameters ctx(session, "JOVServer_AdditionalAdminInstallActions");
        ctx.immediate = 0;
        ctx.scheduled = 1;
        ctx.pairs.Parse(msitest::property(session, "JOVServer_AdditionalAdminInstallActions").c_str());
        AdditionalAdminInstallDeferred(ctx, stagingHeld);
    }

    msitest::Handle session;
};

TEST_F(AdminInstallSession, StagedFilesReachTheImage)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A04}";
    File("src\\patch\\a.zip", "zip");
    File("src\\docs\\l1\\d.txt", "doc");
    msitest::Package pkg;
    const std::string made = begin(pkg, code, "patch|*.zip;docs=0|*");
    ASSERT_FALSE(made.empty());
    deferred();
    EXPECT_EQ(jovtest::readFile(At("image\\patch\\a.zip")), "zip");
    EXPECT_EQ(jovtest::readFile(At("image\\docs\\l1\\d.txt")), "doc");
    EXPECT_FALSE(foldertest::IsDirectory(made)) << "the staging folder goes";
    jovtest::removeTree(made);
    session.reset();
}

// Files and folders that someone else adds to the staging folder between
// the passes are not moved into the image: they stay where they were put.
TEST_F(AdminInstallSession, WhatOthersAddBetweenThePassesStays)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A07}";
    File("src\\patch\\a.zip", "zip");
    msitest::Package pkg;
    const std::string made = begin(pkg, code, "patch|*.zip");
    ASSERT_FALSE(made.empty());
    jovtest::writeFile(made + "extra.txt", "extra");
    jovtest::writeFile(made + "patch\\b.zip", "other");
    jovtest::writeFile(made + "planted\\c.dll", "planted");
    deferred();
    EXPECT_EQ(jovtest::readFile(At("image\\patch\\a.zip")), "zip");
    EXPECT_EQ(FilesBelow(At("image")), 1) << "only what was staged";
    EXPECT_EQ(jovtest::readFile(made + "patch\\b.zip"), "other");
    EXPECT_EQ(jovtest::readFile(made + "planted\\c.dll"), "planted");
    EXPECT_EQ(jovtest::readFile(made + "extra.txt"), "extra");
    jovtest::removeTree(made);
    session.reset();
}

// The staging folder is renamed away and replaced while the deferred pass
// holds it: nothing of the replacement reaches the image, and it stays.
TEST_F(AdminInstallSession, AStagingFolderSwappedDuringTheMoveGivesNothingOfTheReplacement)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A08}";
    File("src\\patch\\a.zip", "zip");
    File("src\\docs\\l1\\d.txt", "doc");
    msitest::Package pkg;
    msitest::LogCapture log;
    const std::string made = begin(pkg, code, "patch|*.zip;docs=0|*");
    ASSERT_FALSE(made.empty());
    stagingtest::g_folder = made.substr(0, made.size() - 1);
    stagingtest::g_planted = {"patch\\a.zip", "docs\\l1\\d.txt", "patch\\b.zip"};
    deferredHere(stagingtest::Swap);
    stagingtest::ExpectNothingOfTheReplacement({{"patch\\a.zip", "zip"}, {"docs\\l1\\d.txt", "doc"}}, At("image"), log);
    jovtest::removeTree(stagingtest::g_folder);
    jovtest::removeTree(stagingtest::g_folder + "-aside");
    session.reset();
}

// Between the passes the staging folder is put aside and its name given to
// a link to another folder, or to another folder: the deferred pass moves
// nothing out of it and removes nothing, and the folder the action made
// stays where it was put.
TEST_F(AdminInstallSession, StagingFolderSwappedBetweenThePassesIsLeft)
{
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "another folder");
        const std::string code = link ? "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A05}" : "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1A06}";
        jovtest::removeTree(At("image"));
        jovtest::removeTree(At("aside"));
        jovtest::removeTree(At("V6"));
        File("src\\patch\\a.zip", "zip");
        File("V6\\data\\keep.txt", "keep");
        File("V6\\top.txt", "top");
        msitest::Package pkg;
        msitest::LogCapture log;
        const std::string made = begin(pkg, code, "patch|*.zip");
        ASSERT_FALSE(made.empty());
        std::string name = made.substr(0, made.size() - 1);
        ASSERT_TRUE(MoveFileA(name.c_str(), At("aside").c_str()));
        if (link) {
            ASSERT_TRUE(foldertest::UnixLink(name, At("V6"))) << "cannot make a symbolic link here";
        } else {
            jovtest::writeFile(name + "\\data\\keep.txt", "other");
        }
        deferred();
        EXPECT_EQ(FilesBelow(At("image")), 0) << "nothing moved into the image";
        EXPECT_EQ(jovtest::readFile(At("V6\\data\\keep.txt")), "keep");
        EXPECT_EQ(jovtest::readFile(At("V6\\top.txt")), "top");
        if (!link) {
            EXPECT_EQ(jovtest::readFile(name + "\\data\\keep.txt"), "other");
        }
        EXPECT_TRUE(foldertest::IsDirectory(name)) << "the name is left as it was";
        EXPECT_EQ(jovtest::readFile(At("aside\\patch\\a.zip")), "zip");
        EXPECT_TRUE(log.contains("is not the staging folder of this installation")) << log.all();
        if (link)
            foldertest::RemoveUnixLink(name);
        else
            jovtest::removeTree(name);
        session = msitest::Handle();
    }
}

} // namespace
