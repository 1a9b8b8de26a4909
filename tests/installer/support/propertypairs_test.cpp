// CPropertyPairs: the CustomActionData tokenizer and parsers, getters, list
// changes, reference expansion and the writer forms read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "PropertyPairs.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs are copied in iteration order, so expectations check order as well as content.
Pairs pairsOf(const CPropertyPairs& p)
{
    Pairs out;
    for (auto it = p.Begin(); it != p.End(); ++it)
        out.emplace_back(it->name, it->value);
    return out;
}

// Each call builds a fresh parser with unique names and no quote stripping by default, and expects
// Parse to return 0.
Pairs parse(const char* text, unsigned switchMode = 1, int unique = 1, int stripQuotes = 0)
{
    CPropertyPairs p(unique, stripQuotes, 3, switchMode);
    EXPECT_EQ(p.Parse(text), 0);
    return pairsOf(p);
}

TEST(PropertyPairs, TokenizerTable)
{
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Blanks and tabs split tokens, and each one is a boundary. So two separators, or one at
    // either end, yield an empty token. A quote opens a run that keeps blanks and tabs, and an
    // unterminated run lasts to the end. Empty text still yields one empty token.
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a  b", {"a", "", "b"}},
        {"a\tb ", {"a", "b", ""}},
        {" a", {"", "a"}},
        {"\"a b\"", {"a b"}},
        {"\"a \"\"q\"\" b\"", {"a \"q\" b"}},
        {"a\"\"b", {"ab"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"a\tb\" c", {"a\tb", "c"}},
        {"\"unterminated run", {"unterminated run"}},
        {"\"\"\"\"", {"\""}},  // a run holding one doubled quote
        {"\"\"", {""}},
        {" \"A=x y\" ", {"", "A=x y", ""}},
    };
    for (const Case& c : cases) {
        std::vector<CConvString> got = CPropertyPairs::Tokenize(c.text);
        // The tokens are turned into std::string so vectors can be compared and printed.
        std::vector<std::string> plain(got.begin(), got.end());
        EXPECT_EQ(plain, c.tokens) << "[" << c.text << "]";
    }
    // A doubled quote inside a run is one literal quote; outside, two quotes open and close.
    std::vector<CConvString> t = CPropertyPairs::Tokenize("\"a\"\"\"");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "a\"");
}

TEST(PropertyPairs, TokensBecomePairs)
{
    // The seed, an entry with a blank and an action word, as the immediate passes write them.
    EXPECT_EQ(parse("RegPathVersion=1 QBNDEBUGLevel=0  \"A=x y\"  Action=Install "),
              (Pairs{{"RegPathVersion", "1"}, {"QBNDEBUGLevel", "0"}, {"ARG_2", ""}, {"A", "x y"}, {"ARG_4", ""},
                     {"Action", "Install"}, {"ARG_6", ""}}));
    EXPECT_EQ(parse("a  b"), (Pairs{{"ARG_0", "a"}, {"ARG_1", ""}, {"ARG_2", "b"}}));
    EXPECT_EQ(parse("\"a \"\"q\"\" b\""), (Pairs{{"ARG_0", "a \"q\" b"}}));
    // "A=" gives an empty value and "=B" gives an empty name.
    EXPECT_EQ(parse("A= =B"), (Pairs{{"A", ""}, {"", "B"}}));
    // The name and the value are trimmed of blanks around the "=".
    EXPECT_EQ(parse("\" A = v \""), (Pairs{{"A", "v"}}));
    // With unique names a later assignment replaces the earlier value in place; with unique set to
    // 0 both pairs stay.
    EXPECT_EQ(parse("A=1 A=2"), (Pairs{{"A", "2"}}));
    EXPECT_EQ(parse("A=1 A=2", 1, 0), (Pairs{{"A", "1"}, {"A", "2"}}));
    EXPECT_EQ(parse("A=\"q\"", 1, 1, 0), (Pairs{{"A", "q"}}));  // the tokenizer already dropped the run's quotes
    // The run tokenizes to A="q". The fourth argument decides whether the quotes left in the value
    // are removed.
    EXPECT_EQ(parse("\"A=\"\"q\"\"\"", 1, 1, 1), (Pairs{{"A", "q"}}));
    EXPECT_EQ(parse("\"A=\"\"q\"\"\"", 1, 1, 0), (Pairs{{"A", "\"q\""}}));
    // Here the value is a lone quote, and stripping leaves it empty.
    EXPECT_EQ(parse("\"A=\"\"\"", 1, 1, 1), (Pairs{{"A", ""}}));

    CPropertyPairs dup(0, 0, 3, 1);
    dup.Parse("A=1 A=2");
    CConvString v;
    // With duplicates kept, GetValue finds the first pair and returns the value's length, 1.
    EXPECT_EQ(dup.GetValue("A", v), 1);
    EXPECT_EQ(v, "1");
}

