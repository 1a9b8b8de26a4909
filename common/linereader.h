// Reads a child's output line by line from a handle (a pipe or a file).
// Lines longer than the limit are cut: the first `maxLine` bytes are handed
// out and the rest of that line is dropped, so a runaway line can neither
// exhaust memory nor stall the writer on a full pipe.
#pragma once
#include <windows.h>

#include <string>

namespace jov {

class LineReader {
public:
    explicit LineReader(HANDLE h, size_t maxLine = SIZE_MAX) : h_(h), max_(maxLine) {}
    // Reads an overlapped handle and ends (as at the end of the input) as
    // soon as the event `stop` is set, also while a read is waiting.
    LineReader(HANDLE h, size_t maxLine, HANDLE stop);
    // Next line without its "\n" (a "\r" before it is kept). False at the end
    // of the input; a last line without a line end is still returned.
    bool next(std::string& line);
    // True when the last line returned ended with "\n".
    bool lastHadNewline() const { return newline_; }
    // True when the last line returned was cut at the limit.
    bool lastWasCut() const { return cut_; }
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

private:
    bool fill();
    bool readOverlapped(DWORD& n);
    HANDLE h_;
    size_t max_;
    HANDLE stop_ = nullptr, event_ = nullptr;
    char buf_[65536];
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false, newline_ = false, cut_ = false;
};

} // namespace jov
