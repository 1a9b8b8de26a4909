// CConvString and the free text helpers: formatting buffer steps, cutting,
// splitting, search and replace, comparison, conversions and SID texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConvString.h"

namespace {

std::vector<std::string> split(const char* text, const char* sep)
{
    // The count starts at -1, so a call that never writes it yields no pieces. A count of 0 must
    // come with a null array.
    int count = -1;
    std::unique_ptr<CConvString[]> pieces(CConvString(text).Split(&count, sep));
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(pieces[i]);
    if (count == 0) {
        EXPECT_EQ(pieces, nullptr);
    }
    return out;
}

TEST(ConvString, FormatKeepsTextsUpTo43008Characters)
{
    struct Case {
        size_t length, kept;
    };
    // The first buffer holds 2048 characters; later ones 6144, 12288, ...;
    // beyond the last (43008) the text is cut.
    for (Case c : {Case{0, 0}, Case{2048, 2048}, Case{2049, 2049}, Case{6145, 6145}, Case{43008, 43008},
                   Case{43009, 43008}, Case{50000, 43008}}) {
        std::string text(c.length, 'x');
        if (c.length)
            text[c.length - 1] = 'e';
        CConvString s("old");
        s.Format("%s", text.c_str());
        EXPECT_EQ(s.size(), c.kept) << c.length;
        EXPECT_EQ(s, text.substr(0, c.kept)) << c.length;
    }
    CConvString two;
    // std::string arguments are accepted directly.
    two.Format("%s-%s", std::string("a"), std::string("b"));
    EXPECT_EQ(two, "a-b");
    CConvString numbers;
    // 4000000000u shows %u above the int range, and %5.2f pads 1.50 to width 5.
    numbers.Format("%d|%u|%s|%5.2f|%%", -3, 4000000000u, "t", 1.5);
    EXPECT_EQ(numbers, "-3|4000000000|t| 1.50|%");
}

TEST(ConvString, AppendFormatAppendsOnlyTextsOf1To8191Characters)
{
    // 8192 or more characters, or an empty text, leave the string as it was; 8191 is the largest
    // text appended.
    for (size_t length : {size_t(1), size_t(8191), size_t(8192), size_t(9000), size_t(0)}) {
        CConvString s("head:");
        s.AppendFormat("%s", std::string(length, 'y').c_str());
        bool appended = length >= 1 && length <= 8191;
        EXPECT_EQ(s, "head:" + (appended ? std::string(length, 'y') : std::string())) << length;
    }
}

TEST(ConvString, SplitKeepsEveryPiece)
{
    using V = std::vector<std::string>;
    // Empty pieces are kept at both ends and between adjacent separators, so n separators give n+1
    // pieces. Only the empty text gives none. In "|||" the "||" matches at 0, which leaves "|".
    EXPECT_EQ(split("a;;b", ";"), (V{"a", "", "b"}));
    EXPECT_EQ(split("abc", ";"), (V{"abc"}));
    EXPECT_EQ(split(";", ";"), (V{"", ""}));
    EXPECT_EQ(split(";a;", ";"), (V{"", "a", ""}));
    EXPECT_EQ(split("", ";"), V{});
    EXPECT_EQ(split("a||b|c", "||"), (V{"a", "b|c"}));
    EXPECT_EQ(split("|||", "||"), (V{"", "|"}));  // occurrences never overlap
    // An empty separator cuts nothing.
    EXPECT_EQ(split("a;b", ""), (V{"a;b"}));
    int count = -1;
    std::unique_ptr<CConvString[]> pieces(SplitString(&count, "x|y", "|"));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(pieces[1], "y");
    // A null count pointer is allowed; the pieces still come back.
    std::unique_ptr<CConvString[]> again(SplitString(nullptr, "x|y", "|"));
    EXPECT_EQ(again[0], "x");
}

TEST(ConvString, ReplaceCountsAndNeverSearchesInsertedText)
{
    struct Case {
        const char *text, *from, *to, *result;
        int count;
    };
    // Only the original text is searched, so "aaa" with "a" to "aa" makes 3 replacements and
    // stops. An empty search text returns 0.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa", 3}, {"aaaa", "aa", "a", "aa", 2}, {"abc", "", "x", "abc", 0},
        {"abc", "b", "", "ac", 1},       {"a.b.c", ".", "\\.", "a\\.b\\.c", 2}, {"", "a", "b", "", 0},
    };
    for (const Case& c : cases) {
        CConvString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(s, c.result) << c.text;
    }
    CConvString s("abc");
    // A null search text returns 0, while a null replacement deletes, like "".
    EXPECT_EQ(s.Replace(nullptr, "x"), 0);
    EXPECT_EQ(s.Replace("b", nullptr), 1);
    EXPECT_EQ(s, "ac");
}