TEST(PropertyPairs, SwitchesInEachMode)
{
    struct Case {
        unsigned mode;
        const char* text;
        Pairs pairs;
    };
    // Mode 1 takes "/" with a one-letter name; the rest of the token is the value, or the token's
    // position if nothing follows. Mode 2 takes a whole word after "/". Mode 3 also accepts "-".
    // Mode 0 takes no switches. "C:/dir" shows the prefix is found inside a token, and whatever
    // stands before it is dropped.
    const Case cases[] = {
        {1, "/q", {{"SLASH_q", "0"}}},
        {1, "x /qvalue", {{"ARG_0", "x"}, {"SLASH_q", "value"}}},
        {1, "C:/dir", {{"SLASH_d", "ir"}}},
        {1, "-q", {{"ARG_0", "-q"}}},
        {2, "a /quiet", {{"ARG_0", "a"}, {"SLASH_quiet", "1"}}},
        {2, "-quiet", {{"ARG_0", "-quiet"}}},
        {3, "-quiet /x", {{"SLASH_quiet", "0"}, {"SLASH_x", "1"}}},
        {0, "/q", {{"ARG_0", "/q"}}},
        // A token that ends in the prefix: an empty switch name and the index.
        {1, "a /", {{"ARG_0", "a"}, {"SLASH_", "1"}}},
        {2, "/", {{"SLASH_", "0"}}},
        {3, "x -", {{"ARG_0", "x"}, {"SLASH_", "1"}}},
        // A switch holding "=" is an assignment.
        {1, "/a=b", {{"/a", "b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text, c.mode), c.pairs) << c.mode << " [" << c.text << "]";
}

TEST(PropertyPairs, OtherParsers)
{
    CPropertyPairs p;
    const char* argv[] = {"A=1", nullptr, "/x", "word"};
    // Each entry is one token. A null entry becomes an empty ARG_1, and "/x" at position 2 gets
    // the value "2".
    EXPECT_EQ(p.Parse(4, argv), 0);
    EXPECT_EQ(pairsOf(p), (Pairs{{"A", "1"}, {"ARG_1", ""}, {"SLASH_x", "2"}, {"ARG_3", "word"}}));
    CPropertyPairs none;
    // No entries, or a null array, returns 1627 and adds nothing.
    EXPECT_EQ(none.Parse(0, argv), 1627);
    EXPECT_EQ(none.Parse(2, static_cast<const char* const*>(nullptr)), 1627);
    EXPECT_EQ(none.Count(), 0);

    CPropertyPairs list;
    // Reading stops at the first null, so "C=3" is never seen. Entries without "=" or with an
    // empty name are skipped. Values are trimmed but names keep their blanks, as " B" shows.
    const char* entries[] = {"A= 1 ", "noequals", "=empty", " B=2", nullptr, "C=3"};
    EXPECT_EQ(list.Parse(entries), 0);
    EXPECT_EQ(pairsOf(list), (Pairs{{"A", "1"}, {" B", "2"}}));

    CConvString tokens[] = {"X=1", "y"};
    CPropertyPairs fromTokens;
    // An array of CConvString tokens is read like argv, with positions giving the ARG_ names.
    fromTokens.Parse(2, tokens);
    EXPECT_EQ(pairsOf(fromTokens), (Pairs{{"X", "1"}, {"ARG_1", "y"}}));
}

TEST(PropertyPairs, Getters)
{
    CPropertyPairs p;
    p.Parse("N=42 Z=0 Y=y E= T=7abc Neg=-1 Plus=+3 Hex=0x10 Big=99999999999 Zeros=007");
    p.Set("Blank", " 5");  // the parsers trim; a value set directly keeps its blank
    p.Set("Tab", "\t9");
    struct Case {
        const char* name;
        bool has;
        int value, flag, inverted;
    };
    // Only the leading digits count: no blank, sign or base prefix before them.
    const Case cases[] = {
        {"N", true, 42, 1, 0}, {"Z", true, 0, 0, 1}, {"Y", true, 0, 1, 1}, {"T", true, 7, 1, 0},
        {"Neg", true, 0, 0, 1}, {"Plus", true, 0, 0, 1}, {"Hex", true, 0, 0, 1}, {"Zeros", true, 7, 1, 0},
        {"Blank", true, 0, 0, 1}, {"Tab", true, 0, 0, 1},
        {"Big", true, static_cast<int>(4294967295u), 1, 0},  // beyond 32 bits: the largest number
        {"E", false, -5, -5, -5}, {"missing", false, -5, -5, -5}, {"n", false, -5, -5, -5},
    };
    for (const Case& c : cases) {
        int value = -5, flag = -5, inverted = -5;
        EXPECT_EQ(p.GetInt(c.name, value), c.has) << c.name;
        EXPECT_EQ(p.GetFlag(c.name, flag), c.has) << c.name;
        EXPECT_EQ(p.GetInvertedFlag(c.name, inverted), c.has) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
        EXPECT_EQ(inverted, c.inverted) << c.name;
    }
    EXPECT_TRUE(p.HasValue("N"));
    EXPECT_FALSE(p.HasValue("n"));
    // HasValueNoCase matches "n" to "N" but returns false for an empty or null name.
    EXPECT_TRUE(p.HasValueNoCase("n"));
    EXPECT_FALSE(p.HasValueNoCase("e"));
    EXPECT_FALSE(p.HasValueNoCase(""));
    EXPECT_FALSE(p.HasValueNoCase(nullptr));
    CConvString v("old");
    // With the third argument true the name's case is ignored. The result is the value's length,
    // 4, and the old text is replaced.
    EXPECT_EQ(p.GetValue("t", v, true), 4);
    EXPECT_EQ(v, "7abc");
    // When nothing is found the result is 0 and the output is cleared.
    EXPECT_EQ(p.GetValue("t", v, false), 0);
    EXPECT_EQ(v, "");
    EXPECT_EQ(p.Find("", false), nullptr);
}

TEST(PropertyPairs, AddSetMergeClear)
{
    CPropertyPairs p;
    // Add always appends, even for a name already present, and returns 1.
    EXPECT_EQ(p.Add("A", "1"), 1);
    EXPECT_EQ(p.Add("A", "2"), 1);
    // Set replaces the value of the first pair of that name, so the second "A" keeps "2".
    EXPECT_EQ(p.Set("A", "3"), 1);
    EXPECT_EQ(p.Set("B", nullptr), 1);
    // Null names and values are stored as empty strings.
    EXPECT_EQ(p.Add(nullptr, nullptr), 1);
    EXPECT_EQ(pairsOf(p), (Pairs{{"A", "3"}, {"A", "2"}, {"B", ""}, {"", ""}}));

    CPropertyPairs other;
    other.Add("a", "x");
    other.Add("B", "y");
    other.Add("", "z");
    other.Add("C", "w");
    CPropertyPairs keep;
    keep.Add("A", "1");
    keep.Add("B", "2");
    // With these flags "a" matches "A" regardless of case, and it and "B" are skipped. The empty
    // name and "C" are appended.
    keep.Merge(other, false, true);
    EXPECT_EQ(pairsOf(keep), (Pairs{{"A", "1"}, {"B", "2"}, {"", "z"}, {"C", "w"}}));
    CPropertyPairs over;
    over.Add("A", "1");
    // With these flags the name match is exact, so "a" is added beside "A". The call returns 1.
    EXPECT_EQ(over.Merge(other, true, false), 1);
    EXPECT_EQ(pairsOf(over), (Pairs{{"A", "1"}, {"a", "x"}, {"B", "y"}, {"", "z"}, {"C", "w"}}));
    // Merging into itself finds every named pair already present. An empty name never matches, so
    // only that pair is appended again.
    over.Merge(over, true, false);
    EXPECT_EQ(over.Count(), 6);  // only the pair with an empty name is appended again
    over.Clear();
    EXPECT_EQ(over.Count(), 0);
    EXPECT_EQ(over.Begin(), over.End());
    EXPECT_EQ(over.Find("A", false), nullptr);
    EXPECT_EQ(over.Find("c", true), nullptr);
    // After Clear, Set of an absent name appends a new pair.
    over.Set("C", "again");
    EXPECT_EQ(pairsOf(over), (Pairs{{"C", "again"}}));
}

// A hand-over of 200,000 tokens (assignments, later assignments of the same
// names, empty tokens and words) reads back whole and in order. Every token
// looks its name up; a search through the list for each took minutes at
// this size, so the bound here is loose and still far below that.
TEST(PropertyPairs, LargeHandOverReadsBackWholeInLinearTime)
{
    constexpr int kTokens = 200000;
    std::string text;
    // Each group of four tokens holds an assignment N<i>=v<i>, an empty token, a word w<i>, and a
    // quoted reassignment of the group's N name.
    for (int i = 0; i < kTokens; ++i) {
        if (i > 0)
            text += ' ';
        switch (i % 4) {
        case 0: text += "N" + std::to_string(i) + "=v" + std::to_string(i); break;
        case 1: break;  // an empty token
        case 2: text += "w" + std::to_string(i); break;
        case 3: text += "\"N" + std::to_string(i - 3) + "=again " + std::to_string(i) + "\""; break;
        }
    }
    for (int unique : {1, 0}) {
        SCOPED_TRACE(unique);
        CPropertyPairs p(unique, 0, 3, 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(p.Parse(text.c_str()), 0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(30));

        // With unique names the reassignment adds no pair, leaving 3 pairs per 4 tokens: 150,000
        // of 200,000.
        ASSERT_EQ(p.Count(), unique ? kTokens / 4 * 3 : kTokens);
        auto it = p.Begin();
        for (int i = 0; i < kTokens; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 4) {
            case 0:
                EXPECT_EQ(it->name, "N" + n);
                EXPECT_EQ(it->value, unique ? "again " + std::to_string(i + 3) : "v" + n);
                break;
            case 1: EXPECT_EQ(it->name, "ARG_" + n); EXPECT_EQ(it->value, ""); break;
            case 2: EXPECT_EQ(it->name, "ARG_" + n); EXPECT_EQ(it->value, "w" + n); break;
            case 3:
                if (unique)
                    continue;  // replaced the value of N<i - 3>
                EXPECT_EQ(it->name, "N" + std::to_string(i - 3));
                EXPECT_EQ(it->value, "again " + n);
                break;
            }
            if (::testing::Test::HasFailure())
                FAIL() << "pair of token " << i;
            ++it;
        }
        EXPECT_EQ(it, p.End());

        // Look-ups find the first pair of a name, exactly or ignoring case.
        CConvString v;
        // 199996 is a multiple of four. Its value is "again 199999" (12 characters) with unique
        // names, or "v199996" (7) without.
        EXPECT_EQ(p.GetValue("N199996", v), unique ? 12 : 7);
        EXPECT_EQ(p.GetValue("n199996", v, true), unique ? 12 : 7);
        EXPECT_EQ(p.GetValue("n199996", v), 0);
        // Token 199998 is a word, so its ARG_ pair has a value. Token 199997 is empty, and an
        // empty value counts as absent.
        EXPECT_TRUE(p.HasValueNoCase("arg_199998"));
        EXPECT_FALSE(p.HasValue("ARG_199997"));
        CConvString expanded;
        // %arg_6% finds ARG_6 ignoring case. %N0% takes whichever value the first N0 pair holds.
        EXPECT_EQ(p.ExpandReferences(expanded, "%arg_6%-%N0%"), unique ? "w6-again 3" : "w6-v0");
        // Set matches names exactly, so "n0" is appended and N0 keeps its value; the count grows
        // by one.
        p.Set("n0", "lower");
        EXPECT_EQ(p.GetValue("N0", v), unique ? 7 : 2);
        EXPECT_EQ(p.GetValue("n0", v), 5);
        EXPECT_EQ(p.Count(), (unique ? kTokens / 4 * 3 : kTokens) + 1);
    }
}

TEST(PropertyPairs, ExpandReferences)
{
    CPropertyPairs p(1, 0, 3, 1);
    p.Add("A", "%b%");
    p.Add("B", "x");
    p.Add("Loop", "%loop%!");
    p.Add("C", "%a%%a%");
    struct Case {
        int passes;
        const char *text, *result;
    };
    // Each pass replaces %name% with the value, matching the name regardless of case. A pass count
    // of 0 acts as one and a negative count does none. "%%" becomes "%". An unknown or unclosed
    // reference stays as written.
    const Case cases[] = {
        {3, "%a%", "x"},
        {1, "%a%", "%b%"},
        {2, "%a%", "x"},
        {0, "%a%", "%b%"},  // 0 counts as one pass
        {-1, "%a%", "%a%"},
        {3, "100%%", "100%"},
        {3, "%zz% and %b%", "%zz% and x"},
        {3, "%c%", "xx"},
        {3, "pre %loop% post", "pre %loop%!!! post"},  // a cycle ends after the passes
        {3, "%b", "%b"},
        {3, "no refs", "no refs"},
        {3, "%b%%B%", "xx"},
    };
    for (const Case& c : cases) {
        p.maxPasses = c.passes;
        // The output starts with junk to show ExpandReferences replaces it rather than appending.
        CConvString out("junk");
        EXPECT_EQ(p.ExpandReferences(out, c.text), c.result) << c.passes << " " << c.text;
    }
    CConvString once;
    // A single pass whatever maxPasses holds: %a% becomes "%b%" and is not expanded further.
    EXPECT_EQ(p.ExpandReferencesOnce(once, "%a%-%b%-%%"), "%b%-x-%");
}

TEST(PropertyPairs, WrittenValuesReadBackWhole)
{
    // Values with quotes, blanks, "=", brackets, percent signs and a typed
    // attempt to end the pair and add another one.
    const std::vector<std::string> values = {
        "plain",
        "x y",
        "a=b=c",
        "say \"hi\"",
        "\"",
        "\"\"",
        "[ProductCode] {x}",
        "C:\\Program Files\\JOV\\",
        "dom\\user\" \"ADMINFILE=C:\\evil\" \"x=",
        "tab\there",
        "",
    };
    // The seed ends in a blank. The blanks the writers add then make empty tokens, which become
    // ARG_ pairs and leave named values alone.
    CConvString cad("RegPathVersion=3.1 QBNDEBUGLevel=0 ");
    for (size_t i = 0; i < values.size(); ++i)
        AppendCADPair(cad, ("V" + std::to_string(i)).c_str(), values[i].c_str());
    AppendCADPair(cad, "ADMINFILE", "C:\\JOV\\lib\\.admin-user");
    AppendCADAction(cad, "Install");

    CPropertyPairs p(1, 0, 3, 1);
    p.Parse(cad);
    for (size_t i = 0; i < values.size(); ++i) {
        CConvString v;
        p.GetValue(("V" + std::to_string(i)).c_str(), v);
        // Each value comes back exactly. The one that tries to close the quoted run and start
        // further pairs stays inside its own value.
        EXPECT_EQ(v, values[i]) << cad;
    }
    CConvString v;
    p.GetValue("ADMINFILE", v);
    EXPECT_EQ(v, "C:\\JOV\\lib\\.admin-user");
    p.GetValue("Action", v);
    EXPECT_EQ(v, "Install");
    p.GetValue("RegPathVersion", v);
    EXPECT_EQ(v, "3.1");
    // No pair named x appears, so nothing in V8 became a pair of its own.
    EXPECT_FALSE(p.HasValue("x"));

    CConvString one;
    AppendCADPair(one, "N", "a\"b");
    // The whole name=value is quoted with its quotes doubled and a blank on either side, so the
    // tokenizer gives back one token.
    EXPECT_EQ(one, " \"N=a\"\"b\" ");
    CConvString word;
    AppendCADAction(word, "Remove");
    // The action word is written unquoted between blanks.
    EXPECT_EQ(word, " Action=Remove ");
}

} // namespace
