// The debug-output progress sink: what reaches standard output and what the
// debugger receives, byte for byte, and the helper's composed texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <regex>
#include <string>
#include <vector>

#include "ProgressInfo.h"
#include "sinkcapture.h"

namespace {

using sinktest::DebugCapture;
using sinktest::StdoutCapture;

std::string AccessDeniedText() {
    char* message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = message != nullptr ? message : "";
    if (message != nullptr) LocalFree(message);
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// Each result is the number of characters the call sent to standard output. "a" gives 1 and "bc"
// gives 2. "abc" plus "\r\n" gives 5, and an empty line or a new line gives 2. A null Write gives
// 0 and a null WriteLine gives 2, which is the line end alone. "n=42;" gives 5 and "[x]" gives 3.
TEST(ProgressSinkTest, EachReportReachesStandardOutputAndTheDebuggerAsSpecified) {
    // The debugger capture is set up before the sink writes, so it sees every text; the test stops
    // if it could not start.
    DebugCapture debug;
    ASSERT_TRUE(debug.ready());
    OutputDebugStringProgressInfo sink;
    std::vector<int> results;
    std::string out;
    {
        StdoutCapture capture;
        results.push_back(sink.Write("a"));
        results.push_back(sink.Write(CConvString("bc")));
        results.push_back(sink.WriteLine("abc"));
        results.push_back(sink.WriteLine(CConvString("")));
        results.push_back(sink.WriteNewLine());
        // A null text writes nothing and returns 0, but the debugger still receives an empty text
        // for it.
        results.push_back(sink.Write(static_cast<const char*>(nullptr)));
        results.push_back(sink.WriteLine(static_cast<const char*>(nullptr)));
        results.push_back(sink.Printf("%s=%d;", "n", 42));
        results.push_back(sink.Printf(CConvString("[%s]"), "x"));  // a CConvString format converts
        results.push_back(sink.WriteSystemMessage(ERROR_ACCESS_DENIED));
        // The output is read inside the block, while the capture still holds standard output.
        out = capture.text();
    }
    // This is the expected form of a system message: the code, the system text in quotes and a
    // line end; its full length is also the call's result.
    const std::string denied = "Last Error = 5, \"" + AccessDeniedText() + "\"\r\n";
    EXPECT_EQ(results, (std::vector<int>{1, 2, 5, 2, 2, 0, 2, 5, 3, static_cast<int>(denied.size())}));
    // An empty WriteLine and WriteNewLine each put "\r\n" on standard output. Of the two, the
    // debugger gets "\r\n" only from WriteNewLine.
    EXPECT_EQ(out, "abcabc\r\n\r\n\r\nn=42;[x]" + denied) << "a line end goes out only with WriteLine";
    // The debugger gets each text alone; the line end of WriteNewLine only there.
    EXPECT_EQ(debug.texts(), (std::vector<std::string>{"a", "bc", "abc", "", "\r\n", "", "", "n=42;", "[x]", denied}));
}

// Standard output in text mode (as a console program's is): the line end
// that the sink writes goes out once, not with another carriage return.
TEST(ProgressSinkTest, ALineEndIsWrittenOnceInTextMode) {
    OutputDebugStringProgressInfo sink;
    std::string out;
    {
        StdoutCapture capture;
        // Flushing before the mode change keeps bytes buffered under the earlier mode from being
        // translated under the new one.
        std::fflush(stdout);
        // _setmode returns the mode it replaced, so it can be restored afterwards.
        const int previous = _setmode(_fileno(stdout), _O_TEXT);
        sink.Write("a");
        sink.WriteLine("bc");
        sink.WriteSystemMessage(ERROR_ACCESS_DENIED);
        // Flushing again before restoring makes the sink's bytes pass through text mode.
        std::fflush(stdout);
        _setmode(_fileno(stdout), previous);
        out = capture.text();
    }
    // In text mode the C runtime turns each "\n" into "\r\n". A single "\r\n" here shows the sink
    // adds no carriage return of its own.
    EXPECT_EQ(out, "abc\r\nLast Error = 5, \"" + AccessDeniedText() + "\"\r\n");
}

TEST(ProgressSinkTest, SystemMessagesAndTheLastError) {
    OutputDebugStringProgressInfo sink;
    CConvString text;
    sink.FormatSystemMessage(text, ERROR_ACCESS_DENIED);
    EXPECT_EQ(text, "Last Error = 5, \"" + AccessDeniedText() + "\"\r\n");
    // The line end is the last character and the only one, so the system text had its line breaks
    // replaced.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "the system text is on one line";

    SetLastError(ERROR_FILE_NOT_FOUND);
    // -1 makes the sink take the thread's last error, here 2, set just before.
    sink.FormatSystemMessage(text, -1);
    EXPECT_EQ(text.rfind("Last Error = 2, \"", 0), 0u) << text;

    // A code without a system text keeps the frame.
    sink.FormatSystemMessage(text, 0x2000FFFF);
    // The code is printed as an unsigned decimal, 0x2000FFFF = 536936447, and the quotes stay with
    // nothing between them.
    EXPECT_EQ(text, "Last Error = 536936447, \"\"\r\n");

    StdoutCapture capture;
    SetLastError(ERROR_PATH_NOT_FOUND);
    // WriteLastError reads the last error set on the line before, so nothing may run in between.
    sink.WriteLastError();
    EXPECT_EQ(capture.text().rfind("Last Error = 3, \"", 0), 0u);
}

TEST(ProgressSinkTest, TimestampHasTheFixedFormWithoutLineEnds) {
    OutputDebugStringProgressInfo sink;
    CConvString text;
    sink.FormatTimestamp(text);
    // The form is weekday, month, a day padded with a blank, the time and the year. There is no
    // line end.
    EXPECT_TRUE(std::regex_match(std::string(text),
                                 std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 0-9][0-9] "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << text;
    StdoutCapture capture;
    sink.WriteTimestamp();
    const std::string out = capture.text();
    // Only the lengths are compared. The form has a fixed width, so a second passing between the
    // two calls cannot break the test.
    EXPECT_EQ(out.size(), text.size());
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(ProgressSinkTest, CountersAndTheInertOperations) {
    OutputDebugStringProgressInfo sink;
    // The counters start at 0, 0, 0, 1, 5 and 10. Each setter returns the value it replaced.
    EXPECT_EQ((std::vector<int>{sink.GetCounter1(), sink.GetCounter2(), sink.GetCounter3(), sink.GetCounter4(),
                                sink.GetCounter5(), sink.GetCounter6()}),
              (std::vector<int>{0, 0, 0, 1, 5, 10}));
    EXPECT_EQ(sink.SetCounter4(7), 1);
    EXPECT_EQ(sink.GetCounter4(), 7);
    EXPECT_EQ(sink.SetCounter6(-3), 10);
    EXPECT_EQ(sink.GetCounter6(), -3);
    // Both calls return 0 whatever they are given.
    EXPECT_EQ(sink.IgnoreString("anything", 99), 0);
    EXPECT_EQ(sink.DebugTrace("%s %d", "x", 1), 0);

    // A helper with no owner drops texts and returns 0. Its counters read 0, and they still read 0
    // after a set and a Reset.
    ProgressInfoHelper orphan(nullptr);
    EXPECT_EQ(orphan.Write("dropped"), 0) << "no owner: texts are dropped";
    EXPECT_EQ(orphan.SetCounter1(5), 0);
    orphan.Reset();
    EXPECT_EQ(orphan.GetCounter1(), 0);
}

}  // namespace
