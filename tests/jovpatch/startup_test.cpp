// jovpatch's command line, root, log file and debug output.
#include "patchroot.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Checks only the first 20 characters, so any text may follow the stamp; each 'd' in the shape
// takes any digit and every other character must match exactly, so a dash where the shape has '/'
// fails.
bool isLogStamp(const std::string& s) {
    // "YYYY/MM/DD HH:MM:SS "
    const char* shape = "dddd/dd/dd dd:dd:dd ";
    // Without this check a shorter string would be indexed past its end; a 19-character string
    // fails here.
    if (s.size() < 20) return false;
    for (size_t i = 0; i < 20; ++i)
        if (shape[i] == 'd' ? !isdigit((unsigned char)s[i]) : s[i] != shape[i]) return false;
    return true;
}

} // namespace

// -version and -h exit 0; an unknown flag or an unparsable flag value exits 2, like a standard
// flag parser's usage error; none of these runs creates the log file.
TEST(PatchStartup, FlagsAndVersion) {
    PatchRoot fx("flags");
    RunResult r = fx.patch({"-version"});
    EXPECT_EQ(r.code, 0u);
    // rfind(prefix, 0) == 0 is a starts-with test: the banner must open the output.
    EXPECT_EQ(r.out.rfind("Ambrel Vantor Server Patch Updates -- Version 3.1.0 (", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, ")\nCopyright (c) Norvella. All rights reserved.\nRevision ")) << r.out;
    EXPECT_FALSE(contains(r.out, "_"));
    // The version is printed and the program exits before any log file is opened.
    EXPECT_FALSE(fx.exists("logs\\jovpatch.log"));

    r = fx.patch({"-h"});
    EXPECT_EQ(r.code, 0u);
    for (const char* text : {"-clean\n    \tRemoves all patch zip that were acted upon after successful patch.\n",
                             "-cleanAppStage\n    \tRemoves application stage folder after use. (default true)\n",
                             "-extractZip\n    \tActually extract ZIP file content to patch-stage folder. (default true)\n",
                             "-skipselfupdate\n    \tDo not locate newer patch binary to self-update.\n",
                             "-version\n    \tPrint version information and exit.\n"})
        EXPECT_TRUE(contains(r.out, text)) << text;

    r = fx.patch({"-bogus"});
    EXPECT_EQ(r.code, 2u);
    EXPECT_EQ(r.err.rfind("flag provided but not defined: -bogus\nUsage of ", 0), 0u) << r.err;
    // A boolean flag with a value that is neither true nor false is a usage error too.
    r = fx.patch({"-clean=maybe"});
    EXPECT_EQ(r.code, 2u);
    EXPECT_FALSE(fx.exists("logs\\jovpatch.log"));
}

