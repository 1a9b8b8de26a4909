// First-install components that are missing, and removals that fail: a
// package that cannot be removed, a stage file that cannot be removed.
#include "patchroot.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Held open by the test, sharing reading and writing but not deletion.
class Held {
public:
    explicit Held(const std::string& path)
        : h_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr)) {}
    ~Held() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

} // namespace

// Node packages and database binaries required by a first installation but
// missing from every package: the run ends with the text and exit 1 before
// the patch run; what came before them (the runtime) stays installed.
TEST(PatchStage, MissingFirstInstallComponents) {
    struct Case {
        const char* what;
        const char* history;
        std::vector<ZipItem> extra;
        const char* message;
        bool runtimeInstalled;
    } cases[] = {
        {"node packages", "jovdb_libexec-1.0.0.0=x\n",
         {zipFile("run/patch-stage/data_runtimes-17.0.8.1/runtime.txt", "runtime")},
         "ERROR: node packages are required for install but are missing\n", true},
        {"database binaries", "data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\n",
         {},
         "\nERROR: jovdb windows binaries are required for install but are missing\n", false},
        // Staged, but without the windows-x64 folder that holds them.
        {"database binaries staged without their folder", "data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\n",
         {zipFile("run/patch-stage/jovdb_libexec-16.2.0.1/linux-x64/bin/jovdb", "db")},
         "\nERROR: jovdb windows binaries are required for install but are missing\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("missing");
        fx.write("lib\\.patch-history", c.history);
        auto items = basePackage("3.1.0.200", "", false, false);
        items.insert(items.end(), c.extra.begin(), c.extra.end());
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", items);
        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, 1u) << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_FALSE(contains(r.out, "Begin JOV Server patching"));
        EXPECT_EQ(fx.exists("data\\runtimes\\17.0.8.1\\runtime.txt"), c.runtimeInstalled);
        EXPECT_EQ(contains(fx.read("lib\\.patch-history"), "data_runtimes-latest=17.0.8.1\n"), c.runtimeInstalled);
        EXPECT_FALSE(fx.exists("data\\nodepackages"));
        EXPECT_FALSE(fx.exists("lib\\libexec\\windows-x64\\bin"));
        EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
        expectMirrored(r, fx.log());
    }
}

// With -clean after a successful patch, a package that cannot be removed is
// named with the error and the next one is still removed; the result stays 0.
TEST(PatchStage, PackageThatCannotBeRemoved) {
    PatchRoot fx("cleanfail");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    fx.package("jovdb-16.2.0.2-windows-x64.zip", {zipFile("run/patch-stage/db/x.txt", "x")});
    const std::string base = fx.path("patch\\JOVServer-3.1.0.200-windows-x64.zip");
    RunResult r;
    {
        Held hold(base);
        ASSERT_TRUE(hold.ok());
        r = fx.patch({"-clean"});
    }
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Clean all existing patch zips.\nCleaning " + base + "\nUnable to remove file.remove " +
                                    base + ": "))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nCleaning " + fx.path("patch\\jovdb-16.2.0.2-windows-x64.zip") + "\n"));
    EXPECT_TRUE(fileExists(base));
    EXPECT_FALSE(fx.exists("patch\\jovdb-16.2.0.2-windows-x64.zip"));
    EXPECT_TRUE(contains(r.out, "\nCompleted with code 0.\n"));
    expectMirrored(r, fx.log());
}

// A file of the stage that cannot be removed is named; the run goes on and
// its result stands.
TEST(PatchStage, StageRemovalFails) {
    PatchRoot fx("stagefail");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    const std::string held = fx.path("run\\appstage\\lib\\java\\held.jar");
    fx.write("run\\appstage\\lib\\java\\held.jar", "held");
    RunResult r;
    {
        Held hold(held);
        ASSERT_TRUE(hold.ok());
        r = fx.patch({});
    }
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Clean Application stage folder.\nCleaning " + fx.path("run\\appstage") +
                                    "\nFailed to clean remove file: " + held + "\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nCompleted with code 0.\n"));
    EXPECT_TRUE(fileExists(held));
    expectMirrored(r, fx.log());
}
