#include "logfilter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using jov::Logfilter;
using jovsvr::controllerOutputStep;
using jovsvr::filterText;
using jovsvr::getDefaultFilterString;

namespace {

// A log line of each layout with the given type.
std::string layout1(const std::string& type) { return "12:00:01.250 " + type + " Store - failed to open [open]"; }
std::string layout2(const std::string& type) {
    return "2023-04-05 12:00:01.250-0500 " + type + " [main] Store opening slowly -- [Store.java]";
}

// A filter whose output goes only to a logger (no console).
struct Captured {
    std::vector<std::string> logged;
    Logfilter filter;
    explicit Captured(const std::string& words, bool record = false)
        : filter(jovsvr::NewLogfilter([this](std::string_view s) { logged.emplace_back(s); }, "cap:", record, words)) {}
    std::string text() const {
        std::string all;
        for (const auto& s : logged)
            if (s.size() > 4) all += s.substr(4);
        return all;
    }
};

} // namespace

TEST(Logfilter, DefaultFilterWordsByDebugLevel) {
    const std::pair<int, const char*> cases[] = {
        {-1, ""}, {0, ""}, {1, "error"}, {2, "error, warning"}, {3, "error, warning"},
        {4, "error, warning, info"}, {5, "error, warning, info"}, {6, "error, warning, info, debug"},
        {100, "error, warning, info, debug"}, {1000, "error, warning, info, debug"},
    };
    for (const auto& [level, words] : cases) EXPECT_EQ(getDefaultFilterString(level), words) << level;
}

TEST(Logfilter, BothLayoutsGiveTypeAndText) {
    jov::LogLine ll;
    ASSERT_TRUE(jov::matchLogLine("12:00:01.250 I Server - ready [main]", ll));
    EXPECT_EQ(ll.type, "I");
    EXPECT_EQ(ll.text, "ready ");
    ASSERT_TRUE(jov::matchLogLine(layout2("WARN"), ll));
    EXPECT_EQ(ll.type, "WARN");
    EXPECT_EQ(ll.text, "opening slowly");
    // Searched anywhere in the line; Text runs to the line's last "[".
    ASSERT_TRUE(jov::matchLogLine("[pool-1] 09:15:00.001 E a.b.C - bad [x] value [run]\r\n", ll));
    EXPECT_EQ(ll.type, "E");
    EXPECT_EQ(ll.text, "bad [x] value ");
    // Layout 2 with an empty type word.
    ASSERT_TRUE(jov::matchLogLine("2023-04-05 12:00:01.250-0500 [main] Store opening -- [Store.java]", ll));
    EXPECT_EQ(ll.type, "");
    for (const char* plain : {"Done.", "", "JOV_SERVER_STARTED", "a - b [c]", "12:00 - [x]", "[x] - y:z"})
        EXPECT_FALSE(jov::matchLogLine(plain, ll)) << plain;
}

// The level table of the console filter over both layouts: which types each
// debug level shows.
TEST(Logfilter, LevelTableOverBothLayouts) {
    struct Row {
        int debug;
        const char* shown;  // type letters shown, of I W E D X
    };
    const Row rows[] = {{0, ""}, {1, "EX"}, {2, "WEX"}, {3, "WEX"}, {4, "IWEX"}, {5, "IWEX"}, {6, "IWEDX"}, {12, "IWEDX"}};
    const std::pair<std::string, int> types[] = {{"I", 5}, {"W", 3}, {"E", 1}, {"D", 10}, {"X", 0}};
    for (const auto& row : rows) {
        const std::string words = getDefaultFilterString(row.debug);
        for (const auto& [type, level] : types) {
            const bool shown = std::string(row.shown).find(type) != std::string::npos;
            const std::string word2 = type == "I" ? "INFO" : type == "W" ? "WARN" : type == "E" ? "ERROR"
                                    : type == "D" ? "DEBUG" : "XTRA";
            auto [t1, l1] = filterText(layout1(type), words);
            EXPECT_EQ(l1, level) << type;
            EXPECT_EQ(t1, shown ? "failed to open " : "") << "debug " << row.debug << " layout 1 type " << type;
            auto [t2, l2] = filterText(layout2(word2), words);
            EXPECT_EQ(l2, level) << word2;
            EXPECT_EQ(t2, shown ? "opening slowly" : "") << "debug " << row.debug << " layout 2 type " << word2;
            // The output step adds the line end that the Text group never holds.
            EXPECT_EQ(controllerOutputStep(layout1(type) + "\r\n", words), shown ? "failed to open \n" : "");
        }
        // Other lines pass unchanged at every level, with their own line end.
        EXPECT_EQ(filterText("Done.", words), std::make_pair(std::string("Done."), 0));
        EXPECT_EQ(controllerOutputStep("Done.\r\n", words), "Done.\r\n");
        EXPECT_EQ(controllerOutputStep("no end", words), "no end");
    }
}

