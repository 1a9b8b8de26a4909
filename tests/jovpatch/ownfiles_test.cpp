// jovpatch's files at fixed names below the root (its log, the patch
// history, the controller's command log, the start lock) are opened as
// themselves, what it quotes from them stays on its log line, and one patch
// run at a time works on an installation.
#include "patchroot.h"
#include "wintext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kRunning = "ERROR: Cannot apply patch while JOV Server is running.";

} // namespace

// The log: a second name is removed as itself and the log made anew; a
// link that opens only as its target, a link that leads nowhere and a
// linked logs folder are refused (exit 1). Nothing outside changes.
TEST(PatchOwnFiles, LogIsWrittenAsItself) {
    for (Plant how : {Plant::UnixLink, Plant::HardLink, Plant::Dangling}) {
        SCOPED_TRACE(plantName(how));
        PatchRoot fx("pownlog");
        FixtureRoot outside("pownlog-outside", false);
        outside.write("target.txt", "@echo off\r\n");
        prepareInstalled(fx);
        ASSERT_NO_FATAL_FAILURE(plant(fx, "logs\\jovpatch.log", outside, how));
        RunResult r = fx.patch({});
        EXPECT_EQ(outside.read("target.txt"), "@echo off\r\n") << "the outside file changed";
        EXPECT_FALSE(outside.exists("missing.txt")) << "a file was made outside the root";
        if (how == Plant::HardLink) {
            EXPECT_EQ(r.code, 0u) << r.out << r.err;
            EXPECT_EQ(linkCount(outside.path("target.txt")), 1u);
            EXPECT_EQ(linkCount(fx.path("logs\\jovpatch.log")), 1u);
            EXPECT_TRUE(contains(fx.log(), "Completed with code 0.")) << fx.log();
        } else {
            EXPECT_EQ(r.code, 1u) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, fx.path("logs\\jovpatch.log") + " is a link (")) << r.err;
            unplant(fx, "logs\\jovpatch.log", how);
        }
    }
    PatchRoot fx("pownlogdir");
    FixtureRoot outside("pownlogdir-outside", false);
    outside.write("target.txt", "x");
    prepareInstalled(fx);
    fx.remove("logs");
    ASSERT_TRUE(makeUnixLink(outside.root(), fx.path("logs")));
    RunResult r = fx.patch({});
    EXPECT_EQ(r.code, 1u) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, fx.path("logs") + " is a link (")) << r.err;
    EXPECT_FALSE(outside.exists("jovpatch.log"));
    removeUnixLink(fx.path("logs"));
}

// The patch history holds state: a link or second name is refused with its
// own exit code (1703) and a message naming it; nothing is appended to what
// it leads to. A link that leads nowhere is not made where it points.
TEST(PatchOwnFiles, LinkedHistoryIsRefused) {
    for (Plant how : {Plant::UnixLink, Plant::HardLink, Plant::Dangling}) {
        SCOPED_TRACE(plantName(how));
        PatchRoot fx("pownhist");
        FixtureRoot outside("pownhist-outside", false);
        outside.write("target.txt", "core_bin-1.0.0.0=x\n");
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, true));
        ASSERT_NO_FATAL_FAILURE(plant(fx, "lib\\.patch-history", outside, how));
        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(outside.read("target.txt"), "core_bin-1.0.0.0=x\n") << "the outside history changed";
        EXPECT_FALSE(outside.exists("missing.txt")) << "a history was made outside the root";
        EXPECT_TRUE(contains(r.out, fx.path("lib\\.patch-history") + " is a link (")) << r.out;
        if (how != Plant::Dangling) {
            EXPECT_EQ(r.code, 1703u) << r.out << r.err;
            EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
        }
        unplant(fx, "lib\\.patch-history", how);
    }
}

// A history line that is not KEY=value is quoted in the warning with its
// control characters written as \xHH: it cannot start a log line of its own.
TEST(PatchOwnFiles, QuotedHistoryLineStaysOnItsLine) {
    PatchRoot fx("pownquote");
    prepareInstalled(fx);
    fx.write("lib\\.patch-history", std::string(kInstalledHistory) +
                                        "\" & echo pwned > C:\\outside\\pwned.txt & rem\r2001/01/01 00:00:00 forged\r\r\n");
    RunResult r = fx.patch({});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    const std::string shown = "passed over the line \"\" & echo pwned > C:\\outside\\pwned.txt & rem\\x0D2001/01/01 "
                              "00:00:00 forged\\x0D\", which is not KEY=value";
    EXPECT_TRUE(contains(r.out, shown)) << r.out;
    EXPECT_TRUE(contains(fx.log(), shown)) << fx.log();
    EXPECT_FALSE(contains(fx.log(), "\r2001/01/01")) << "a forged line in the log";
}

