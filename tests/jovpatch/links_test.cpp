// jovpatch and links in its scratch folders, run\patch-stage and
// run\appstage: nothing is written through one. Wine shows a Unix link to a
// folder as a reparse point and one to a file as a plain file, and opens
// the target of either even when asked for the link itself; so here such a
// link stops the run with an error that names it (on Windows a symbolic
// link or junction opens as itself and is removed). A second name of a file
// (a hard link) is removed as a name on both.
#include "patchroot.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void unixLink(const std::string& target, const std::string& link) { ASSERT_TRUE(makeUnixLink(target, link)) << link; }
void unixUnlink(const std::string& link) { EXPECT_TRUE(removeUnixLink(link)) << link; }

} // namespace

// Links at any level below run\: the run stops before it writes anything,
// names the link, and nothing lands outside the root.
TEST(PatchLinks, LinksInTheScratchFoldersStopTheRun) {
    struct Case {
        const char* what;
        const char* link;  // below the root
        bool folder;       // a link to a folder, else to a file
        std::vector<ZipItem> extra;
    } cases[] = {
        {"a folder below patch-stage", "run\\patch-stage\\evil", true, {zipFile("run/patch-stage/evil/planted.txt", "planted")}},
        {"patch-stage itself", "run\\patch-stage", true, {zipFile("run/patch-stage/evil/planted.txt", "planted")}},
        {"a folder of the stage", "run\\appstage\\lib", true, {}},
        {"a file below patch-stage", "run\\patch-stage\\core_java-3.1.0.200\\version.txt", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("links");
        fx.write("lib\\.patch-history", kInstalledHistory);
        auto items = basePackage("3.1.0.200", "", false, false);
        items.insert(items.end(), c.extra.begin(), c.extra.end());
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", items);
        FixtureRoot outside("links-outside", false);
        outside.write("keep.txt", "keep");
        const std::string link = fx.path(c.link);
        makeDirs(link.substr(0, link.find_last_of('\\')));
        unixLink(c.folder ? outside.root() : outside.path("keep.txt"), link);

        RunResult r = fx.patch({});
        EXPECT_EQ(r.code, 1u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "ERROR: " + link + " is a link that jovpatch cannot remove without following it; "
                                    "remove it and run jovpatch again\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "Completed with code")) << r.out;
        EXPECT_EQ(outside.read("keep.txt"), "keep");
        EXPECT_FALSE(fileExists(outside.path("planted.txt")));
        EXPECT_FALSE(fileExists(outside.path("java")));
        EXPECT_FALSE(fileExists(outside.path("jdk")));
        expectMirrored(r, fx.log());
        unixUnlink(link);
    }
}

// A second name, in the stage, of a file elsewhere: the name goes before
// the package is written, and the file elsewhere keeps its content.
TEST(PatchLinks, HardLinksInTheScratchFoldersAreRemoved) {
    PatchRoot fx("hardlinks");
    prepareInstalled(fx);
    FixtureRoot outside("hardlinks-outside", false);
    outside.write("version.txt", "not the stage's");
    outside.write("tool.dll", "elsewhere");
    const std::string staged = fx.path("run\\patch-stage\\core_java-3.1.0.200\\version.txt");
    const std::string inStage = fx.path("run\\appstage\\lib\\java\\tool.dll");
    makeDirs(fx.path("run\\patch-stage\\core_java-3.1.0.200"));
    makeDirs(fx.path("run\\appstage\\lib\\java"));
    ASSERT_TRUE(CreateHardLinkA(staged.c_str(), outside.path("version.txt").c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateHardLinkA(inStage.c_str(), outside.path("tool.dll").c_str(), nullptr)) << GetLastError();

    RunResult r = fx.patch({});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(readFile(staged), "3.1.0.200");
    EXPECT_EQ(outside.read("version.txt"), "not the stage's");
    EXPECT_EQ(outside.read("tool.dll"), "elsewhere");
    EXPECT_FALSE(fx.exists("run\\appstage"));
}

// Links that an administrator made for installation folders stay, and the
// run writes through them as before.
TEST(PatchLinks, InstallationFolderLinksStay) {
    PatchRoot fx("adminlinks");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
    FixtureRoot elsewhere("adminlinks-data", false);
    elsewhere.write("runtimes\\keep.txt", "keep");
    fx.remove("data\\runtimes");
    unixLink(elsewhere.path("runtimes"), fx.path("data\\runtimes"));
    RunResult r = fx.patch({});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(elsewhere.read("runtimes\\17.0.8.1\\runtime.txt"), "runtime 17.0.8.1");
    EXPECT_EQ(elsewhere.read("runtimes\\keep.txt"), "keep");
    unixUnlink(fx.path("data\\runtimes"));
}