TEST(ConvString, CuttingAndSearching)
{
    CConvString s("abcdef");
    // Left and Right clamp their counts to the string size, and a zero or negative count gives "".
    EXPECT_EQ(s.Left(2), "ab");
    EXPECT_EQ(s.Left(99), "abcdef");
    EXPECT_EQ(s.Left(0), "");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Right(99), "abcdef");
    EXPECT_EQ(s.Right(-5), "");
    EXPECT_EQ(s.Mid(2), "cdef");
    EXPECT_EQ(s.Mid(2, 2), "cd");
    EXPECT_EQ(s.Mid(4, 99), "ef");
    // A negative start is taken as 0 with the count kept, so Mid(-3, 2) gives "ab". A negative
    // count, or a start at or past the end, gives "".
    EXPECT_EQ(s.Mid(-3, 2), "ab");
    EXPECT_EQ(s.Mid(1, -2), "");
    EXPECT_EQ(s.Mid(6), "");
    EXPECT_EQ(s.Mid(60, 2), "");

    CConvString lines("a\nb\n");
    // The result is the last match starting at or before the given start. In "a\nb\n" the newlines
    // sit at 1 and 3, so start 2 finds 1. An empty pattern gives the size, 4, and null with start
    // 2 gives 2.
    EXPECT_EQ(lines.ReverseFind("\n"), 3);
    EXPECT_EQ(lines.ReverseFind("\n", 2), 1);
    EXPECT_EQ(CConvString("ab").ReverseFind("abc"), -1);
    EXPECT_EQ(lines.ReverseFind(""), 4);
    EXPECT_EQ(lines.ReverseFind(nullptr, 2), 2);
    EXPECT_EQ(lines.ReverseFind("x"), -1);

    // Only the leading run of characters from the set is kept, and "" is kept when the first
    // character is outside it.
    EXPECT_EQ(CConvString("12.3a").SpanIncluding("1234567890."), "12.3");
    EXPECT_EQ(CConvString("a12").SpanIncluding("1234567890."), "");
    EXPECT_EQ(CConvString("123").SpanIncluding("1234567890."), "123");
}

TEST(ConvString, CaseTrimAndCompare)
{
    CConvString s("MiXed 09_z");
    s.MakeUpper();
    EXPECT_EQ(s, "MIXED 09_Z");
    EXPECT_EQ(s.MakeLower(std::locale()), "mixed 09_z");

    // Trimming removes blank, tab, CR, LF, VT and FF and returns the changed string. An all-blank
    // text trims to "".
    CConvString t(" \t\r\n\v\fx y \t\r\n");
    EXPECT_EQ(CConvString(t).TrimLeft(), "x y \t\r\n");
    EXPECT_EQ(CConvString(t).TrimRight(), " \t\r\n\v\fx y");
    EXPECT_EQ(CConvString("   ").TrimLeft(), "");

    EXPECT_EQ(CConvString("ABC").CompareNoCase("abc"), 0);
    // The result is the difference of the first differing characters, with the end of a string
    // counting as 0. "abc" against "ab" gives 'c' minus 0, which is 99; against null it gives 'a'.
    EXPECT_EQ(CConvString("abc").CompareNoCase("ab"), 99);
    EXPECT_EQ(CConvString("ab").CompareNoCase("abc"), -99);
    EXPECT_LT(CConvString("abc").CompareNoCase("abd"), 0);
    EXPECT_EQ(CConvString("").CompareNoCase(""), 0);
    EXPECT_EQ(CConvString("a").CompareNoCase(nullptr), 'a');
}

