// Filling the numbered inserts of a system message text. Pure text rules, no
// system calls: the console programs and the custom-action library both
// take system texts without their inserts filled and finish them here.
#include "inserts.h"

namespace jov {

std::string fillInserts(std::string_view text, std::string_view insert) {
    std::string out;
    bool dropBlank = false;  // a placeholder dropped at the start of a word takes the blank after it
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (dropBlank) {
            dropBlank = false;
            if (c == ' ') continue;
        }
        if (c != '%' || i + 1 >= text.size() || text[i + 1] < '1' || text[i + 1] > '9') {
            out += c;
            continue;
        }
        // "%n" or "%nn", perhaps with a printf format between "!" marks.
        size_t end = i + 2;
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const bool first = end == i + 2 && text[i + 1] == '1';
        if (end < text.size() && text[end] == '!') {
            const size_t close = text.find('!', end + 1);
            if (close != std::string_view::npos) end = close + 1;
        }
        if (first && !insert.empty()) {
            out += insert;
        } else if (!out.empty() && out.back() == ' ') {
            out.pop_back();
        } else {
            dropBlank = true;
        }
        i = end - 1;
    }
    return out;
}

} // namespace jov
