#include "logtext.h"

namespace jov {

std::string escapeControls(std::string_view text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string escapeLogLine(std::string_view text) {
    std::string_view end;
    if (!text.empty() && text.back() == '\n') {
        const size_t cut = text.size() >= 2 && text[text.size() - 2] == '\r' ? text.size() - 2 : text.size() - 1;
        end = text.substr(cut);
        text = text.substr(0, cut);
    }
    return escapeControls(text) + std::string(end);
}

} // namespace jov
