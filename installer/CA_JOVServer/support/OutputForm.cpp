#include "OutputForm.h"

#include <algorithm>

namespace {

unsigned char ByteAt(std::string_view text, size_t at) { return static_cast<unsigned char>(text[at]); }

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

size_t Utf8SequenceAt(std::string_view text, size_t at, char32_t& codePoint) {
    const unsigned char c = ByteAt(text, at);
    if (c < 0x80) {
        codePoint = c;
        return 1;
    }
    size_t size = 0;
    char32_t value = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        size = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        size = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        size = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    for (size_t k = 1; k < size; ++k) {
        if (at + k >= text.size()) return kUtf8Incomplete;
        const unsigned char next = ByteAt(text, at + k);
        if ((next & 0xC0) != 0x80) return 0;
        // The second byte rules out overlong forms, surrogates and what lies
        // above U+10FFFF.
        if (k == 1 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
                       (c == 0xF4 && next >= 0x90)))
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    codePoint = value;
    return size;
}

namespace {

struct ZeroPattern {
    size_t zeroSecond = 0;  // pairs of a non-zero byte, then a zero byte
    size_t zeroFirst = 0;   // pairs of a zero byte, then a non-zero byte
    void Add(unsigned char first, unsigned char second) {
        if (second == 0 && first != 0) ++zeroSecond;
        if (first == 0 && second != 0) ++zeroFirst;
    }
    // In UTF-16 text every character of the Latin-1 range has one zero
    // byte, on the same side of every pair; in 8-bit text a zero byte is a
    // NUL character, which text hardly holds.
    OutputForm Form() const {
        if (zeroSecond >= 2 && 4 * zeroFirst <= zeroSecond) return OutputForm::Utf16Le;
        if (zeroFirst >= 2 && 4 * zeroSecond <= zeroFirst) return OutputForm::Utf16Be;
        return OutputForm::EightBit;
    }
};

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

OutputFormAnswer TellOutputForm(std::string_view first, bool whole) {
    if (StartsWith(first, "\xFF\xFE")) return {OutputForm::Utf16Le, 2};
    if (StartsWith(first, "\xFE\xFF")) return {OutputForm::Utf16Be, 2};
    if (StartsWith(first, "\xEF\xBB\xBF")) return {OutputForm::Utf8, 3};
    const size_t probe = std::min(first.size(), kOutputFormProbe);
    // While the first bytes come in, a line end may tell at once, so that a
    // first line shows while the child still works: a line of printable
    // ASCII characters ended by a line feed is 8-bit text; a UTF-16 line
    // feed at a pair's place, with the zero pattern over the pairs up to
    // it, is UTF-16.
    bool plain = true;  // printable ASCII characters only so far
    ZeroPattern pattern;
    for (size_t i = 0; i < probe; ++i) {
        const unsigned char c = ByteAt(first, i);
        if (c == '\n') {
            const size_t line = i > 0 && ByteAt(first, i - 1) == '\r' ? i - 1 : i;
            if (plain && line > 0) return {OutputForm::EightBit, 0};
        }
        if (i % 2 == 1) {
            const unsigned char previous = ByteAt(first, i - 1);
            pattern.Add(previous, c);
            const bool lineFeed = (previous == '\n' && c == 0) || (previous == 0 && c == '\n');
            const OutputForm form = pattern.Form();
            if (lineFeed && form != OutputForm::EightBit) return {form, 0};
        }
        const bool endsLine = c == '\r' && i + 1 < first.size() && ByteAt(first, i + 1) == '\n';
        if (!IsPrintableAscii(c) && !endsLine) plain = false;
    }
    if (!whole && first.size() < kOutputFormProbe) return {};
    return {pattern.Form(), 0};
}

OutputForm TellEightBitForm(std::string_view fromNonAscii, bool whole) {
    const size_t probe = std::min(fromNonAscii.size(), kOutputFormProbe);
    for (size_t i = 0; i < probe;) {
        // Valid up to a line end: the line shows at once.
        if (fromNonAscii[i] == '\n') return OutputForm::Utf8;
        char32_t codePoint = 0;
        const size_t size = Utf8SequenceAt(fromNonAscii, i, codePoint);
        if (size == 0) return OutputForm::Ansi;
        if (size == kUtf8Incomplete) return whole ? OutputForm::Ansi : OutputForm::Undecided;
        i += size;
    }
    if (!whole && fromNonAscii.size() < kOutputFormProbe) return OutputForm::Undecided;
    return OutputForm::Utf8;
}
