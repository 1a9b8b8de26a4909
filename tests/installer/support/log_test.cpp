// The installer log chain: LogPrintf's line ends, MsiLogWrite's one message
// per call with the text as it is, and the file writer.
#include <gtest/gtest.h>

#include "LogWrite.h"
#include "ProgressInfo.h"
#include "MsiBaseCAParameters.h"
#include "harness.h"
#include "msitest.h"

namespace {

TEST(InstallerLog, TextsReachTheLogByteForByte)
{
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    MsiLogWrite log;
    ASSERT_TRUE(log.Bind(h));

    struct Case {
        const char* format;
        const char* arg;
        const char* logged;
    };
    const Case cases[] = {
        // Brackets and braces stay as they are: the installer does not resolve them.
        {"path [%s] {x}\r\n", "C:\\Program Files\\JOV", "path [C:\\Program Files\\JOV] {x}\r\n"},
        {"%s", "[ProductCode] [[1]] {{a}} ]{", "[ProductCode] [[1]] {{a}} ]{"},
        // Bare line feeds get a carriage return; CR LF stays; a doubled CR becomes one.
        {"a\nb\n%s", "", "a\r\nb\r\n"},
        {"a\r\n%s", "", "a\r\n"},
        {"end%s\r\r", "", "end\r"},
        {"two%s\r\r\n", "", "two\r\r\n"},
    };
    for (const Case& c : cases) {
        capture.clear();
        LogPrintf(log, c.format, c.arg);
        ASSERT_EQ(capture.lines().size(), 1u) << c.format << "\n" << capture.all();
        EXPECT_EQ(capture.lines()[0], c.logged) << c.format;
    }

    // Level 0 writes nothing.
    capture.clear();
    log.level = 0;
    EXPECT_EQ(LogPrintf(log, "nothing\r\n"), 0);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(InstallerLog, UnboundWriterDropsTexts)
{
    MsiLogWrite log;
    EXPECT_FALSE(log.IsBound());
    EXPECT_EQ(log.Write("dropped"), 0);
}

TEST(InstallerLog, ContextLogsThroughItsInstallation)
{
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    CMsiBaseCAParameters ctx(h, "JOVServer_Probe");
    ctx.Initialize(0);
    LogPrintf(ctx.log, "Velmor Setup Wizard:  %s [%d]\r\n", "probe", 7);
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:  probe [7]\r\n")) << capture.all();
}

TEST(FileLog, PrefixedLinesAndPlainTexts)
{
    char tmp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, tmp);
    std::string file = std::string(tmp) + "jovca_filelog_" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(file.c_str());

    LogWrite log;
    // The default file is the host image's path with .log for .exe.
    char image[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, image, MAX_PATH);
    std::string expected = image;
    for (char& c : expected)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    expected.replace(expected.rfind(".exe"), 4, ".log");
    EXPECT_EQ(log.path, expected);

    log.path = file;
    log.linePrefix = "P";
    log.Write("a\nb\n");
    log.Write("plain");
    log.Write("\n");
    log.linePrefix.clear();
    log.Write("raw\r\n");
    EXPECT_EQ(jovtest::readFile(file), "P a\nP b\nplainP \nP \nraw\r\n");
    DeleteFileA(file.c_str());

    log.path = "Q:\\no\\such\\folder\\x.log";
    EXPECT_EQ(log.Write("x"), 0);
}

TEST(FileLog, LastErrorText)
{
    CConvString text;
    LogWrite::FormatLastErrorText(text, ERROR_ACCESS_DENIED);
    EXPECT_EQ(text.rfind("Last Error = 0x5, \"", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "\"\r\n");
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;

    // WriteLastError(0) writes the thread's last error, one line.
    char tmp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, tmp);
    LogWrite log;
    log.path = std::string(tmp) + "jovca_lasterror_" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(log.path);
    HANDLE missing = CreateFileA("C:\\no\\such\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_GT(log.WriteLastError(0), 0);
    log.WriteLastError(ERROR_ACCESS_DENIED);
    std::string written = jovtest::readFile(log.path);
    EXPECT_EQ(written.rfind("Last Error = 0x3, \"", 0), 0u) << written;
    EXPECT_NE(written.find("\r\nLast Error = 0x5, \""), std::string::npos) << written;
    DeleteFileA(log.path);

    // A system text with an insert ("Bad EXE format for %1.") is shown
    // without it, in the log and in the progress reports alike.
    char* raw = nullptr;
    ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_BAD_EXE_FORMAT, 0x400, reinterpret_cast<char*>(&raw), 0, nullptr),
              0u);
    ASSERT_NE(std::string(raw).find("%1"), std::string::npos) << "the system's text has an insert: " << raw;
    LocalFree(raw);
    CConvString withInsert;
    LogWrite::FormatLastErrorText(withInsert, ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(withInsert.rfind("Last Error = 0xC1, \"", 0), 0u) << withInsert;
    EXPECT_EQ(withInsert.find('%'), std::string::npos) << withInsert;
    OutputDebugStringProgressInfo sink;
    CConvString reported;
    sink.FormatSystemMessage(reported, ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(reported.rfind("Last Error = 193, \"", 0), 0u) << reported;
    EXPECT_EQ(reported.find('%'), std::string::npos) << reported;

    CConvString unchanged("kept");
    LogWrite::FormatLastErrorText(unchanged, 0xE0001234);
    EXPECT_EQ(unchanged, "kept");
}

} // namespace
