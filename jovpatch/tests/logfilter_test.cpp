// The patch applier's output filter and the result texts of the patch run.
#include "jovpatch.h"

#include <gtest/gtest.h>

using namespace jovpatch;

// The level maps to the words the filter passes. Levels up to 1, negatives included, give only
// error; each further step of two adds the next word; 6 to 100 give all four; anything above 100
// gives an empty list.
TEST(PatchFilter, WordsPerLevel) {
    const std::pair<int, const char*> cases[] = {
        {-1, "error"}, {0, "error"}, {1, "error"}, {2, "error, warning"}, {3, "error, warning"},
        {4, "error, warning, info"}, {5, "error, warning, info"}, {6, "error, warning, info, debug"},
        {100, "error, warning, info, debug"}, {101, ""}};
    for (auto [level, words] : cases) EXPECT_EQ(filterStringFor(level), words) << level;
}

TEST(PatchFilter, LinesPassedPerLevel) {
    const std::string I = "12:00:01.250 I Server - ready [main]\n";
    const std::string W = "12:00:01.250 W Server - slow [main]\n";
    const std::string E = "12:00:01.250 E Store - failed to open [open]\n";
    const std::string D = "2024-01-02 12:00:01.250-0500 DEBUG [main] Store detail -- [Store.java]\n";
    const std::string X = "12:00:01.250 X Other - odd [x]\n";
    const std::string plain = "Applying core_bin-3.1.0.200\n";
    struct Case {
        int level;
        bool i, w, e, d, x;
    } cases[] = {
        {0, false, false, false, false, true},  {1, false, false, false, false, true},
        {2, false, true, true, false, true},    {3, false, true, true, false, true},
        {4, true, true, true, false, true},     {5, true, true, true, false, true},
        {6, true, true, true, true, true},      {100, true, true, true, true, true},
        {101, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string f = filterStringFor(c.level);
        // A line passes when filterText gives back any text to show.
        auto passes = [&](const std::string& line) { return !filterText(line, f).first.empty(); };
        EXPECT_EQ(passes(I), c.i) << c.level;
        EXPECT_EQ(passes(W), c.w) << c.level;
        EXPECT_EQ(passes(E), c.e) << c.level;
        EXPECT_EQ(passes(D), c.d) << c.level;
        EXPECT_EQ(passes(X), c.x) << c.level;
        EXPECT_TRUE(passes(plain)) << c.level;
    }
    // A filtered E line comes back cut to its message, the space before the bracketed part kept,
    // together with 1. A plain line under an empty list comes back whole, together with 0.
    EXPECT_EQ(filterText(E, "error, warning"), std::make_pair(std::string("failed to open "), 1));
    EXPECT_EQ(filterText(plain, ""), std::make_pair(plain, 0));
}

TEST(PatchFilter, WholeLinesHeldUntilTheirLineEnd) {
    jov::Logfilter f = NewPatchLogfilter(nullptr, "test");
    f.Write("first li");
    EXPECT_EQ(f.FlushRecord(), "");  // a partial line waits
    f.Write("ne\r\n12:00:01.250 I Server - hidden [main]\nsec");
    EXPECT_EQ(f.FlushRecord(), "first line\r\n");
    f.Write("ond\n");
    f.Write("\n");
    f.Write("tail without end");
    EXPECT_EQ(f.FlushRecord(), "second\n\n");
    f.FlushPending();
    EXPECT_EQ(f.FlushRecord(), "tail without end");
}

// A line of over 200 KB, written in 4096-byte pieces, is recorded as one unchanged line, and the
// running text at its end is still found.
TEST(PatchFilter, LongLinesStayWhole) {
    jov::Logfilter f = NewPatchLogfilter(nullptr, "test");
    std::string big(200000, 'x');
    const std::string line = big + " ERROR: Cannot apply patch while JOV Server is running.\n";
    for (size_t i = 0; i < line.size(); i += 4096) f.Write(std::string_view(line).substr(i, 4096));
    f.FlushPending();
    const std::string rec = f.FlushRecord();
    EXPECT_EQ(rec, line);
    EXPECT_EQ(scanPatchResult(rec, 0), kExitServerRunning);
}

// The scan ignores letter case and spaces around a line. The critical text needs a component with
// a version after "Patch apply", the running text needs its final period, and the colon may be
// followed directly by the text. When both texts occur the later line decides: 1701 for the
// running text, 1702 for the critical one. The last line is read even without its line end.
TEST(PatchResult, ScanOfRecordedOutput) {
    const std::string running = "ERROR: Cannot apply patch while JOV Server is running.\n";
    const std::string critical = "CRITICAL FAILURE: Patch apply core_java-3.1.0.200 failed\n";
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {"", 0},
        {"all done\n", 0},
        {running, 1701},
        {"  error: cannot APPLY patch while jov server is running.  \r\n", 1701},
        {critical + running, 1701},
        {running + critical, 1702},
        {"critical failure:Patch apply x-1.2.3.4\n", 1702},
        {"CRITICAL FAILURE: Patch apply core_java failed\n", 0},
        {"CRITICAL FAILURE: Patch apply core_java-3.1.0.200", 1702},  // last line without its end
        {"ERROR: Cannot apply patch while JOV Server is running\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scanPatchResult(c.text, 0), c.result) << c.text;
}

TEST(PatchLogLine, Layout) {
    SYSTEMTIME t{};
    t.wYear = 2024, t.wMonth = 3, t.wDay = 7, t.wHour = 9, t.wMinute = 5, t.wSecond = 1;
    EXPECT_EQ(logLine(t, "text"), "2024/03/07 09:05:01 text\n");
    EXPECT_EQ(logLine(t, "text\n"), "2024/03/07 09:05:01 text\n");
    EXPECT_EQ(logLine(t, ""), "2024/03/07 09:05:01 \n");
}

// The direct readings of the two result texts give what the patch command's
// expressions give, for the texts and for any mangling of them.
TEST(PatchResult, TextsReadAsTheExpressionsRead) {
    const std::vector<std::string> seeds = {
        "ERROR: Cannot apply patch while JOV Server is running.",
        "error: cannot APPLY patch while jov server is running.",
        "CRITICAL FAILURE: Patch apply core_java-3.1.0.200 failed",
        "critical failure:Patch apply x-1.2.3.4",
        "CRITICAL FAILURE: \t Patch apply\tcomp-1.2.3. tail",
        "CRITICAL FAILURE:Patch apply a-b-1.2.3.4",
        "critical failure: critical failure: patch apply -...",
        "CRITICAL FAILURE: Patch apply \xC3\x85sa\rb-1.2.3.4",
    };
    // The alphabet holds the characters the texts are made of, plus the bytes of one non-ASCII
    // letter, so edits can form and break matches.
    const std::string alphabet = "0123456789.-: \t\rcritalfuepPhyCRITALFUE\xC3\x85";
    // A fixed seed makes every run test the same lines.
    uint32_t state = 4711;
    auto rnd = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        // Only the upper bits of the state are used, reduced modulo n.
        return (state >> 8) % n;
    };
    int running = 0, critical = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string line = seeds[rnd(static_cast<uint32_t>(seeds.size()))];
        if (rnd(3) == 0) line += " " + seeds[rnd(static_cast<uint32_t>(seeds.size()))];
        // Between zero and five edits follow, each replacing, inserting or erasing one byte at a
        // random place.
        for (uint32_t edits = rnd(6); edits > 0 && !line.empty(); --edits) {
            const size_t at = rnd(static_cast<uint32_t>(line.size()));
            const char c = alphabet[rnd(static_cast<uint32_t>(alphabet.size()))];
            switch (rnd(3)) {
            case 0: line[at] = c; break;
            case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            default: line.erase(at, 1);
            }
        }
        // The direct readings must agree with the expression readings on every line.
        const bool r = isServerRunningText(line), c = isCriticalFailureText(line);
        ASSERT_EQ(r, detail::serverRunningByExpression(line)) << line;
        ASSERT_EQ(c, detail::criticalFailureByExpression(line)) << line;
        running += r, critical += c;
    }
    // The counts make sure many lines matched, so agreement is not only on lines that match
    // neither text.
    EXPECT_GT(running, 5000);
    EXPECT_GT(critical, 20000);
}

