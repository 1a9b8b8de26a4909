// The controller's files at fixed names below the root are opened as
// themselves: a link (a Unix link stands in for a Windows one under Wine), a
// second name (hard link) or a link that leads nowhere at such a name, or a
// linked folder on the way, never makes the controller read, write, create
// or delete anything outside the root.
#include "servers.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The outside folder as it was: its target unchanged, nothing made there.
void expectOutsideUntouched(const FixtureRoot& outside, const std::string& content) {
    EXPECT_EQ(outside.read("target.txt"), content) << "the outside file changed";
    EXPECT_FALSE(outside.exists("missing.txt")) << "a file was made outside the root";
}

} // namespace

// The PID file: status, start and stop refuse it with their own exit code
// and a message that names it; the file it leads to stays as it is, no
// server is started, and none writes its id through a link that leads
// nowhere.
TEST(OwnFiles, LinkedPidFileIsRefused) {
    for (Plant how : {Plant::UnixLink, Plant::HardLink, Plant::Dangling}) {
        for (const char* command : {"status", "start", "stop"}) {
            // A link that leads nowhere reads as no file under Wine: only the
            // start, after which the server writes the file, must find it.
            if (how == Plant::Dangling && std::string(command) != "start") continue;
            SCOPED_TRACE(std::string(plantName(how)) + ", " + command);
            FixtureRoot fx("ownpid");
            FixtureRoot outside("ownpid-outside", false);
            ServerGuard guard({&fx});
            outside.write("target.txt", "abc\n");
            ASSERT_NO_FATAL_FAILURE(plant(fx, "run\\jovsvr.pid", outside, how));
            RunResult r = fx.jovsvrRun({command});
            EXPECT_EQ(r.code, 40u) << r.out << r.err;
            EXPECT_TRUE(contains(r.out + r.err, "ERROR: ")) << r.out << r.err;
            EXPECT_TRUE(contains(r.out + r.err, fx.path("run\\jovsvr.pid") + " is a link (")) << r.out << r.err;
            expectOutsideUntouched(outside, "abc\n");
            EXPECT_EQ(recordCount(fx, "start"), 0);
            unplant(fx, "run\\jovsvr.pid", how);
        }
    }
}

// The patch history seed: a history that is a link (also one that leads
// nowhere) or a base that is one is named in a warning; nothing is copied,
// nothing made outside.
TEST(OwnFiles, HistorySeedNeverFollowsALink) {
    struct Case {
        const char* rel;
        Plant how;
    } cases[] = {{"lib\\.patch-history", Plant::Dangling},
                 {"lib\\.patch-history", Plant::UnixLink},
                 {"lib\\.patch-history", Plant::HardLink},
                 {"lib\\.patch-base", Plant::UnixLink},
                 {"lib\\.patch-base", Plant::HardLink}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + " as a " + plantName(c.how));
        FixtureRoot fx("ownseed");
        FixtureRoot outside("ownseed-outside", false);
        outside.write("target.txt", "outside=1\n");
        fx.write("lib\\.patch-base", "base=1\n");
        ASSERT_NO_FATAL_FAILURE(plant(fx, c.rel, outside, c.how));
        RunResult r = fx.jovsvrRun({"status"});
        EXPECT_EQ(r.code, 3u) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "WARNING: " + fx.path(c.rel) + " is a link (")) << r.err;
        EXPECT_TRUE(contains(r.err, "the patch history is not seeded")) << r.err;
        expectOutsideUntouched(outside, "outside=1\n");
        if (std::string(c.rel) == "lib\\.patch-base") EXPECT_FALSE(fx.exists("lib\\.patch-history"));
        unplant(fx, c.rel, c.how);
    }
    // A plain base still seeds a missing history.
    FixtureRoot fx("ownseedplain");
    fx.write("lib\\.patch-base", "base=1\n");
    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 3u) << r.out << r.err;
    EXPECT_EQ(fx.read("lib\\.patch-history"), "base=1\n");
}

