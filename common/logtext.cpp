/*
 * Escapes the control bytes of outside text: appendEscapedChar writes one character,
 * escapeControls runs it over a whole text, and escapeLogLine escapes everything but a trailing
 * line end, which it puts back unescaped.
 */
#include "logtext.h"

namespace jov {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

} // namespace

size_t appendEscapedChar(std::string& out, std::string_view text, size_t at, LeadByteTest isLead) {
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (!isControl(c) && isLead && isLead(c)) {
        if (at + 1 < text.size() && !isControl(static_cast<unsigned char>(text[at + 1]))) {
            out.append(text.substr(at, 2));
            return 2;
        }
    } else if (!isControl(c)) {
        out += static_cast<char>(c);
        return 1;
    }
    // A control byte lands here, and so does a lead byte with no usable trail byte; both are
    // written as \xHH.
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
    return 1;
}

std::string escapeControls(std::string_view text, LeadByteTest isLead) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) i += appendEscapedChar(out, text, i, isLead);
    return out;
}

std::string escapeLogLine(std::string_view text) {
    std::string_view end;
    if (!text.empty() && text.back() == '\n') {
        // For "ab\r\n" the cut is 2, so "\r\n" stays as the line end; a lone "\n" is one byte.
        const size_t cut = text.size() >= 2 && text[text.size() - 2] == '\r' ? text.size() - 2 : text.size() - 1;
        end = text.substr(cut);
        text = text.substr(0, cut);
    }
    return escapeControls(text) + std::string(end);
}

} // namespace jov
