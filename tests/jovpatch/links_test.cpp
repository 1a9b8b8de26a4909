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

// The first-install copy makes its folders as themselves: a link at one of
// its destinations (the server's account can put one there) stops the run
// with the link's exit code before anything is written through it. The
// outside folder keeps its read-only file, unchanged and read-only, and
// gets nothing new; the package stays.
TEST(PatchLinks, FirstInstallDestinationLinksStopTheRun) {
    struct Case {
        const char* link;      // below the root
        const char* existing;  // below the outside folder: what the copy would overwrite
        const char* added;     // what it would make there; none when all it holds is there already
    } cases[] = {
        {"data\\runtimes", "17.0.8.1\\runtime.txt", "17.0.8.1\\lib\\modules"},
        {"data\\nodepackages", "pkg\\index.js", nullptr},
        {"lib\\libexec\\windows-x64", "bin\\pg_ctl.exe", "bin\\other.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        PatchRoot fx("destlinks");
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
        FixtureRoot outside("destlinks-outside", false);
        outside.write(c.existing, "keep");
        ASSERT_TRUE(SetFileAttributesA(outside.path(c.existing).c_str(), FILE_ATTRIBUTE_READONLY));
        fx.remove(c.link);
        makeDirs(fx.path(c.link).substr(0, fx.path(c.link).find_last_of('\\')));
        unixLink(outside.root(), fx.path(c.link));

        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, 1703u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "ERROR: " + fx.path(c.link) + " is a link (")) << r.out;
        EXPECT_FALSE(contains(r.out, "Completed with code")) << r.out;
        EXPECT_EQ(outside.read(c.existing), "keep");
        EXPECT_TRUE(GetFileAttributesA(outside.path(c.existing).c_str()) & FILE_ATTRIBUTE_READONLY);
        if (c.added) EXPECT_FALSE(outside.exists(c.added));
        EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
        SetFileAttributesA(outside.path(c.existing).c_str(), FILE_ATTRIBUTE_NORMAL);
        unixUnlink(fx.path(c.link));
    }
}

// A second name of an outside file at a name that the first-install copy
// writes loses that name and the file is made anew: the outside file keeps
// its content and its read-only attribute.
TEST(PatchLinks, FirstInstallDestinationSecondNameIsMadeAnew) {
    PatchRoot fx("destsecond");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
    FixtureRoot outside("destsecond-outside", false);
    outside.write("index.js", "outside");
    ASSERT_TRUE(SetFileAttributesA(outside.path("index.js").c_str(), FILE_ATTRIBUTE_READONLY));
    makeDirs(fx.path("data\\nodepackages\\pkg"));
    ASSERT_TRUE(CreateHardLinkA(fx.path("data\\nodepackages\\pkg\\index.js").c_str(), outside.path("index.js").c_str(),
                                nullptr))
        << GetLastError();

    RunResult r = fx.patch({});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(fx.read("data\\nodepackages\\pkg\\index.js"), "module.exports = 1;\n");
    EXPECT_EQ(outside.read("index.js"), "outside");
    EXPECT_TRUE(GetFileAttributesA(outside.path("index.js").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(linkCount(outside.path("index.js")), 1u);
    SetFileAttributesA(outside.path("index.js").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The stage copy reads its sources as themselves: a link to a folder, a
// link to a file and a second name in lib\java are not copied into the
// stage (which every user can read), each with a warning that names it.
TEST(PatchLinks, StageSourceLinksAreNotCopied) {
    PatchRoot fx("srclinks");
    // The history records a newer core_java than the package stages: the
    // stage's lib\java comes from the installation.
    fx.write("lib\\.patch-history", std::string(kInstalledHistory) + "core_java-9.0.0.0=x\n");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    fx.write("lib\\java\\server.jar", "installed jar");
    FixtureRoot outside("srclinks-outside", false);
    outside.write("docs\\secret.txt", "administrator's");
    outside.write("notes.txt", "outside notes");
    outside.write("second.txt", "outside second");
    unixLink(outside.path("docs"), fx.path("lib\\java\\docs"));
    unixLink(outside.path("notes.txt"), fx.path("lib\\java\\notes.txt"));
    ASSERT_TRUE(CreateHardLinkA(fx.path("lib\\java\\second.txt").c_str(), outside.path("second.txt").c_str(), nullptr))
        << GetLastError();

    RunResult r = fx.patch({"-cleanAppStage=false"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\server.jar"), "installed jar");
    for (const char* name : {"docs", "notes.txt", "second.txt"}) {
        EXPECT_FALSE(fx.exists(std::string("run\\appstage\\lib\\java\\") + name)) << name;
        EXPECT_TRUE(contains(r.out, "WARNING: Not copied: " + fx.path(std::string("lib\\java\\") + name) + " is a link ("))
            << r.out;
    }
    EXPECT_EQ(outside.read("notes.txt"), "outside notes");
    EXPECT_EQ(outside.read("second.txt"), "outside second");
    expectMirrored(r, fx.log());
    unixUnlink(fx.path("lib\\java\\docs"));
    unixUnlink(fx.path("lib\\java\\notes.txt"));
}

// A package in patch\ that is a second name of a read-only file elsewhere,
// or a link to a package elsewhere, is no package of this installation: it
// is named, never extracted, acted upon or removed, and the file elsewhere
// keeps its content and its read-only attribute.
TEST(PatchLinks, LinkedPackagesAreNeverActedUpon) {
    for (bool hard : {true, false}) {
        SCOPED_TRACE(hard ? "second name" : "link");
        PatchRoot fx("pkglinks");
        fx.write("lib\\.patch-history", kInstalledHistory);
        FixtureRoot outside("pkglinks-outside", false);
        writeZip(outside.path("JOVServer-3.1.0.200-windows-x64.zip"), basePackage("3.1.0.200", "", false, false));
        const std::string target = outside.path("JOVServer-3.1.0.200-windows-x64.zip");
        const std::string name = fx.path("patch\\JOVServer-3.1.0.200-windows-x64.zip");
        const std::string before = readFile(target);
        if (hard) {
            ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
            ASSERT_TRUE(CreateHardLinkA(name.c_str(), target.c_str(), nullptr)) << GetLastError();
        } else {
            unixLink(target, name);
        }

        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, 2u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Skipping patch package JOVServer-3.1.0.200-windows-x64.zip: " + name +
                                        " is a link ("))
            << r.out;
        EXPECT_TRUE(contains(r.out, "No patch content extracted")) << r.out;
        EXPECT_FALSE(fx.exists("run\\patch-stage\\core_java-3.1.0.200")) << "the package was extracted";
        EXPECT_EQ(readFile(target), before);
        if (hard) {
            EXPECT_TRUE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY);
            EXPECT_EQ(linkCount(name), 2u);
            SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        } else {
            unixUnlink(name);
        }
    }
}
