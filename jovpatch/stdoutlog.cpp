#include "stdoutlog.h"

#include "logtext.h"

#include <cstdio>

namespace jovpatch {

std::string logLine(const SYSTEMTIME& t, std::string_view text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    // Text from outside (a file's line, a child's output) stays on this
    // line: its control characters are escaped, its own line end kept.
    std::string line = stamp;
    line += jov::escapeLogLine(text);
    if (text.empty() || text.back() != '\n') line += '\n';
    return line;
}

void Logger::print(std::string_view text) const {
    if (!h_) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string line = logLine(now, text);
    // One write per line: the file is opened for appending, so each line
    // lands whole at the end.
    DWORD n = 0;
    WriteFile(h_, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
}

void fmtEx::Fprint(jov::out::Stream s, std::string_view text) const {
    if (Logger_) Logger_->print(text);
    jov::out::write(s, text);
}

void fmtEx::Fprintln(jov::out::Stream s, std::string_view text) const {
    if (Logger_) Logger_->print(text);
    jov::out::write(s, std::string(text) + "\n");
}

} // namespace jovpatch
