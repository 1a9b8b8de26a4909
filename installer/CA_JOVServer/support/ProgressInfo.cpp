// Progress report sinks.
#include "ProgressInfo.h"

#include "LogWrite.h"
#include "../../../common/console.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

// Standard output written through its handle, in one call per report: the
// C runtime's own text-mode writes to a character device (a console, NUL)
// take about 2 ms a line under Wine, which made every file that a folder
// operation reports cost that much; the bytes are those of a binary
// stream. What the runtime holds unwritten goes first. A process without
// standard output (a custom-action server on Windows has none) writes
// nothing.
void ToStandardOutput(std::string_view text) {
    std::fflush(stdout);
    jov::out::print(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// ProgressInfoHelper

ProgressInfoHelper::ProgressInfoHelper(ProgressInfo* owner_) : owner(owner_) {}

// Only counter1 goes back to zero; the other five counters keep their values, including the
// starting 1, 5 and 10 of counters 4 to 6.
void ProgressInfoHelper::Reset() { counter1 = 0; }

// Passes the composed text to the owner's virtual Write, so it reaches whatever that sink writes
// to; without an owner nothing is written and 0 comes back.
int ProgressInfoHelper::Write(const CConvString& text) {
    if (owner == nullptr) return 0;
    return owner->Write(text);
}

// The text is composed by FormatSystemMessage, where -1 stands for the thread's last error, and
// then written through the owner.
int ProgressInfoHelper::WriteSystemMessage(int code) {
    CConvString text;
    FormatSystemMessage(text, code);
    return Write(text);
}

int ProgressInfoHelper::WriteLastError() { return WriteSystemMessage(static_cast<int>(GetLastError())); }

int ProgressInfoHelper::WriteTimestamp() {
    CConvString text;
    FormatTimestamp(text);
    return Write(text);
}

// A null format is formatted as an empty text, so the call still writes an empty report instead of
// reading through a null pointer.
int ProgressInfoHelper::VPrintf(const char* format, va_list args) {
    CConvString text;
    text.FormatV(format != nullptr ? format : "", args);
    return Write(text);
}

int ProgressInfoHelper::VPrintf(const CConvString& format, va_list args) {
    return VPrintf(format.c_str(), args);
}

// asctime_s ends its text with a newline; every CR and LF is dropped so the timestamp can sit
// inside a report line. If either the local-time or the formatting step fails, the text is "Today"
// instead of a time.
void ProgressInfoHelper::FormatTimestamp(CConvString& out) {
    const __time64_t now = _time64(nullptr);
    struct tm local {};
    if (_localtime64_s(&local, &now) != 0) {
        out = "Today";
        return;
    }
    char buffer[512] = {};
    if (asctime_s(buffer, sizeof(buffer), &local) != 0) {
        out = "Today";
        return;
    }
    std::string text(buffer);
    std::string cleaned;
    for (char c : text) {
        if (c != '\n' && c != '\r') cleaned += c;
    }
    out = cleaned;
}

// For code 5 the text is Last Error = 5, the system's message in double quotes, then CR LF. -1 is
// replaced by GetLastError here, so nothing that sets the error may run between the failing call
// and this one.
void ProgressInfoHelper::FormatSystemMessage(CConvString& out, int code) {
    if (code == -1) code = static_cast<int>(GetLastError());
    CConvString text;
    SystemMessageText(static_cast<DWORD>(code), text);
    out = "Last Error = " + std::to_string(code) + ", \"" + std::string(text.c_str()) + "\"\r\n";
}

// ---------------------------------------------------------------------------
// OutputDebugStringProgressInfo

OutputDebugStringProgressInfo::OutputDebugStringProgressInfo() : helper(this) { helper.Reset(); }

int OutputDebugStringProgressInfo::IgnoreString(CConvString, int) { return 0; }

// Returns the byte count without the terminator; a null text counts as empty and returns 0. The
// same bytes go to standard output first, then to the debugger.
int OutputDebugStringProgressInfo::Write(const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    ToStandardOutput(std::string_view(text, length));
    OutputDebugStringA(text);
    return static_cast<int>(length);
}

int OutputDebugStringProgressInfo::Write(const CConvString& text) { return Write(text.c_str()); }

// Standard output gets the text with CR LF appended, and the return counts them ("abc" gives 5),
// while the debugger receives the text alone.
int OutputDebugStringProgressInfo::WriteLine(const char* text) {
    if (text == nullptr) text = "";
    std::string line(text);
    line += "\r\n";
    ToStandardOutput(line);
    OutputDebugStringA(text);
    return static_cast<int>(line.size());
}

int OutputDebugStringProgressInfo::WriteLine(const CConvString& text) { return WriteLine(text.c_str()); }

// The line end goes only to the debugger; standard output receives nothing here.
int OutputDebugStringProgressInfo::WriteNewLine() {
    OutputDebugStringA("\r\n");
    return 2;
}

// Format and arguments are ignored: nothing is written and 0 is returned.
int OutputDebugStringProgressInfo::DebugTrace(const char*, ...) { return 0; }

int OutputDebugStringProgressInfo::WriteSystemMessage(int code) { return helper.WriteSystemMessage(code); }

int OutputDebugStringProgressInfo::WriteLastError() { return helper.WriteLastError(); }

int OutputDebugStringProgressInfo::WriteTimestamp() { return helper.WriteTimestamp(); }

// The helper formats the arguments and its Write comes back to this sink's Write, so the report
// reaches standard output and the debugger; va_end runs only after the helper has consumed the
// list.
int OutputDebugStringProgressInfo::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = helper.VPrintf(format, args);
    va_end(args);
    return rc;
}

void OutputDebugStringProgressInfo::FormatTimestamp(CConvString& out) { helper.FormatTimestamp(out); }

void OutputDebugStringProgressInfo::FormatSystemMessage(CConvString& out, int code) {
    helper.FormatSystemMessage(out, code);
}
