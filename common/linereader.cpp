/*
 * Reads a handle in buffered chunks and returns one line per next() call, cut at maxLine bytes.
 * With a stop event the reads are overlapped, so signalling it ends a read that is waiting;
 * without one, ReadFile blocks until data or end of input.
 */
#include "linereader.h"

#include <cstring>

namespace jov {

LineReader::LineReader(HANDLE h, size_t maxLine, HANDLE stop)
    : h_(h), max_(maxLine), stop_(stop), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Without an event no overlapped read can be made, so the reader starts at its end.
    if (!event_) eof_ = true;
}

LineReader::~LineReader() {
    if (event_) CloseHandle(event_);
}

bool LineReader::readOverlapped(DWORD& n) {
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return false;
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    if (!ReadFile(h_, buf_, sizeof buf_, nullptr, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        HANDLE waits[2] = {event_, stop_};
        // When the stop event wakes the wait, the read is cancelled; GetOverlappedResult then
        // fails and the reader ends.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(h_, &ov);
    }
    // Waits for the read (or its cancellation) to finish with the buffer.
    return GetOverlappedResult(h_, &ov, &n, TRUE) != FALSE;
}

bool LineReader::fill() {
    if (eof_) return false;
    DWORD n = 0;
    const bool ok = stop_ ? readOverlapped(n) : ReadFile(h_, buf_, sizeof buf_, &n, nullptr) != FALSE;
    if (!ok || n == 0) {
        eof_ = true;
        return false;
    }
    pos_ = 0;
    len_ = n;
    return true;
}

bool LineReader::next(std::string& line) {
    line.clear();
    newline_ = cut_ = false;
    bool any = false;
    for (;;) {
        // A last line without '\n' is still returned as true; at end with nothing read, false.
        if (pos_ == len_ && !fill()) return any;
        any = true;
        const char* start = buf_ + pos_;
        const char* nl = static_cast<const char*>(memchr(start, '\n', len_ - pos_));
        size_t take = nl ? static_cast<size_t>(nl - start) : len_ - pos_;
        if (!cut_) {
            size_t room = max_ - line.size();
            // Past max_ bytes the rest of the line is read and dropped, with cut_ set: max 4 and
            // "abcdef\n" gives "abcd".
            if (take > room) {
                line.append(start, room);
                cut_ = true;
            } else {
                line.append(start, take);
            }
        }
        pos_ += take;
        if (nl) {
            // The '\n' is skipped and not stored; a '\r' before it stays in the line.
            ++pos_;
            newline_ = true;
            return true;
        }
    }
}

} // namespace jov