// A refusal that the staged controller wrote to its command log, which was
// then emptied, renamed, written over with as many other bytes or cut
// shorter: no success, and the package stays. The log is read while the run
// lasts, so a refusal read before the change still shows (the stand-in
// changes the log, where the case says so, only once jovpatch's own log
// shows that the refusal was read).
TEST(PatchOwnFiles, CommandLogThatCannotBeReadWholeIsNoSuccess) {
    const struct {
        const char* then;
        bool afterItWasRead;
    } cases[] = {{"truncate", false}, {"rename", false}, {"rewrite", true}, {"truncate", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.then) + (c.afterItWasRead ? ", after it was read" : ""));
        PatchRoot fx("powncmdlog");
        fx.write("lib\\.patch-history", kInstalledHistory);
        std::string script = "none.stdout=" + escaped(kRunning + "\n") + "\nnone.stdout_to=" +
                             fx.path("logs\\jovsvr-cmd.log") + "\nnone.stdout_to_then=" + c.then + "\n";
        if (c.afterItWasRead) script += "none.stdout_to_wait=" + fx.path("logs\\jovpatch.log") + "|" + kRunning + "\n";
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", script, false, false));
        RunResult r = fx.patch({"-clean"});
        EXPECT_NE(r.code, 0u) << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "Completed with code 0.")) << r.out;
        EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
        EXPECT_TRUE(contains(r.out, "cannot be read whole")) << r.out;
        if (!c.afterItWasRead) continue;
        EXPECT_TRUE(contains(r.out, "\n" + kRunning + "\n")) << r.out;
        if (std::string(c.then) == "rewrite")
            EXPECT_EQ(fx.read("logs\\jovsvr-cmd.log"), std::string(kRunning.size() + 1, 'x'));
    }
}

// Two patch runs on one installation: the second waits for the first, says
// why, and then runs; a patch run during a start waits for the start.
namespace {

// Runs `second` while `first` is held; the hold ends once the second has
// logged that it waits at the lock, or once it has ended without waiting.
// The hold is what proves the two met: no sleep decides who comes first.
void whileHeld(const PatchRoot& fx, const std::string& release, const std::string& notice,
               const std::function<void()>& second) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        second();
        done = true;
    });
    for (ULONGLONG end = GetTickCount64() + 120000; !done && GetTickCount64() < end; Sleep(20))
        if (contains(fx.log(), notice)) break;
    fx.write(release, "");
    t.join();
}

} // namespace

TEST(PatchOwnFiles, OnePatchRunAtATime) {
    const char* notice = "Another patch run, or a start, restart or stop of Ambrel Vantor Server, is under way in this "
                         "installation; waiting for it to end (at most 15 minutes)...\n";
    {
        PatchRoot fx("pownlock");
        fx.write("lib\\.patch-history", kInstalledHistory);
        // The first run's staged controller is held until the second run
        // waits at the lock (the second's own staged run finds it let go).
        fx.package("JOVServer-3.1.0.200-windows-x64.zip",
                   basePackage("3.1.0.200", "none.wait_for=" + fx.path("release-first") + "\n", false, false));
        RunResult first, second;
        std::thread t([&] { first = fx.patch({"-cleanAppStage=false"}); });
        // Once the first run's staged controller runs, the first holds the lock.
        const bool running = awaitFile(fx.path("run\\appstage\\bin\\records\\none-1.txt"));
        if (running) whileHeld(fx, "release-first", notice, [&] { second = fx.patch({"-cleanAppStage=false"}); });
        fx.write("release-first", "");
        t.join();
        ASSERT_TRUE(running) << first.out << first.err;
        EXPECT_EQ(first.code, 0u) << first.out << first.err;
        EXPECT_EQ(second.code, 0u) << second.out << second.err;
        EXPECT_FALSE(contains(first.out, notice)) << first.out;
        EXPECT_TRUE(contains(second.out, notice)) << second.out;
        EXPECT_TRUE(contains(fx.log(), notice));
    }
    {
        PatchRoot fx("pownlockstart");
        prepareInstalled(fx);
        // A start whose first probe is held keeps the lock meanwhile.
        fx.write("lib\\jdk\\bin\\standin.ini", "util xmx.wait_for=" + fx.path("release-start") +
                                                  "\nstart.stdout=\nstart.marker_delay_ms=50\n");
        RunResult start, patch;
        std::thread t([&] { start = fx.jovsvrRun({"start"}); });
        const bool probing = awaitFile(fx.path("lib\\jdk\\bin\\last-util-xmx.txt"));
        if (probing) whileHeld(fx, "release-start", notice, [&] { patch = fx.patch({}); });
        fx.write("release-start", "");
        t.join();
        fx.jovsvrRun({"stop"});
        ASSERT_TRUE(probing) << start.out << start.err;
        EXPECT_EQ(start.code, 0u) << start.out << start.err;
        EXPECT_TRUE(contains(patch.out, notice)) << patch.out;
    }
}
