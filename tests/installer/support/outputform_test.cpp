// A child's output read as it was written: the form told from its bytes
// (UTF-16 by its mark or the zero bytes of its first characters, UTF-8 when
// valid, else the ANSI code page), then converted for the log without
// look-alikes, the same however a pipe cut it. The ANSI cases run under
// code page 1252 (installer_tests) and 932 (installer_dbcs).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "LaunchText.h"
#include "OutputForm.h"

namespace {

template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// UTF-16 little-endian bytes of a text.
std::string Utf16Le(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    return out;
}

std::string Utf16Be(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>((c >> 8) & 0xFF);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

std::string Ansi(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string InPieces(const std::string& output, const std::vector<size_t>& cuts) {
    MarkedOutput marked("> ");
    std::string text;
    size_t at = 0;
    for (size_t cut : cuts) {
        text += marked.Append(output.data() + at, cut - at);
        at = cut;
    }
    text += marked.Append(output.data() + at, output.size() - at);
    return text + marked.Finish();
}

// The output read at once, cut in two at every place, cut in three at
// every pair of places (short outputs) and read byte by byte: the same text
// every time.
void ExpectDecoded(const std::string& output, const std::string& expected) {
    EXPECT_EQ(MarkOutput("> ", output), expected);
    for (size_t cut = 0; cut <= output.size(); ++cut)
        EXPECT_EQ(InPieces(output, {cut}), expected) << "cut at " << cut;
    if (output.size() <= 40) {
        for (size_t first = 1; first < output.size(); ++first)
            for (size_t second = first + 1; second < output.size(); ++second)
                EXPECT_EQ(InPieces(output, {first, second}), expected) << "cut at " << first << " and " << second;
    }
    std::vector<size_t> every;
    for (size_t cut = 1; cut < output.size(); ++cut) every.push_back(cut);
    EXPECT_EQ(InPieces(output, every), expected) << "byte by byte";
}

struct Decoded {
    const char* name;
    std::string output;
    std::string logged;
};

TEST(MarkedOutput, IsReadAsItWasWritten) {
    ASSERT_EQ(GetACP(), 1252u) << "the cases are those of code page 1252";
    const std::string ascii70(70, 'a');
    const Decoded cases[] = {
        // UTF-16 without a byte-order mark, told by the zero bytes of its
        // first characters, also when its first line is empty.
        {"UTF-16 starting with an empty line", Utf16Le(L"\r\nApplying patch 2\r\n"),
         "> \r\n> Applying patch 2\r\n"},
        {"UTF-16 starting with two empty lines", Utf16Le(L"\n\nOK"), "> \r\n> \r\n> OK\r\n"},
        {"UTF-16 big-endian starting with an empty line", Utf16Be(L"\r\nOK\r\n"), "> \r\n> OK\r\n"},
        {"Japanese UTF-16 without a mark", Utf16Le(L"\u30D1\u30C3\u30C1 2 \u4EF6\r\n"),
         "> \\u{30D1}\\u{30C3}\\u{30C1} 2 \\u{4EF6}\r\n"},
        {"UTF-16 with a Latin-1 letter", Utf16Le(L"C:\\J\u00F6v\n"), "> C:\\J\xF6v\r\n"},
        {"UTF-16 without look-alikes", Utf16Le(L"C:\\Us\u0142ugi\\\uFF24ocuments"),
         "> C:\\Us\\u{0142}ugi\\\\u{FF24}ocuments\r\n"},
        {"UTF-16 with its byte-order mark", Bytes("\xff\xfe" "A\0\0\0\xe9\0\x3c\x20\n\0"),
         "> A\\x00\xe9\\u{203C}\r\n"},
        {"UTF-16 big-endian with its byte-order mark", Bytes("\xfe\xff\0O\0K"), "> OK\r\n"},
        {"UTF-16 surrogate pair", Bytes("\xff\xfe\x3d\xd8\x00\xde\n\0"), "> \\u{1F600}\r\n"},
        {"UTF-16 half a pair", Bytes("\xff\xfe\x3d\xd8" "A\0\x00\xde\n\0"), "> \\u{D83D}A\\u{DE00}\r\n"},
        {"UTF-16 control characters", Utf16Le(L"\x1b[1m\tx\ry\n"), "> \\x1B[1m\\x09x\\x0Dy\r\n"},
        {"UTF-16 with an odd byte at the end", Bytes("O\0K\0\n\0x"), "> OK\r\n> \\x78\r\n"},
        {"UTF-16 with a NUL character", Bytes("O\0K\0\r\0\n\0x\0\0\0"), "> OK\r\n> x\\x00\r\n"},
        // UTF-8, as the console programs write.
        {"UTF-8 with non-ASCII text", "C:\\J\xC3\xB6v\nfertig\n", "> C:\\J\xF6v\r\n> fertig\r\n"},
        {"UTF-8 beyond the code page", "C:\\Us\xC5\x82ugi\\\xEF\xBC\xA4ocuments\n",
         "> C:\\Us\\u{0142}ugi\\\\u{FF24}ocuments\r\n"},
        {"UTF-8 four-byte character", "x\xF0\x9F\x98\x80y", "> x\\u{1F600}y\r\n"},
        {"UTF-8 with its byte-order mark", "\xEF\xBB\xBFok\n", "> ok\r\n"},
        {"UTF-8 after a long ASCII start", ascii70 + "\n\xC3\xA9t\xC3\xA9\n", "> " + ascii70 + "\r\n> \xE9t\xE9\r\n"},
        {"UTF-8 with a stray byte past the first ones", "\xC3\xB6" + ascii70 + "\xFF\n",
         "> \xF6" + ascii70 + "\\xFF\r\n"},
        // The ANSI code page: what is no UTF-8.
        {"ANSI", "Z\xFCrich\n", "> Z\xFCrich\r\n"},
        {"ANSI after a long ASCII start", ascii70 + "\n\xE9t\xE9\n", "> " + ascii70 + "\r\n> \xE9t\xE9\r\n"},
        {"ANSI that begins like UTF-8", "\xC3\xB6\xE9\n", "> \xC3\xB6\xE9\r\n"},
        {"overlong UTF-8 is ANSI", "\xC0\xAF\n", "> \xC0\xAF\r\n"},
        {"UTF-8 cut short by the end is ANSI", "ab\xE2\x82", "> ab\xE2\x82\r\n"},
        {"ASCII", "one\r\ntwo\nthree\rfour", "> one\r\n> two\r\n> three\\x0Dfour\r\n"},
        {"8-bit with a NUL byte", Bytes("a\0b\r\nc"), "> a\\x00b\r\n> c\r\n"},
        {"8-bit with NUL bytes on both sides", Bytes("before\0after\n\0\0second\n"),
         "> before\\x00after\r\n> \\x00\\x00second\r\n"},
        {"nothing", "", ""},
        {"one byte", "x", "> x\r\n"},
    };
    for (const Decoded& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDecoded(c.output, c.logged);
    }
}

struct Told {
    const char* name;
    std::string first;
    bool whole;
    OutputForm form;
    size_t markSize;
};

// The form from the first bytes: decided by a mark at once, by the zero
// bytes over the first bytes (or the whole output when it is shorter), an
// empty first line included; early only at a line end that tells: a UTF-16
// line feed with the zero pattern before it, or a line of printable ASCII.
TEST(OutputForm, ToldByTheFirstBytes) {
    const std::string text(kOutputFormProbe, 'a');
    const std::string wide = Utf16Le(std::wstring(kOutputFormProbe / 2, L'a'));
    const Told cases[] = {
        {"little-endian mark", "\xFF\xFE", false, OutputForm::Utf16Le, 2},
        {"big-endian mark", "\xFE\xFF", false, OutputForm::Utf16Be, 2},
        {"UTF-8 mark", "\xEF\xBB\xBF", false, OutputForm::Utf8, 3},
        {"the start of a mark", "\xEF\xBB", false, OutputForm::Undecided, 0},
        {"one UTF-16 character, more to come", Utf16Le(L"x"), false, OutputForm::Undecided, 0},
        {"a UTF-16 line end", Utf16Le(L"\r\n"), false, OutputForm::Utf16Le, 0},
        {"a UTF-16 line", Utf16Le(L"OK\n"), false, OutputForm::Utf16Le, 0},
        {"a big-endian UTF-16 line end", Utf16Be(L"\r\n"), false, OutputForm::Utf16Be, 0},
        {"a line of printable ASCII", "first line\r\n", false, OutputForm::EightBit, 0},
        {"an empty 8-bit line", "\nfirst", false, OutputForm::Undecided, 0},
        {"an 8-bit line with a NUL byte", Bytes("a\0b\nmore"), false, OutputForm::Undecided, 0},
        {"an 8-bit line with a tab", "a\tb\n", false, OutputForm::Undecided, 0},
        {"Japanese UTF-16 before its first ASCII character", Utf16Le(L"\u30D1\u30C3\u30C1"), false,
         OutputForm::Undecided, 0},
        {"one character, the whole output", Utf16Le(L"x"), true, OutputForm::EightBit, 0},
        {"the first bytes UTF-16", wide, false, OutputForm::Utf16Le, 0},
        {"the first bytes UTF-16 big-endian", Utf16Be(std::wstring(kOutputFormProbe / 2, L'a')), false,
         OutputForm::Utf16Be, 0},
        {"the first bytes 8-bit", text, false, OutputForm::EightBit, 0},
        {"zero bytes past the first ones", text + wide, false, OutputForm::EightBit, 0},
        {"few zero bytes the other way", Bytes("\0\x30" "a\0b\0c\0d\0"), true, OutputForm::Utf16Le, 0},
        {"as many zero bytes either way", Bytes("\0\x30\0\x30" "a\0b\0"), true, OutputForm::EightBit, 0},
    };
    for (const Told& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputFormAnswer told = TellOutputForm(c.first, c.whole);
        EXPECT_EQ(told.form, c.form);
        EXPECT_EQ(told.markSize, c.markSize);
    }
}

struct EightBit {
    const char* name;
    std::string fromNonAscii;
    bool whole;
    OutputForm form;
};

TEST(OutputForm, EightBitToldFromItsFirstNonAsciiBytes) {
    const std::string ascii(kOutputFormProbe, 'a');
    const EightBit cases[] = {
        {"valid, more to come", "\xC3\xB6", false, OutputForm::Undecided},
        {"valid up to a line end", "\xC3\xB6!\nmore", false, OutputForm::Utf8},
        {"invalid before a line end", "\xC3!\n", false, OutputForm::Ansi},
        {"valid, the whole output", "\xC3\xB6", true, OutputForm::Utf8},
        {"valid over the first bytes", "\xC3\xB6" + ascii, false, OutputForm::Utf8},
        {"invalid past the first bytes", "\xC3\xB6" + ascii + "\xFF", true, OutputForm::Utf8},
        {"invalid at once", "\xFC" "rich", false, OutputForm::Ansi},
        {"a sequence begun, more to come", "\xE2\x82", false, OutputForm::Undecided},
        {"a sequence begun, the whole output", "\xE2\x82", true, OutputForm::Ansi},
        {"overlong", "\xE0\x80\x80", false, OutputForm::Ansi},
        {"a surrogate", "\xED\xA0\x80", false, OutputForm::Ansi},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, OutputForm::Ansi},
        {"a Shift-JIS character", "\x95\x5C", false, OutputForm::Ansi},
    };
    for (const EightBit& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TellEightBitForm(c.fromNonAscii, c.whole), c.form);
    }
}

bool UnderCodePage932() { return std::getenv("JOVTEST_CODEPAGE_932") != nullptr; }

// Under code page 932 (installer_dbcs): UTF-16 and UTF-8 text converted to
// Shift-JIS, Shift-JIS output kept whole with its lead bytes at any cut,
// and what the code page lacks escaped rather than given a look-alike.
TEST(DoubleByteCodePageOutput, ReadAsWrittenUnderCodePage932) {
    if (!UnderCodePage932()) GTEST_SKIP() << "runs as installer_dbcs, under code page 932";
    ASSERT_EQ(GetACP(), 932u);
    const std::wstring japanese = L"\u30D1\u30C3\u30C1 2 \u4EF6\u3092\u9069\u7528";
    const std::string sjis = Ansi(japanese);
    ASSERT_EQ(sjis.size(), 17u);
    const Decoded cases[] = {
        {"Japanese UTF-16 without a mark", Utf16Le(japanese + L"\r\n"), "> " + sjis + "\r\n"},
        {"Japanese UTF-16 starting with an empty line", Utf16Le(L"\r\n" + japanese), "> \r\n> " + sjis + "\r\n"},
        {"Japanese UTF-8", "\xE3\x83\x91\xE3\x83\x83\xE3\x83\x81 2\n", "> " + Ansi(L"\u30D1\u30C3\u30C1 2") + "\r\n"},
        {"Shift-JIS", "ab " + sjis + "\n" + sjis, "> ab " + sjis + "\r\n> " + sjis + "\r\n"},
        // U+8868 is 0x95 0x5C: its trail byte is "\".
        {"Shift-JIS with a backslash trail byte", Ansi(L"C:\\\u8868\\x\n"), "> " + Ansi(L"C:\\\u8868\\x") + "\r\n"},
        {"a lead byte before a line end", "\x95\nx", "> \\x95\r\n> x\r\n"},
        {"no look-alike in Shift-JIS", Utf16Le(L"C:\\J\u00F6v\r\n"), "> C:\\J\\u{00F6}v\r\n"},
    };
    for (const Decoded& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDecoded(c.output, c.logged);
    }
}

}  // namespace