TEST(Logfilter, LongLinesPassWithoutCrash) {
    const std::string big(200000, 'a');
    auto [text, level] = filterText("12:00:01.250 W Big - " + big + " [f]", "error, warning");
    EXPECT_EQ(level, 3);
    EXPECT_EQ(text, big + " ");
    // Digits and colons everywhere: no match and no runaway search.
    std::string digits;
    for (int i = 0; i < 20000; ++i) digits += "1:2-";
    digits += "[";
    EXPECT_EQ(filterText(digits, "error").first, digits);

    Captured c("");
    std::string line = std::string(70000, 'x') + "\n";
    ASSERT_FALSE(c.filter.Write(line.substr(0, 30000)));
    ASSERT_FALSE(c.filter.Write(line.substr(30000)));
    c.filter.FlushPending();
    EXPECT_EQ(c.text(), line);
}

TEST(Logfilter, LinesSplitAcrossWritesAreJoined) {
    Captured c("", true);
    const std::string hidden = "12:00:01.250 I Server - ready [main]\n";
    ASSERT_FALSE(c.filter.Write("Done.\n" + hidden.substr(0, 10)));
    EXPECT_EQ(c.text(), "Done.\n");
    EXPECT_TRUE(c.filter.pending());
    ASSERT_FALSE(c.filter.Write(hidden.substr(10) + "Question? "));
    EXPECT_EQ(c.text(), "Done.\n");  // the log line is hidden at level 0, the prompt still held
    c.filter.FlushPending();
    EXPECT_EQ(c.text(), "Done.\nQuestion? ");
    EXPECT_FALSE(c.filter.pending());
    // Flush hands on an empty piece; the logger gets it with the prefix.
    c.logged.clear();
    c.filter.Flush();
    ASSERT_EQ(c.logged.size(), 1u);
    EXPECT_EQ(c.logged[0], "cap:");
    EXPECT_EQ(c.filter.FlushRecord(), "Done.\nQuestion? ");
    EXPECT_EQ(c.filter.FlushRecord(), "");
}

TEST(Logfilter, AdmittedLogLinesShowTheirText) {
    Captured c("error");
    ASSERT_FALSE(c.filter.Write("12:00:01.250 E Store - failed to open [open]\n"
                                "12:00:01.250 I Server - ready [main]\n"
                                "12:00:01.250 X Odd - typed X [t]\nplain\n"));
    EXPECT_EQ(c.text(), "failed to open \ntyped X \nplain\n");
}

// pump() shows a partial line once the pipe falls idle, and ends at the pipe's end.
TEST(Logfilter, PumpShowsAPromptWhenThePipeFallsIdle) {
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    std::mutex mu;
    std::string seen;
    Logfilter filter([&](std::string_view s) {
        std::lock_guard<std::mutex> lock(mu);
        seen += std::string(s.substr(4));
    }, "cap:", false, [](std::string_view piece, std::string&) { return piece; });
    std::thread reader([&] { EXPECT_FALSE(jov::pump(r, filter)); });
    DWORD n;
    ASSERT_TRUE(WriteFile(w, "Answer? ", 8, &n, nullptr));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (seen == "Answer? ") break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the prompt never showed";
        Sleep(5);
    }
    ASSERT_TRUE(WriteFile(w, "yes\nlast", 8, &n, nullptr));
    CloseHandle(w);
    reader.join();
    CloseHandle(r);
    EXPECT_EQ(seen, "Answer? yes\nlast");
}

