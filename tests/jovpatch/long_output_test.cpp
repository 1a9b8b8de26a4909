// jovpatch with server output that is long or built to make a backtracking
// search run long: the staged run is shown and logged whole, its result
// texts are still found, and the run ends as any other.
#include "patchroot.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string times(const std::string& part, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += part;
    return s;
}

} // namespace

TEST(PatchOutput, LongAndPathologicalLines) {
    const std::string running = "ERROR: Cannot apply patch while JOV Server is running.";
    // 900 KB of the 1702 text's head.
    const std::string heads = times("CRITICAL FAILURE: Patch apply ", 30000);
    // A time of day and 16,000 times " - [".
    const std::string stairs = std::string("1:1:1.1 E ") + times(" - [", 16000);
    struct Case {
        const char* what;
        std::string output;
        DWORD code;
    } cases[] = {
        {"900 KB line of 1702 heads", "Applying\n" + heads + "\n", 0},
        {"900 KB line of 1702 heads, then a component", heads + "core_java-3.1.0.200 failed\n", 1702},
        {"a stair of log-line parts, then 1701", stairs + "\n" + running + "\n", 1701},
        {"1701 at the end of a stair, without a line end", "] " + stairs + " " + running, 1701},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("longout");
        fx.write("lib\\.patch-history", kInstalledHistory);
        fx.write("output.txt", c.output);
        fx.package("JOVServer-3.1.0.200-windows-x64.zip",
                   basePackage("3.1.0.200", "none.stdout_file=" + fx.path("output.txt"), false, false));
        RunResult r = fx.patch({});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contains(r.out, "\nCompleted with code " + std::to_string(c.code) + ".\n"));
        // Shown and logged whole (a log line for each); the stage is
        // removed as after any run.
        EXPECT_TRUE(contains(r.out, c.output));
        const std::string log = fx.log();
        for (size_t pos = 0, end; pos < c.output.size(); pos = end + 1) {
            end = std::min(c.output.find('\n', pos), c.output.size());
            EXPECT_TRUE(contains(log, std::string(" ").append(c.output, pos, end - pos) + "\n")) << pos;
        }
        EXPECT_FALSE(fx.exists("run\\appstage"));
    }
}
