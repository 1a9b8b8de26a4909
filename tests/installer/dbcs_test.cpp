// Texts in a double-byte ANSI code page (932): conversions that need more
// than 1.3 bytes a character, trail bytes that look like brackets, and
// table texts longer in bytes than in characters. Wine takes the ANSI code
// page from the Unix locale of the process, so the ctest test
// installer_dbcs starts this program with a Japanese one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AccountCheck.h"
#include "ConvString.h"
#include "LogWrite.h"
#include "msitest.h"

namespace {

std::string ansi(const std::wstring& wide)
{
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

void dbcsChecks()
{
    ASSERT_EQ(GetACP(), 932u);
    // Seven characters, fourteen bytes.
    const std::wstring japanese = L"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9";
    const std::string sjis = ansi(japanese);
    ASSERT_EQ(sjis.size(), 14u);
    std::string narrow;
    WideToNarrow(narrow, japanese);
    EXPECT_EQ(narrow, sjis);
    EXPECT_EQ(CConvString(japanese.c_str()), sjis);
    std::wstring back;
    NarrowToWide(back, sjis);
    EXPECT_EQ(back, japanese);

    // U+30FC is 0x81 0x5B: its trail byte is "[" and must not be escaped.
    const std::string bar = ansi(L"\u30fc");
    ASSERT_EQ(bar, "\x81\x5b");
    EXPECT_EQ(EscapeMsiFormatText((bar + "[x]").c_str()), bar + "[\\[]x[\\]]");

    // Account names: a trail byte 0x5C is no backslash, 0x5B no bracket,
    // and a double-byte character counts as one character of the user part.
    const std::string hyo = ansi(L"\u8868");  // 0x95 0x5C
    ASSERT_EQ(hyo, "\x95\x5c");
    EXPECT_TRUE(IsValidAdminAccountName("VM\\" + hyo + ansi(L"\u793a")));
    EXPECT_TRUE(IsValidAdminAccountName("VM\\" + bar + bar));
    EXPECT_TRUE(IsValidAdminAccountName("VM\\" + ansi(std::wstring(20, L'\u8868'))));
    EXPECT_FALSE(IsValidAdminAccountName("VM\\" + ansi(std::wstring(21, L'\u8868'))));
    EXPECT_FALSE(IsValidAdminAccountName(hyo + "\\root"));
    EXPECT_FALSE(IsValidAdminAccountName("VM\\" + hyo + "\\x"));
    EXPECT_FALSE(IsValidAdminAccountName("VM\\" + hyo + "["));

    msitest::Package pkg;
    std::string message = ansi(std::wstring(300, L'\u8a9e'));
    pkg.error(26253, message);
    MSIHANDLE h = pkg.open();
    CConvString text;
    EXPECT_TRUE(text.LoadPackageText(h, "26253", 5));
    EXPECT_EQ(text, message);

    msitest::LogCapture capture;
    MsiLogWrite log;
    ASSERT_TRUE(log.Bind(h));
    LogPrintf(log, "%s[%s]\r\n", bar.c_str(), sjis.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], bar + "[" + sjis + "]\r\n");
}

TEST(DoubleByteCodePage, TextsUnderCodePage932)
{
    // The ctest test installer_dbcs runs this with a Japanese locale.
    if (!std::getenv("JOVTEST_CODEPAGE_932"))
        GTEST_SKIP() << "runs as installer_dbcs, under code page 932";
    dbcsChecks();
}

} // namespace