TEST(PatchStartup, RootAndLogFile) {
    // No logs folder: the logger's line on standard error, exit 1, nothing created.
    PatchRoot fx("nolog");
    fx.remove("logs");
    RunResult r = fx.patch({});
    EXPECT_EQ(r.code, 1u);
    EXPECT_TRUE(isLogStamp(r.err)) << r.err;
    // substr(20) skips the stamp, so the message after it must begin with "open <log path>: ".
    EXPECT_EQ(r.err.substr(20, std::string::npos).rfind("open " + fx.path("logs\\jovpatch.log") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // The failed open must not leave a logs folder behind.
    EXPECT_FALSE(fx.exists("logs"));

    // JOV_ROOT_DIR names another root: its log and patch folder are used.
    PatchRoot other("otherroot");
    other.remove("patch");
    // fx has no logs folder, yet the run gets past logging, so the log opened is the one under
    // JOV_ROOT_DIR; other has no patch folder, hence code 2.
    r = fx.patch({}, {{"JOV_ROOT_DIR", other.root()}});
    EXPECT_EQ(r.code, 2u);
    const std::string unable =
        "Unable to locate any patch files (e.g. JOVServer-version-windows-x64.zip).  Please repair the product "
        "installation folder.\n";
    EXPECT_EQ(r.err, unable);
    EXPECT_TRUE(contains(other.log(), " Looking for patch packages.\n"));
    EXPECT_TRUE(contains(other.log(), " " + unable));

    // An empty patch folder: nothing to extract. The log is appended to.
    PatchRoot empty("emptypatch");
    empty.write("logs\\jovpatch.log", "earlier\n");
    r = empty.patch({});
    EXPECT_EQ(r.code, 2u);
    EXPECT_TRUE(contains(r.out, "Extracting patch packages. This may take some time...\nNo patch content extracted\n"));
    const std::string log = empty.log();
    // The earlier content stays at the start, so the file was appended to, not rewritten.
    EXPECT_EQ(log.rfind("earlier\n", 0), 0u);
    // Offset 8 is the length of "earlier\n", so the first new line starts right after it with a
    // stamp.
    EXPECT_TRUE(isLogStamp(log.substr(8)));
    expectMirrored(r, log);
}

TEST(PatchStartup, DebugOutput) {
    PatchRoot fx("debug");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
    // The doubled dot makes this name's version unusable, so the package is skipped and only
    // logged.
    fx.package("JOVServer-3.1..0-windows-x64.zip", {zipFile("run/x.txt", "x")});
    RunResult r = fx.patch({}, {{"JOV_DEBUG", "true"},
                                {"jovadminpwd", "hunter2"},
                                {"DB_PASS", "Pass-9"},
                                {"JOV_JAVA_OPTS", "-Xss2m -Ddb.password=Opt-9"}});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    // The line of 38 dashes appears only in debug output, so the quiet loop below uses it to tell
    // whether debug was on.
    const std::string dashes(38, '-');
    const std::string log = fx.log();
    EXPECT_TRUE(contains(log, " Skipping unneeded ZIP - JOVServer-3.1..0-windows-x64.zip\n"));
    EXPECT_TRUE(contains(log, " " + dashes + "\n"));
    EXPECT_TRUE(contains(log, " Command>" + fx.path("run\\appstage\\bin\\jovsvr.exe") + " \n"));
    EXPECT_TRUE(contains(log, " patch apply -v \n"));
    EXPECT_TRUE(contains(log, " Env:\n"));
    EXPECT_TRUE(contains(log, " JOV_PATCH_DIR=" + fx.slashRoot() + "\n"));
    EXPECT_TRUE(contains(log, " JOV_DEBUG=true\n"));
    EXPECT_TRUE(contains(log, " jovadminpwd=********\n"));
    EXPECT_FALSE(contains(log, "hunter2"));
    // The wider names, and -D options inside an option text.
    EXPECT_TRUE(contains(log, " DB_PASS=********\n")) << log;
    // Only the value of the -D option is masked; -Xss2m and the property name stay readable.
    EXPECT_TRUE(contains(log, " JOV_JAVA_OPTS=-Xss2m -Ddb.password=********\n")) << log;
    for (const char* secret : {"Pass-9", "Opt-9"}) {
        EXPECT_FALSE(contains(log, secret)) << secret;
        EXPECT_FALSE(contains(r.out, secret)) << secret;
    }
    // JOV_ROOT_DIR is not passed in this run, and no line for it appears in the logged
    // environment.
    EXPECT_FALSE(contains(log, " JOV_ROOT_DIR="));
    EXPECT_TRUE(contains(r.out, "Command>" + fx.path("run\\appstage\\bin\\jovsvr.exe") + " patch apply -v \n"));
    // Levels below 3 print no stage details.
    EXPECT_FALSE(contains(r.out, "core_bin_highest"));

    // None of these JOV_DEBUG values turns on debug output: a word, a negative number and zero
    // each leave the log without the dashes.
    for (const char* level : {"yes", "-2", "0"}) {
        PatchRoot quiet("quiet");
        quiet.write("lib\\.patch-history", kInstalledHistory);
        quiet.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
        r = quiet.patch({}, {{"JOV_DEBUG", level}});
        EXPECT_EQ(r.code, 0u) << level;
        EXPECT_FALSE(contains(quiet.log(), dashes)) << level;
    }
}
