#include "linereader.h"

#include <cstring>

namespace jov {

bool LineReader::fill() {
    if (eof_) return false;
    DWORD n = 0;
    if (!ReadFile(h_, buf_, sizeof buf_, &n, nullptr) || n == 0) {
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
        if (pos_ == len_ && !fill()) return any;
        any = true;
        const char* start = buf_ + pos_;
        const char* nl = static_cast<const char*>(memchr(start, '\n', len_ - pos_));
        size_t take = nl ? static_cast<size_t>(nl - start) : len_ - pos_;
        if (!cut_) {
            size_t room = max_ - line.size();
            if (take > room) {
                line.append(start, room);
                cut_ = true;
            } else {
                line.append(start, take);
            }
        }
        pos_ += take;
        if (nl) {
            ++pos_;
            newline_ = true;
            return true;
        }
    }
}

} // namespace jov