// Settings and texts that are read: the environment file is passed over
// with a warning (it may be missing); usage.txt, config.xml and
// .admin-user are refused with the link exit code.
TEST(OwnFiles, LinkedSettingsAndTextsAreNotRead) {
    struct Case {
        const char* rel;
        std::vector<std::string> args;
        DWORD code;
        const char* shown;  // how the refusal begins
    } cases[] = {
        {"data\\conf\\jovsvr.env", {"status"}, 3, "WARNING: "},
        {"lib\\scripts\\usage.txt", {"help"}, 40, "ERROR: "},
        {"lib\\webapp\\WEB-INF\\config\\config.xml", {"version"}, 40, "ERROR: "},
        {"lib\\.admin-user", {"bootstart", "status"}, 40, "ERROR: "},
    };
    const std::string outsideText = "jov_debug=12\n<entry key=\"version\">9.9</entry>\nOUTSIDE-TEXT\n";
    for (Plant how : {Plant::UnixLink, Plant::HardLink}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.rel) + " as a " + plantName(how));
            FixtureRoot fx("owntext");
            FixtureRoot outside("owntext-outside", false);
            outside.write("target.txt", outsideText);
            ASSERT_NO_FATAL_FAILURE(plant(fx, c.rel, outside, how));
            RunResult r = fx.jovsvrRun(c.args);
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            EXPECT_TRUE(contains(r.out + r.err, c.shown + fx.path(c.rel) + " is a link (")) << r.out << r.err;
            EXPECT_FALSE(contains(r.out, "Overiding ENV")) << r.out;
            EXPECT_FALSE(contains(r.out, "OUTSIDE-TEXT")) << r.out;
            EXPECT_FALSE(contains(r.out, "JOV_ROOT_DIR: ")) << "the debug level came from outside";
            expectOutsideUntouched(outside, outsideText);
            unplant(fx, c.rel, how);
        }
    }
}

// The command log of debug-log mode: a second name is removed as itself
// and the log made anew; a link that opens only as its target, and a
// linked logs folder, are refused; what they lead to stays as it was.
TEST(OwnFiles, CommandLogIsWrittenAsItself) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> debugLog = {{"JOV_DEBUG_LOG", "1"}};
    for (Plant how : {Plant::UnixLink, Plant::HardLink, Plant::Dangling}) {
        SCOPED_TRACE(plantName(how));
        FixtureRoot fx("owncmdlog");
        FixtureRoot outside("owncmdlog-outside", false);
        writeScript(fx, "config.stdout=the command's output\\n\n");
        outside.write("target.txt", "password=secret\n");
        ASSERT_NO_FATAL_FAILURE(plant(fx, "logs\\jovsvr-cmd.log", outside, how));
        RunResult r = fx.jovsvrRun({"config", "x"}, {.env = debugLog});
        expectOutsideUntouched(outside, "password=secret\n");
        if (how == Plant::HardLink) {
            EXPECT_EQ(r.code, 0u) << r.out << r.err;
            EXPECT_EQ(fx.read("logs\\jovsvr-cmd.log"), "the command's output\n");
            EXPECT_EQ(linkCount(fx.path("logs\\jovsvr-cmd.log")), 1u);
            EXPECT_EQ(linkCount(outside.path("target.txt")), 1u) << "the second name stays";
        } else {
            // Wine opens a Unix link to a file only as its target: it can
            // be refused, not removed as itself.
            EXPECT_NE(r.code, 0u) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, fx.path("logs\\jovsvr-cmd.log") + " is a link (")) << r.err;
            unplant(fx, "logs\\jovsvr-cmd.log", how);
        }
    }
    // The logs folder a link to an outside folder.
    FixtureRoot fx("owncmdlogdir");
    FixtureRoot outside("owncmdlogdir-outside", false);
    writeScript(fx, "config.stdout=the command's output\\n\n");
    outside.write("target.txt", "x");
    fx.remove("logs");
    ASSERT_TRUE(makeUnixLink(outside.root(), fx.path("logs")));
    RunResult r = fx.jovsvrRun({"config", "x"}, {.env = debugLog});
    EXPECT_NE(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, fx.path("logs") + " is a link (")) << r.err;
    EXPECT_FALSE(outside.exists("jovsvr-cmd.log"));
    removeUnixLink(fx.path("logs"));
}

// A link that leads nowhere at the start lock's name: nothing is made where
// it points.
TEST(OwnFiles, StartLockLinkLeadingNowhere) {
    FixtureRoot fx("ownlock");
    FixtureRoot outside("ownlock-outside", false);
    outside.write("target.txt", "x");
    ASSERT_NO_FATAL_FAILURE(plant(fx, "run\\jovsvr.lock", outside, Plant::Dangling));
    RunResult r = fx.jovsvrRun({"stop"});
    EXPECT_FALSE(outside.exists("missing.txt")) << "the lock was made outside the root";
    if (r.code != 0) {
        EXPECT_EQ(r.code, 31u) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "ERROR: cannot take the lock " + fx.path("run\\jovsvr.lock") + ": ")) << r.err;
    }
    unplant(fx, "run\\jovsvr.lock", Plant::Dangling);
}
