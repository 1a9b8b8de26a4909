// Progress report sinks.
#include "ProgressInfo.h"

#include "LogWrite.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// ---------------------------------------------------------------------------
// ProgressInfoHelper

ProgressInfoHelper::ProgressInfoHelper(ProgressInfo* owner_) : owner(owner_) {}

void ProgressInfoHelper::Reset() { counter1 = 0; }

int ProgressInfoHelper::Write(const CConvString& text) {
    if (owner == nullptr) return 0;
    return owner->Write(text);
}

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

int ProgressInfoHelper::VPrintf(const char* format, va_list args) {
    CConvString text;
    text.FormatV(format != nullptr ? format : "", args);
    return Write(text);
}

int ProgressInfoHelper::VPrintf(const CConvString& format, va_list args) {
    return VPrintf(format.c_str(), args);
}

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

int OutputDebugStringProgressInfo::Write(const char* text) {
    if (text == nullptr) text = "";
    std::fputs(text, stdout);
    std::fflush(stdout);
    OutputDebugStringA(text);
    return static_cast<int>(std::strlen(text));
}

int OutputDebugStringProgressInfo::Write(const CConvString& text) { return Write(text.c_str()); }

int OutputDebugStringProgressInfo::WriteLine(const char* text) {
    if (text == nullptr) text = "";
    std::fputs(text, stdout);
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
    OutputDebugStringA(text);
    return static_cast<int>(std::strlen(text)) + 2;
}

int OutputDebugStringProgressInfo::WriteLine(const CConvString& text) { return WriteLine(text.c_str()); }

int OutputDebugStringProgressInfo::WriteNewLine() {
    OutputDebugStringA("\r\n");
    return 2;
}

int OutputDebugStringProgressInfo::DebugTrace(const char*, ...) { return 0; }

int OutputDebugStringProgressInfo::WriteSystemMessage(int code) { return helper.WriteSystemMessage(code); }

int OutputDebugStringProgressInfo::WriteLastError() { return helper.WriteLastError(); }

int OutputDebugStringProgressInfo::WriteTimestamp() { return helper.WriteTimestamp(); }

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
