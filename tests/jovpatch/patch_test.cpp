// jovpatch run as Windows runs it, in fixture roots with packages that the
// tests build. Here the staged controller is the stand-in, which records each
// run and answers from its script; the staged runs of the real controller
// are in staged_jovsvr_test.cpp.
#include "patchroot.h"
#include "wintext.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

const std::string kRunning = "ERROR: Cannot apply patch while JOV Server is running.";
const std::string kCritical = "CRITICAL FAILURE: Patch apply core_java-3.1.0.200 failed";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string stageRecord(const PatchRoot& fx, int n) {
    return fx.read("run\\appstage\\bin\\records\\none-" + std::to_string(n) + ".txt");
}

} // namespace

// A first installation: the newest base package and a database package are
// extracted, the three first-install components are copied and recorded,
// and the staged controller runs in patch mode with the stage's folders.
TEST(Patch, FirstInstallation) {
    PatchRoot fx("first");
    fx.remove("lib\\libexec\\windows-x64");
    fx.write("lib\\.patch-history", "core_bin-3.1.0.100=2021\n");
    fx.package("JOVServer-3.1.0.100-windows-x64.zip", {zipFile("run/patch-stage/core_java-3.1.0.100/old.txt", "old")});
    fx.package("JOVServer-3.1.0.200-windows-x64.zip",
               basePackage("3.1.0.200", "none.stdout=" + escaped("Applying patches\n"
                                                                 "12:00:01.250 I Server - hidden info [main]\n")));
    fx.package("jovdb-16.2.0.2-windows-x64.zip",
               {zipFile("run/patch-stage/jovdb_libexec-16.2.0.2/windows-x64/bin/pg_ctl.exe", "pg 16.2.0.2")});
    fx.write("patch\\readme.zip", "not an archive");

    RunResult r = fx.patch({"-cleanAppStage=false"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Ambrel Vantor Server Patch Updates -- Version ", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "\nLooking for patch packages.\nExtracting patch packages. This may take some time...\n"));
    EXPECT_TRUE(contains(r.out, "\nActing on JOVServer-3.1.0.200-windows-x64.zip\n"));
    EXPECT_TRUE(contains(r.out, "\nActing on jovdb-16.2.0.2-windows-x64.zip\n"));
    EXPECT_FALSE(contains(r.out, "3.1.0.100-windows"));
    EXPECT_FALSE(contains(r.out, "readme"));
    EXPECT_TRUE(contains(r.out, "Extraction has completed.\nPrepare Application stage to apply JOV Server patches.\n"));
    EXPECT_TRUE(contains(r.out, "\nApplication stage is ready for patching.\n"
                                "Begin JOV Server patching process.  This may take some time...\n\n"
                                "Applying patches\n\nJOV Server patching has completed.\n"
                                "Clean patch-stage folder.\nApplying patches\n\n"));
    EXPECT_FALSE(contains(r.out, "hidden info"));
    EXPECT_FALSE(contains(r.out, "Clean Application stage folder."));
    EXPECT_EQ(r.out.substr(r.out.size() - 25), "\n\nCompleted with code 0.\n");

    // Only the newest base package was extracted.
    EXPECT_FALSE(fx.exists("run\\patch-stage\\core_java-3.1.0.100"));
    EXPECT_EQ(fx.read("run\\patch-stage\\core_java-3.1.0.200\\server.jar"), "jar 3.1.0.200");
    // First-install components, the database one from the newer package.
    EXPECT_EQ(fx.read("data\\runtimes\\17.0.8.1\\runtime.txt"), "runtime 17.0.8.1");
    EXPECT_EQ(fx.read("data\\runtimes\\17.0.8.1\\lib\\modules").size(), 100000u);
    EXPECT_EQ(fx.read("data\\nodepackages\\pkg\\index.js"), "module.exports = 1;\n");
    EXPECT_EQ(fx.read("lib\\libexec\\windows-x64\\bin\\pg_ctl.exe"), "pg 16.2.0.2");
    EXPECT_EQ(fx.read("lib\\.patch-history"),
              "core_bin-3.1.0.100=2021\n"
              "data_runtimes-latest=17.0.8.1\ndata_runtimes-17.0.8.1=2022-01-01T11\\:00\\:00.000\n"
              "data_nodepackages-latest=1.0.0.0\ndata_nodepackages-1.0.0.0=2022-01-01T11\\:00\\:00.000\n"
              "jovdb_libexec-latest=16.2.0.2\njovdb_libexec-16.2.0.2=2022-01-01T11\\:00\\:00.000\n");
    for (const char* d : {"data\\clientlaunchers\\updates", "lib\\webapp", "data\\filedepot"}) EXPECT_TRUE(fx.exists(d)) << d;

    // The stage, from the newest staged core components.
    EXPECT_TRUE(fx.exists("run\\appstage\\bin\\jovsvr.exe"));
    EXPECT_TRUE(fx.exists("run\\appstage\\lib\\jdk\\bin\\java.exe"));
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\version.txt"), "3.1.0.200");

    // The staged runs: "patch apply -v", then "patch clean", in patch mode.
    const std::string apply = stageRecord(fx, 1), clean = stageRecord(fx, 2);
    EXPECT_EQ(recordValues(apply, "arg"), (std::vector<std::string>{"patch", "apply", "-v"}));
    EXPECT_EQ(recordValues(clean, "arg"), (std::vector<std::string>{"patch", "clean"}));
    EXPECT_FALSE(fx.exists("run\\appstage\\bin\\records\\none-3.txt"));
    const auto env = recordValues(apply, "env");
    auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
    EXPECT_TRUE(has("JOV_PATCH_DIR=" + fx.slashRoot()));
    EXPECT_TRUE(has("JAVA_DIR=" + fx.slashRoot() + "/run/appstage/lib/jdk"));
    EXPECT_TRUE(has("JOV_JAVA_CP=" + fx.slashRoot() + "/run/appstage/lib/java"));
    for (const std::string& e : env) EXPECT_NE(e.rfind("JOV_ROOT_DIR=", 0), 0u) << e;

    // Every message, the child's passed lines included, stands in the log.
    const std::string log = fx.log();
    expectMirrored(r, log);
    EXPECT_FALSE(contains(log, "hidden info"));
    EXPECT_TRUE(contains(log, " Applying patches\n"));
}

// The result of the run: the patch run's exit code, or the two texts of an
// exit 0; "patch clean" only after an exit 0, the packages removed with
// -clean only after result 0.
TEST(Patch, ResultCodes) {
    struct Case {
        const char* what;
        std::string script;
        bool withController;
        DWORD code;
        bool cleanRuns;
    } cases[] = {
        {"success", "none.stdout=" + escaped("patched\n"), true, 0, true},
        {"server running", "none.stdout=" + escaped("x\n" + kRunning + "\n"), true, 1701, true},
        {"critical failure", "none.stdout=" + escaped(kCritical + "\n"), true, 1702, true},
        {"last text decides", "none.stdout=" + escaped(kCritical + "\n" + kRunning + "\n"), true, 1701, true},
        {"child's code", "none.stdout=" + escaped(kRunning + "\n") + "\nnone.exit=3", true, 3, false},
        {"child's negative code", "none.exit=-5", true, DWORD(-5), false},
        {"text inside a dropped log line", "none.stdout=" + escaped("12:00:01.250 E Patch - " + kCritical + " [x]\n"), true,
         0, true},
        {"controller missing", "", false, DWORD(-1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("result");
        fx.write("lib\\.patch-history", kInstalledHistory);
        auto items = basePackage("3.1.0.200", c.script, false, false);
        if (!c.withController) items.erase(items.begin() + 2);  // no core_bin jovsvr.exe
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", items);
        RunResult r = fx.patch({"-clean", "-cleanAppStage=false"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\nCompleted with code " + std::to_string(int(c.code)) + ".\n")) << r.out;
        EXPECT_EQ(contains(r.out, "Clean patch-stage folder."), c.cleanRuns);
        if (c.withController) {
            EXPECT_EQ(fx.exists("run\\appstage\\bin\\records\\none-2.txt"), c.cleanRuns);
            EXPECT_FALSE(fx.exists("run\\appstage\\bin\\records\\none-3.txt"));
        } else {
            EXPECT_TRUE(contains(fx.log(), " cmd.Start() error: ")) << fx.log();
        }
        // Packages go only after result 0.
        EXPECT_EQ(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"), c.code != 0);
        EXPECT_EQ(contains(r.out, "Clean all existing patch zips."), c.code == 0);
        expectMirrored(r, fx.log());
    }
}

// -clean removes the packages acted upon and nothing else: not the older
// base package, not the files that are no packages, not a package that could
// not be read.
TEST(Patch, CleanRemovesOnlyAppliedPackages) {
    PatchRoot fx("clean");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    fx.package("JOVServer-3.1.0.100-windows-x64.zip", basePackage("3.1.0.100", "", false, false));
    fx.package("jovdb-16.2.0.2-windows-x64.zip", {zipFile("run/patch-stage/jovdb_libexec-16.2.0.2/x.txt", "x")});
    fx.write("patch\\broken-1.0.0.0-windows-x64.zip", "PK\x03\x04 this is no archive");
    fx.package("readme.zip", {zipFile("run/x.txt", "x")});
    fx.package("notes-1.0.0.0-windows-x64.ZIP", {zipFile("run/notes.txt", "x")});

    RunResult r = fx.patch({"-clean"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Skipping unreadable patch package broken-1.0.0.0-windows-x64.zip: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Clean all existing patch zips.\nCleaning " + fx.path("patch\\")));
    EXPECT_FALSE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
    EXPECT_FALSE(fx.exists("patch\\jovdb-16.2.0.2-windows-x64.zip"));
    for (const char* kept : {"JOVServer-3.1.0.100-windows-x64.zip", "broken-1.0.0.0-windows-x64.zip", "readme.zip",
                             "notes-1.0.0.0-windows-x64.ZIP"})
        EXPECT_TRUE(fx.exists(std::string("patch\\") + kept)) << kept;
    EXPECT_FALSE(fx.exists("run\\notes.txt"));
    EXPECT_FALSE(fx.exists("run\\x.txt"));
    // The stage is removed after use by default.
    EXPECT_TRUE(contains(r.out, "Clean Application stage folder.\nCleaning " + fx.path("run\\appstage") + "\n\n"));
    EXPECT_FALSE(fx.exists("run\\appstage"));
    expectMirrored(r, fx.log());
}

// -extractZip=false builds the stage from what run\patch-stage holds and
// leaves every package alone, even with -clean.
TEST(Patch, WithoutExtraction) {
    PatchRoot fx("noextract");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.300-windows-x64.zip", basePackage("3.1.0.300", "", false, false));
    fx.install("java", "run\\patch-stage\\core_bin-3.1.0.200\\jovsvr.exe");
    fx.write("run\\patch-stage\\core_java-3.1.0.200\\version.txt", "staged before");

    RunResult r = fx.patch({"-extractZip=false", "-clean", "-cleanAppStage=false"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Extracting"));
    EXPECT_FALSE(contains(r.out, "Acting on"));
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\version.txt"), "staged before");
    EXPECT_FALSE(fx.exists("run\\patch-stage\\core_java-3.1.0.300"));
    EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.300-windows-x64.zip"));
    EXPECT_TRUE(contains(r.out, "Clean all existing patch zips.\nNo patch zips were acted upon in this run; none removed.\n"));

    // A missing patch-stage ends the run when the stage is prepared.
    fx.remove("run\\patch-stage");
    r = fx.patch({"-extractZip=false"});
    EXPECT_EQ(r.code, 1u);
    EXPECT_TRUE(contains(r.out, "Prepare Application stage to apply JOV Server patches.\nERROR: open " +
                                    fx.path("run\\patch-stage") + ": "))
        << r.out;
}

// Stage building: core components from the installation unless a staged one
// is newer than the history says; a missing first-install component stops
// the run before the next one is looked at.
TEST(Patch, StageSourcesAndMissingComponents) {
    PatchRoot fx("stage");
    fx.write("lib\\.patch-history", std::string(kInstalledHistory) + "core_java-3.1.0.200=x\n");
    fx.write("lib\\java\\installed.jar", "installed");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    RunResult r = fx.patch({"-cleanAppStage=false"}, {{"JOV_DEBUG", "3"}});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(fx.exists("run\\appstage\\lib\\java\\installed.jar"));
    EXPECT_FALSE(fx.exists("run\\appstage\\lib\\java\\version.txt"));
    EXPECT_TRUE(contains(r.out, "core_bin_highest  = 0.0.0.0\ncore_jdk_highest  = 0.0.0.0\ncore_java_highest = 3.1.0.200\n"
                                "Existing Node packages = 1.0.0.0\nExisting Runtime = 1.0.0.0\nExisting jovdb = 1.0.0.0\n"
                                "src_core_bin  " + fx.path("run\\patch-stage\\core_bin-3.1.0.200") + "\n"
                                "src_core_jdk  " + fx.path("run\\patch-stage\\core_jdk-3.1.0.200") + "\n"
                                "src_core_java " + fx.path("lib\\java") + "\n\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "JAVA_DIR " + fx.slashRoot() + "/run/appstage/lib/jdk\n"));

    // No runtime staged on a first installation.
    PatchRoot none("noruntime");
    auto items = basePackage("3.1.0.200", "", false, false);
    items.push_back(zipFile("run/patch-stage/data_nodepackages-1.0.0.0/index.js", "x"));
    none.package("JOVServer-3.1.0.200-windows-x64.zip", items);
    r = none.patch({});
    EXPECT_EQ(r.code, 1u);
    EXPECT_TRUE(contains(r.out, "\nERROR: at least one runtime package is required for install but none are available\n"))
        << r.out;
    EXPECT_FALSE(none.exists("data\\nodepackages"));
    EXPECT_FALSE(contains(r.out, "Begin JOV Server patching"));
    expectMirrored(r, none.log());
}

// Package names with non-ASCII suffixes are chosen as their ASCII twins: the
// hot fix of five characters (six bytes) wins over the older base package,
// and a database package with a three-character suffix is extracted.
TEST(Patch, NonAsciiPackageNames) {
    PatchRoot fx("nonascii");
    fx.write("lib\\.patch-history", "data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\n");
    const std::string hotfix = "JOVServer-3.1.0.200-HF\xC3\xA9" "01-windows-x64.zip";
    const std::string db = "jovdb-16.2.0.1-\xC3\xA9\xC3\xA9\xC3\xA9-windows-x64.zip";
    fx.package("JOVServer-3.1.0.100-windows-x64.zip", basePackage("3.1.0.100", "", false, false));
    fx.package(hotfix, basePackage("3.1.0.200", "", false, false));
    fx.package(db, {zipFile("run/patch-stage/jovdb_libexec-16.2.0.1/windows-x64/bin/pg_ctl.exe", "pg 16.2.0.1")});
    RunResult r = fx.patch({"-clean", "-cleanAppStage=false"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nActing on " + hotfix + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nActing on " + db + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "3.1.0.100-windows")) << r.out;
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\version.txt"), "3.1.0.200");
    EXPECT_EQ(fx.read("lib\\libexec\\windows-x64\\bin\\pg_ctl.exe"), "pg 16.2.0.1");
    // Only what was acted upon is cleaned away.
    EXPECT_FALSE(fx.exists("patch\\" + hotfix));
    EXPECT_FALSE(fx.exists("patch\\" + db));
    EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.100-windows-x64.zip"));
}

// One bad line in the history: the well-formed entries still count, so no
// staged component older than a recorded one is used and nothing recorded
// is installed again; a warning names the line. An existing history that
// cannot be read ends the run instead of counting as empty.
TEST(Patch, HistoryWithABadLine) {
    std::string history;
    const char* components[] = {"core_bin", "core_jdk", "core_java", "data_nodepackages", "data_runtimes", "jovdb_libexec"};
    for (int i = 0; i < 6; ++i) {
        if (i == 3) history += "stray line\n";
        history += std::string(components[i]) + "-latest=3.1.0.300\n" + components[i] + "-3.1.0.300=2023-05-01T10\\:00\\:00.000\n";
    }
    PatchRoot fx("badhistory");
    fx.write("lib\\.patch-history", history);
    fx.write("lib\\java\\installed.jar", "installed 3.1.0.300");
    fx.write("data\\runtimes\\17.0.8.1\\runtime.txt", "installed runtime");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
    RunResult r = fx.patch({"-cleanAppStage=false"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    const std::string warning = "WARNING: " + fx.path("lib\\.patch-history") +
                                ": passed over the line \"stray line\", which is not KEY=value; the other entries count.\n";
    EXPECT_TRUE(contains(r.out, "\n" + warning)) << r.out;
    EXPECT_TRUE(contains(fx.log(), " " + warning));
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\installed.jar"), "installed 3.1.0.300");
    EXPECT_FALSE(fx.exists("run\\appstage\\lib\\java\\version.txt"));
    EXPECT_EQ(fx.read("data\\runtimes\\17.0.8.1\\runtime.txt"), "installed runtime");
    EXPECT_FALSE(fx.exists("data\\nodepackages"));
    EXPECT_EQ(fx.read("lib\\.patch-history"), history);

    // Locked by another program: not read as empty.
    PatchRoot locked("lockedhistory");
    locked.write("lib\\.patch-history", history);
    locked.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
    HANDLE h = CreateFileW(widen(locked.path("lib\\.patch-history")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    r = locked.patch({});
    CloseHandle(h);
    EXPECT_EQ(r.code, 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "\nERROR: open " + locked.path("lib\\.patch-history") + ": ")) << r.out;
    EXPECT_FALSE(locked.exists("data\\runtimes"));
    EXPECT_FALSE(contains(r.out, "Begin JOV Server patching"));
}

// A history saved with a byte-order mark: a UTF-8 mark is passed over, so
// the first entry counts; a UTF-16 file ends the run with a message that
// says what it is, before anything is installed.
TEST(Patch, HistoryWithAByteOrderMark) {
    PatchRoot fx("bomhistory");
    fx.write("lib\\.patch-history", std::string("\xEF\xBB\xBF") + kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    RunResult r = fx.patch({"-cleanAppStage=false"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "runtime package is required")) << r.out;
    EXPECT_FALSE(fx.exists("data\\runtimes"));

    for (bool mark : {true, false}) {
        SCOPED_TRACE(mark ? "with its mark" : "without a mark");
        PatchRoot wide("widehistory");
        std::string utf16 = mark ? "\xFF\xFE" : "";
        for (char c : std::string(kInstalledHistory)) {
            utf16 += c;
            utf16 += '\0';
        }
        wide.write("lib\\.patch-history", utf16);
        wide.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
        r = wide.patch({"-cleanAppStage=false"});
        EXPECT_EQ(r.code, 1u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\nERROR: " + wide.path("lib\\.patch-history") + " is UTF-16 text")) << r.out;
        EXPECT_FALSE(wide.exists("data\\runtimes"));
        EXPECT_EQ(wide.read("lib\\.patch-history"), utf16) << "the history stays as it was";
    }
}
