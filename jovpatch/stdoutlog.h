// Console output mirrored into the log file. Every message is written first
// as one line of the log (local date and time in front) and then to the
// console, byte for byte.
#pragma once
#include "console.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace jovpatch {

// "YYYY/MM/DD HH:MM:SS " followed by the text (control characters but its
// own line end written as \xHH), and a line end when the text has none.
std::string logLine(const SYSTEMTIME& localTime, std::string_view text);

// The standard logger: log lines appended to a file handle it does not own.
class Logger {
public:
    void setOutput(HANDLE h) { h_ = h; }
    bool enabled() const { return h_ != nullptr; }
    void print(std::string_view text) const;  // one log line

private:
    HANDLE h_ = nullptr;
};

// fmtEx, the console printer. Without a logger it only writes the console.
class fmtEx {
public:
    void setLogger(const Logger* l) { Logger_ = l; }

    // Printf and Print: the text, no line end added on the console.
    void Print(std::string_view text) const { Fprint(jov::out::Stream::Out, text); }
    // Println: the text and a line end; with no text an empty line.
    void Println(std::string_view text = {}) const { Fprintln(jov::out::Stream::Out, text); }
    void Fprint(jov::out::Stream s, std::string_view text) const;
    void Fprintln(jov::out::Stream s, std::string_view text) const;

private:
    const Logger* Logger_ = nullptr;
};

} // namespace jovpatch