TEST(ConvString, NumbersBuffersAndAssignment)
{
    EXPECT_EQ(CConvString("").ToULong(10), 0u);
    // Leading blanks are skipped, the parse stops at the first foreign character, base 0 takes the
    // 0x prefix, and results saturate at 4294967295.
    EXPECT_EQ(CConvString(" 42x").ToULong(10), 42u);
    EXPECT_EQ(CConvString("0x1f").ToULong(0), 31u);
    EXPECT_EQ(CConvString("99999999999").ToULong(10), 4294967295u);
    char* end = nullptr;
    const char* text = "17;";
    EXPECT_EQ(StrToULong(text, &end, 10), 17u);
    // end points at the ';', 2 characters in.
    EXPECT_EQ(end, text + 2);

    CConvString b("ab");
    // GetBuffer only ever grows the size. ReleaseBuffer without an argument cuts at the first NUL,
    // and with one it sets that size.
    char* p = b.GetBuffer(5);
    EXPECT_EQ(b.size(), 5u);
    std::strcpy(p, "xyz");
    b.ReleaseBuffer();
    EXPECT_EQ(b, "xyz");
    b.GetBuffer(1);
    EXPECT_EQ(b, "xyz");  // never shortened
    // GetBufferSetLength sets the length exactly, and a negative length gives "".
    b.GetBufferSetLength(1);
    EXPECT_EQ(b, "x");
    b.GetBufferSetLength(-4);
    EXPECT_EQ(b, "");
    b = "abc";
    b.ReleaseBuffer(5);
    EXPECT_EQ(b.size(), 5u);

    // A tail of the string itself, assigned and appended.
    CConvString self("hello world");
    // Assigning or appending a pointer into the string's own text gives the expected result. A
    // null pointer appends nothing and assigns "".
    self = self.c_str() + 6;
    EXPECT_EQ(self, "world");
    self += self.c_str() + 3;
    EXPECT_EQ(self, "worldld");
    self += static_cast<const char*>(nullptr);
    EXPECT_EQ(self, "worldld");
    self = static_cast<const char*>(nullptr);
    EXPECT_EQ(self, "");
    CConvString copy("c");
    copy = copy;
    EXPECT_EQ(copy, "c");
    // The index operator accepts int, unsigned, size_t, short and long indexes.
    EXPECT_EQ(copy[0], 'c');
    EXPECT_EQ(copy[0u], 'c');
    EXPECT_EQ(copy[size_t(0)], 'c');
    EXPECT_EQ(copy[short(0)], 'c');
    const CConvString& constCopy = copy;
    EXPECT_EQ(constCopy[0L], 'c');

    // A value of at most 0xFFFF is a string resource; the test program has none.
    EXPECT_EQ(CConvString(reinterpret_cast<const char*>(101)), "");
    EXPECT_EQ(CConvString(static_cast<const char*>(nullptr)), "");
    CConvString r("unchanged");
    // A failed load returns false and leaves the text alone. The resource module defaults to the
    // running program.
    EXPECT_FALSE(r.LoadResourceString(7, nullptr));
    EXPECT_EQ(r, "unchanged");
    EXPECT_EQ(CConvString::GetResourceModule(), GetModuleHandleA(nullptr));
}

TEST(ConvString, BackslashRules)
{
    struct Case {
        const char *text, *appended, *trimmed;
    };
    // AppendBackslash adds one only when the text does not already end with one, so "" becomes
    // "\". TrimTrailingBackslashes removes every trailing backslash, so "\\\" becomes "".
    const Case cases[] = {
        {"", "\\", ""},
        {"C:\\dir", "C:\\dir\\", "C:\\dir"},
        {"C:\\dir\\", "C:\\dir\\", "C:\\dir"},
        {"C:\\dir\\\\\\", "C:\\dir\\\\\\", "C:\\dir"},
        {"\\\\\\", "\\\\\\", ""},
    };
    for (const Case& c : cases) {
        std::string a = c.text, t = c.text;
        AppendBackslash(a);
        TrimTrailingBackslashes(t);
        EXPECT_EQ(a, c.appended) << c.text;
        EXPECT_EQ(t, c.trimmed) << c.text;
    }
}