// Lines of any length are scanned whole and in linear time: the texts
// repeated over 900 KB (which overflowed the expression's bounds), the
// text only at the end of a long line, a carriage return inside the
// component. Each goes through the filter in pipe-sized pieces first.
TEST(PatchResult, LongAndPathologicalLines) {
    auto times = [](const std::string& part, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += part;
        return s;
    };
    // The head is 30 bytes long, so 30000 copies make 900000 bytes with no component after them.
    const std::string heads = times("CRITICAL FAILURE: Patch apply ", 30000);  // 900 KB
    // A start shaped like a log line, followed by 16000 separators that never reach a closing
    // bracket.
    const std::string stairs = std::string("1:1:1.1 E ") + times(" - [", 16000);
    struct Case {
        const char* what;
        std::string output;
        int result;
    } cases[] = {
        {"repeated 1702 heads", heads + "\n", 0},
        {"repeated heads, then a component", heads + "core_java-3.1.0.200 failed\n", 1702},
        {"a component before the heads", "x-1.2.3.4 " + heads + "\n", 0},
        {"1701 text after 900 KB", std::string(900000, 'x') + "ERROR: Cannot apply patch while JOV Server is running.\r\n",
         1701},
        {"almost the 1701 text, repeated", times("error: cannot apply patch while jov server is running ", 16000) + "\n", 0},
        {"a carriage return in the component", "CRITICAL FAILURE: Patch apply core\rjava-3.1.0.200\r\n", 1702},
        {"a stair of log-line parts, then 1701",
         stairs + "\nERROR: Cannot apply patch while JOV Server is running.\n", 1701},
        {"1701, then a stair of log-line parts with the 1702 text",
         "ERROR: Cannot apply patch while JOV Server is running.\n" + stairs +
             " CRITICAL FAILURE: Patch apply a-1.2.3.4\n",
         1702},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jov::Logfilter f = NewPatchLogfilter(nullptr, "test");
        // Pieces of 65536 bytes match the pipe-sized writes the filter sees in a run.
        for (size_t i = 0; i < c.output.size(); i += 65536) f.Write(std::string_view(c.output).substr(i, 65536));
        f.FlushPending();
        const std::string rec = f.FlushRecord();
        EXPECT_EQ(rec.size(), c.output.size());  // plain lines: every one passes whole
        EXPECT_TRUE(rec == c.output);
        EXPECT_EQ(scanPatchResult(rec, 0), c.result);
    }
}