// The direct readings of the layouts and the quick refusals must give what
// the expressions give, for server lines and for any mangling of them.
TEST(Logfilter, SameAnswersAsTheExpressions) {
    const std::vector<std::string> seeds = {
        "12:00:01.250 I com.norvella.Server - request handled in 12 ms [http-nio-8443-exec-4]",
        "12:00:01.253 E Mail - delivery failed - retrying [a] [mailer]",
        "1:2:3.4 I - text [f]",
        "2023-04-05 12:00:01.254-0500 INFO [main] Scheduler job nightly cleanup -- [Scheduler.java]",
        "2023-04-05 12:00:01.255-0500 DEBUG [worker ] a.b|c  Index  merge  -- [Index.java] tail",
        "2023-04-0512:00:01.2-1 [] x -- []",
        "2023-04-05 12:00:01.254-0500 INFO [main] a b --x[c] -- [d]",
        "2023-04-05 12:00:01.254-0500 WARN [main] a b --\t[c]",
        "12:00:01.250 W a -x [b] - c [d]",
        "12:00:01.250 W a\t-\tb ] [c",
        "Processed 1500 of 3000 items - ok [x]",
        // Where the expressions give characters back: blanks to Type and
        // the class, digits of the fraction or the zone to Type, the class's
        // last blank to " -- ".
        "1:2:3.4  - - [f] ]",
        "1:2:3.45- - [f]",
        "1:2:3. x - - y [f]",
        "a1:2:3:4.5 I c - d [e]",
        "1-2-3 4:5:6.7-8 [m] -- [f]",
        "1-2-3 4:5:6.7-8[m]c.d e|f -- [f]",
        "1-2-3 4:5:6.7-8X [m] c.d -- [f] 1-2-3 4:5:6.7-8 Y [m] e -- [g]",
        "1-1-1 1:1:1.1-1 W [a]  b  c  -- [x]",
        // Carriage returns inside: "." takes them, "\s" too.
        "12:00:01.250 E Store - failed\rto open [op\ren]",
        "12:00:01.250\rE St\rore\r-\rx [f]\r",
        "2023-04-05 12:00:01.254-0500 WARN [main]\rStore open\ring -- [Store\r.java]",
    };
    const std::string alphabet = "0123456789:.-[] \t\v\r\n\fIEWDax|_\xC3\xA9";
    uint32_t state = 12345;
    auto rnd = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    int matched = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string line;
        if (i % 4 == 3) {
            for (uint32_t n = rnd(40); n > 0; --n) line += alphabet[rnd(static_cast<uint32_t>(alphabet.size()))];
        } else {
            line = seeds[rnd(static_cast<uint32_t>(seeds.size()))];
            // Two lines' worth in one: the leftmost match counts.
            if (rnd(4) == 0) line += " " + seeds[rnd(static_cast<uint32_t>(seeds.size()))];
            for (uint32_t edits = rnd(5); edits > 0 && !line.empty(); --edits) {
                size_t at = rnd(static_cast<uint32_t>(line.size()));
                char c = alphabet[rnd(static_cast<uint32_t>(alphabet.size()))];
                switch (rnd(3)) {
                case 0: line[at] = c; break;
                case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                default: line.erase(at, 1);
                }
            }
            if (rnd(2)) line += rnd(2) ? "\r\n" : "\n";
        }
        jov::LogLine fast{}, slow{};
        const bool a = jov::matchLogLine(line, fast);
        const bool b = jov::detail::matchLogLineByExpression(line, slow);
        ASSERT_EQ(a, b) << "line: " << line;
        if (a) {
            ++matched;
            ASSERT_EQ(fast.type, slow.type) << "line: " << line;
            ASSERT_EQ(fast.text, slow.text) << "line: " << line;
        }
    }
    EXPECT_GT(matched, 10000);  // the cases exercise both readings
}

// A carriage return is an ordinary character of a log line ("." and "\s"
// both take it), so a line holding one is filtered like any other.
TEST(Logfilter, CarriageReturnsInsideLogLines) {
    struct Case {
        std::string line;
        const char* type;
        const char* text;
    } cases[] = {
        {"12:00:01.250 E Store - failed\rto open [open]", "E", "failed\rto open "},
        {"12:00:01.250 E St\rore - x [op\ren]", "E", "x "},
        {"12:00:01.250\rE Store\r-\rx [f]", "E", "x "},
        {"12:00:01.250 \r Store - x [f]", "S", "x "},
        {"\r12:00:01.250 E Store - x [f]\r", "E", "x "},
        {"2023-04-05 12:00:01.250-0500 WARN [main] Store opening -- [Store\r.java]", "WARN", "opening"},
        {"2023-04-05 12:00:01.250-0500 WARN [main]\rStore open\ring -- [Store.java]", "WARN", "open\ring"},
        {"2023-04-05\r12:00:01.250-0500\rERROR\r[main\r]\rStore\rx\r--\r[f]", "ERROR", "x"},
    };
    for (const Case& c : cases) {
        for (const std::string& line : {c.line, c.line + "\r\n"}) {
            jov::LogLine fast, slow;
            ASSERT_TRUE(jov::matchLogLine(line, fast)) << line;
            ASSERT_TRUE(jov::detail::matchLogLineByExpression(line, slow)) << line;
            EXPECT_EQ(fast.type, c.type) << line;
            EXPECT_EQ(fast.text, c.text) << line;
            EXPECT_EQ(slow.type, fast.type) << line;
            EXPECT_EQ(slow.text, fast.text) << line;
        }
    }
    // Through the filter: hidden at debug level 0, their texts at level 6;
    // a plain line with a carriage return passes as it is.
    for (const char* words : {"", "error, warning, info, debug"}) {
        Captured f(words);
        std::string all, shown;
        for (const Case& c : cases) {
            all += c.line + "\r\n";
            if (*words) shown += std::string(c.text) + "\n";
        }
        all += "Done.\rmore\r\n";
        shown += "Done.\rmore\r\n";
        ASSERT_FALSE(f.filter.Write(all));
        EXPECT_EQ(f.text(), shown) << words;
    }
}

