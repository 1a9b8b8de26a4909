/*
 * Tests the config reader: parseConfig's grammar and exact error texts, parseConfigKeepingPairs,
 * which passes over bad lines and names the first one, loadConfig's error for a missing file, and
 * readConfig, which tells the kinds of refusal apart. Keys come back lower-cased and values as
 * written. A refused content can still leave in the map the pairs read before its bad line.
 */
#include "config.h"

#include <gtest/gtest.h>

using jov::ConfigMap;
using jov::parseConfig;

namespace {

// One row of the grammar table: the file content, the map parseConfig must leave, and the exact
// error text.
struct Case {
    const char* name;
    std::string content;
    ConfigMap want;
    std::string error;  // empty: success
};

} // namespace

TEST(LoadConfig, Grammar) {
    // As the rows expect, the key is the longest blank-free run before an '=', so "A=B=C" gives
    // key "a=b". The value runs to the line end without its "\r", and a line starting with a blank
    // or '#' is passed over.
    const Case cases[] = {
        {"plain pair", "NAME=value\n", {{"name", "value"}}, ""},
        {"crlf value", "NAME=value\r\n", {{"name", "value"}}, ""},
        {"empty value", "NAME=\n", {{"name", ""}}, ""},
        {"value with blanks and =", "NAME=a b=c\n", {{"name", "a b=c"}}, ""},
        {"leading blank kept", "NAME= value\n", {{"name", " value"}}, ""},
        {"key swallows first =", "A=B=C\n", {{"a=b", "C"}}, ""},
        {"value is never a comment", "NAME=#x\n", {{"name", "#x"}}, ""},
        {"comments and blank lines", "# c\n\n   \nA=1\n#B=2\n", {{"a", "1"}}, ""},
        {"indented lines ignored", "  A=1\n\tB=2\nC=3\n", {{"c", "3"}}, ""},
        {"keys lower-cased", "JOV_DEBUG=3\n", {{"jov_debug", "3"}}, ""},
        {"later value wins", "A=1\nA=2\n", {{"a", "2"}}, ""},
        {"key then empty line", "A=\n\nB=2\n", {{"a", "\n"}, {"b", "2"}}, ""},
        {"one line feed", "\n", {}, ""},
        {"no final line feed", "A=1\nB=2", {}, "config file does not end with a newline character"},
        {"empty file", "", {}, "config file does not end with a newline character"},
        {"blank around =", "A=1\nNAME = value\nB=2\n", {{"a", "1"}},
         "unable to process line in cfg file containing NAME = value\n"},
        {"word without =", "A=1\njustaword\r\n", {{"a", "1"}},
         "unable to process line in cfg file containing justaword\r\n"},
        {"line starting with =", "=x\n", {}, "unable to process line in cfg file containing =x\n"},
        // As editors save it: a UTF-8 byte-order mark is no part of the first key.
        {"UTF-8 mark", "\xEF\xBB\xBFJOV_HOSTNAME=h\nB=2\n", {{"jov_hostname", "h"}, {"b", "2"}}, ""},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", {}, "config file does not end with a newline character"},
        {"UTF-8 mark, no final line feed", "\xEF\xBB\xBF" "A=1", {}, "config file does not end with a newline character"},
        {"UTF-16 with its mark", std::string("\xFF\xFE" "A\0=\0" "1\0\n\0", 10), {}, "config file is UTF-16 text"},
        {"UTF-16 without a mark", std::string("A\0=\0" "1\0\n\0", 8), {}, "config file is UTF-16 text"},
    };
    // got starts empty for every row and is compared even on error. Pairs before a bad line stay
    // (row "blank around =" keeps a=1), while a missing final line feed or UTF-16 leaves the map
    // empty.
    for (const auto& c : cases) {
        ConfigMap got;
        jov::Error e = parseConfig(c.content, got);
        // An empty string stands for success, so both sides compare as text.
        EXPECT_EQ(e ? e.message() : std::string(), c.error) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The reading for files that other programs write too: a bad line is
// passed over, every well-formed pair before and after it stays, and the
// first bad line is named.
TEST(LoadConfig, KeepingPairsPassesOverBadLines) {
    // firstBad holds the first bad line without its line end, or nullopt when every line is well
    // formed.
    const struct {
        const char* name;
        std::string content;
        ConfigMap want;
        std::optional<std::string> firstBad;
    } cases[] = {
        {"no bad line", "A=1\nB=2\n", {{"a", "1"}, {"b", "2"}}, std::nullopt},
        {"one bad line in the middle", "A=1\nstray line\nB=2\n", {{"a", "1"}, {"b", "2"}}, "stray line"},
        {"first of several named", "bad one\r\nA=1\nNAME = value\nB=2\n", {{"a", "1"}, {"b", "2"}}, "bad one"},
        {"last line without its line feed", "A=1\nB=2", {{"a", "1"}, {"b", "2"}}, std::nullopt},
        {"bad last line without its line feed", "A=1\nstray", {{"a", "1"}}, "stray"},
        {"empty", "", {}, std::nullopt},
        {"UTF-8 mark", "\xEF\xBB\xBF" "core_bin-1.0=x\nstray", {{"core_bin-1.0", "x"}}, "stray"},
    };
    for (const auto& c : cases) {
        ConfigMap got;
        // Preset so the test sees the call reset it to nullopt when no line is bad.
        std::optional<std::string> bad = "left over";
        // Unlike parseConfig, this reads a last line that has no line feed, and it treats an empty
        // content as no fault.
        jov::parseConfigKeepingPairs(c.content, got, bad);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(bad, c.firstBad) << c.name;
    }
}

TEST(LoadConfig, LongLinesDoNotOverflow) {
    std::string big(200000, 'x');
    ConfigMap got;
    EXPECT_FALSE(parseConfig("K=" + big + "\n", got));
    EXPECT_EQ(got["k"].size(), big.size());
}

TEST(LoadConfig, MissingFileIsAnError) {
    ConfigMap got;
    // The message must name the path that failed.
    jov::Error e = jov::loadConfig("C:\\no\\such\\jovsvr.env", got);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("C:\\no\\such\\jovsvr.env"), std::string::npos) << e.message();
}

// Why a content is refused, told apart for the warning that names it.
TEST(LoadConfig, FaultsToldApart) {
    const struct {
        std::string content;
        jov::ConfigFault fault;
        std::string bad;
    } cases[] = {
        {"A=1\n", jov::ConfigFault::None, ""},
        {"A=1", jov::ConfigFault::NoLineEnd, ""},
        {"", jov::ConfigFault::NoLineEnd, ""},
        {std::string("\xFE\xFF\0A", 4), jov::ConfigFault::Utf16, ""},
        {"A=1\nNAME = s3cret\r\nB=2\n", jov::ConfigFault::BadLine, "NAME = s3cret\r\n"},
    };
    for (const auto& c : cases) {
        ConfigMap got;
        // Preset so the test sees bad cleared for every fault except BadLine.
        std::string bad = "left over";
        // The bad line comes back whole, with its "\r\n".
        EXPECT_EQ(jov::readConfig(c.content, got, bad), c.fault) << c.content;
        EXPECT_EQ(bad, c.bad) << c.content;
    }
}