TEST(ConvString, WideAndNarrowConversions)
{
    EXPECT_EQ(CConvString(L"ten chars!"), "ten chars!");
    // Null and empty wide texts both give "".
    EXPECT_EQ(CConvString(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(CConvString(L""), "");
    // Text whose ANSI form is longer than 1.3 bytes a character still
    // converts whole: the size comes from the system.
    std::wstring wide(40, L'\x20AC');  // euro sign: one byte in 1252, more elsewhere
    std::string narrow;
    WideToNarrow(narrow, wide);
    std::string expected;
    // The expected bytes come from the system's own size query, so the check holds on any ANSI
    // code page.
    int need = WideCharToMultiByte(CP_ACP, 0, wide.data(), 40, nullptr, 0, nullptr, nullptr);
    expected.resize(static_cast<size_t>(need));
    WideCharToMultiByte(CP_ACP, 0, wide.data(), 40, &expected[0], need, nullptr, nullptr);
    EXPECT_EQ(narrow, expected);

    // Converting to wide and back restores the same bytes. NarrowToWide of "" empties the old
    // target.
    CConvStringW w(CConvString("Caf\xe9 x"));
    EXPECT_EQ(w, std::wstring(L"Caf\u00e9 x"));
    std::wstring out = L"old";
    NarrowToWide(out, "");
    EXPECT_EQ(out, L"");
    std::string back;
    WideToNarrow(back, w);
    EXPECT_EQ(back, "Caf\xe9 x");
}

TEST(ConvString, SidTexts)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    // The NT authority with the single sub-authority 18. On success the size is left as given.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, &system));
    char buffer[128] = {};
    DWORD size = sizeof buffer;
    EXPECT_TRUE(FormatSidString(system, buffer, &size));
    EXPECT_STREQ(buffer, "S-1-5-18");
    EXPECT_EQ(size, sizeof buffer);

    // One character less than 12 per sub-authority + 28 fails with 122.
    DWORD small = 12 * 1 + 28 - 1;
    SetLastError(0);
    // Failure sets the size to the 40 needed and the last error to 122.
    EXPECT_FALSE(FormatSidString(system, buffer, &small));
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_EQ(small, 40u);
    FreeSid(system);

    // An authority with either top byte set prints as "0x" and 12 hex digits. Sub-authorities
    // print unsigned.
    SID_IDENTIFIER_AUTHORITY wide = {{0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}};
    PSID odd = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&wide, 2, 4294967295u, 7, 0, 0, 0, 0, 0, 0, &odd));
    size = sizeof buffer;
    EXPECT_TRUE(FormatSidString(odd, buffer, &size));
    EXPECT_STREQ(buffer, "S-1-0x0102030405ab-4294967295-7");
    FreeSid(odd);

    // Otherwise the low four bytes print in decimal: 0x12345678 is 305419896.
    SID_IDENTIFIER_AUTHORITY big = {{0, 0, 0x12, 0x34, 0x56, 0x78}};
    PSID bigSid = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&big, 1, 1, 0, 0, 0, 0, 0, 0, 0, &bigSid));
    size = sizeof buffer;
    EXPECT_TRUE(FormatSidString(bigSid, buffer, &size));
    EXPECT_STREQ(buffer, "S-1-305419896-1");
    FreeSid(bigSid);

    // Bytes that do not form a valid SID fail without writing a last error.
    BYTE invalid[16] = {9};
    size = sizeof buffer;
    SetLastError(0);
    EXPECT_FALSE(FormatSidString(invalid, buffer, &size));
    EXPECT_EQ(GetLastError(), 0u);
}

} // namespace