// Lines built to make a backtracking search run for seconds (16,000 times
// " - [" after a time of day, thousands of times of day or dates) are read
// at the cost of any other line of their length: each is read here 50
// times, which the expressions would take many minutes for.
TEST(Logfilter, PathologicalLinesCostNoMoreThanOthers) {
    auto times = [](const std::string& part, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += part;
        return s;
    };
    const std::string stairs = times(" - [", 16000);
    struct Case {
        std::string line;
        bool match;
        const char* type;
    } cases[] = {
        {"1:1:1.1 E " + stairs, false, ""},
        {"] 1:1:1.1 E " + stairs, false, ""},
        {"1:1:1.1 E [x]" + stairs, false, ""},
        {"1:1:1.1 E " + stairs + "]", true, "E"},
        {std::string("]") + times("1:1:1.1 E ", 8000), false, ""},
        {std::string("]") + times("1-1-1 1:1:1.1-1 W [a] ", 8000), false, ""},
        {std::string("1-1-1 1:1:1.1-1 W [a] ") + times("b -- [", 16000), false, ""},
        {std::string("1-1-1 1:1:1.1-1 W [a] ") + times("b -- [", 16000) + "]", true, "W"},
        // The leftmost time of day starts the match: Type is the next one's "1".
        {times("12:00:01.250 ", 5000) + "I x - y [" + times("z", 50000) + "]", true, "1"},
    };
    for (int round = 0; round < 50; ++round) {
        for (const Case& c : cases) {
            const std::string line = c.line + "\n";
            jov::LogLine ll;
            ASSERT_EQ(jov::matchLogLine(line, ll), c.match) << c.line.substr(0, 40);
            if (c.match) {
                EXPECT_EQ(ll.type, c.type);
            }
        }
    }
    // Whole through the filter, in pieces as a pipe delivers them: the
    // refused ones pass unchanged, the others give their texts.
    Captured f("error, warning, info, debug");
    f.filter.setMaxPending(SIZE_MAX);
    std::string expected;
    for (const Case& c : cases) {
        const std::string line = c.line + "\n";
        for (size_t i = 0; i < line.size(); i += 4096) ASSERT_FALSE(f.filter.Write(std::string_view(line).substr(i, 4096)));
        jov::LogLine ll;
        if (jov::matchLogLine(line, ll)) expected += std::string(ll.text) + "\n";
        else expected += line;
    }
    EXPECT_EQ(f.text(), expected);
}

// Without a logger, runs of lines that hold no "]" skip the output step and
// pass in one piece: the text is the same as line by line, however the
// output is cut into writes.
TEST(Logfilter, PlainRunsPassAsLineByLine) {
    const std::string output =
        "plain one\n12:00:01.250 I Server - ready [main]\nplain two\nplain three\n"
        "2023-04-05 12:00:01.250-0500 WARN [main] Store opening -- [Store.java]\n] odd\n\n"
        "12:00:01.250 E Store - failed [open]\r\nno end";
    for (int debug : {0, 1, 6}) {
        const std::string words = getDefaultFilterString(debug);
        Captured lineByLine(words);
        ASSERT_FALSE(lineByLine.filter.Write(output));
        lineByLine.filter.FlushPending();
        for (size_t cut = 1; cut < output.size(); cut += 7) {
            Logfilter runs = jovsvr::NewLogfilter(nullptr, "no console", true, words);
            for (size_t i = 0; i < output.size(); i += cut)
                ASSERT_FALSE(runs.Write(std::string_view(output).substr(i, cut)));
            runs.FlushPending();
            EXPECT_EQ(runs.FlushRecord(), lineByLine.text()) << debug << " " << cut;
        }
    }
}
