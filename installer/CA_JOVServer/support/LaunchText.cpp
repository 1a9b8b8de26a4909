#include "LaunchText.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "ConvString.h"
#include "LogWrite.h"

namespace {

void AppendHex(std::string& out, unsigned value) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[(value >> 4) & 0x0F];
    out += kDigits[value & 0x0F];
}

bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// The exact form of one character in the ANSI code page (ExactNarrow: what
// is written reads back as the same character, so no best-fit look-alike);
// false when the code page lacks it, or for half a surrogate pair.
bool ExactAnsiChar(char32_t c, std::string& ansi) {
    std::wstring wide;
    if (c >= 0x10000) {
        wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        wide += static_cast<wchar_t>(c);
    }
    return ExactNarrow(wide, ansi);
}

// One character of UTF-16 or UTF-8 text as the log shows it: a control
// character as \xHH, one that the ANSI code page lacks as \u{XXXX}.
void AppendChar(std::string& out, char32_t c) {
    if (IsControl(c)) {
        AppendHex(out, static_cast<unsigned>(c));
        return;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    std::string ansi;
    if (ExactAnsiChar(c, ansi)) {
        out += ansi;
        return;
    }
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c));
    out += escaped;
}

}  // namespace

void MarkedOutput::BeginLine(std::string& out) {
    if (lineOpen_) return;
    out += mark_;
    lineOpen_ = true;
}

void MarkedOutput::EndLine(std::string& out) {
    BeginLine(out);
    out += "\r\n";
    lineOpen_ = false;
}

std::string MarkedOutput::Append(const char* bytes, size_t size) {
    pending_.append(bytes, size);
    return Take(false);
}

std::string MarkedOutput::Finish() {
    std::string out = Take(true);
    if (lineOpen_) EndLine(out);
    return out;
}

std::string MarkedOutput::Take(bool final) {
    std::string out;
    if (form_ == OutputForm::Undecided) {
        const OutputFormAnswer told = TellOutputForm(pending_, final);
        if (told.form == OutputForm::Undecided) return out;
        form_ = told.form;
        pending_.erase(0, told.markSize);
    }
    if (form_ == OutputForm::Utf16Le || form_ == OutputForm::Utf16Be) {
        pending_.erase(0, TakeUtf16(out, final));
        return out;
    }
    pending_.erase(0, TakeEightBit(out, final));
    if (form_ == OutputForm::EightBit && !pending_.empty() && static_cast<unsigned char>(pending_[0]) >= 0x80) {
        // ASCII so far, which UTF-8 and the ANSI code page write alike:
        // the first other byte and those after it tell which it is.
        const OutputForm told = TellEightBitForm(pending_, final);
        if (told == OutputForm::Undecided) return out;
        form_ = told;
        pending_.erase(0, TakeEightBit(out, final));
    }
    return out;
}

size_t MarkedOutput::TakeEightBit(std::string& out, bool final) {
    size_t i = 0;
    while (i < pending_.size()) {
        const char c = pending_[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool last = i + 1 == pending_.size();
        if (c == '\n') {
            EndLine(out);
            ++i;
            continue;
        }
        if (c == '\r') {
            if (last && !final) break;  // a line feed may follow
            if (!last && pending_[i + 1] == '\n') {
                EndLine(out);
                i += 2;
                continue;
            }
        }
        if (byte >= 0x80 && form_ == OutputForm::EightBit) break;  // not told yet
        if (byte >= 0x80 && form_ == OutputForm::Utf8) {
            char32_t codePoint = 0;
            size_t size = Utf8SequenceAt(pending_, i, codePoint);
            if (size == kUtf8Incomplete) {
                if (!final) break;  // the rest of the character is still to come
                size = 0;
            }
            BeginLine(out);
            if (size == 0) {
                // No UTF-8: the byte as it is.
                AppendHex(out, byte);
                ++i;
            } else {
                AppendChar(out, codePoint);
                i += size;
            }
            continue;
        }
        // A lead byte whose trail byte is still to come.
        if (last && !final && form_ == OutputForm::Ansi && IsDBCSLeadByteEx(CP_ACP, byte)) break;
        BeginLine(out);
        i += AppendLogValueChar(out, pending_, i);
    }
    return i;
}

size_t MarkedOutput::TakeUtf16(std::string& out, bool final) {
    const bool littleEndian = form_ == OutputForm::Utf16Le;
    const size_t units = pending_.size() / 2;
    auto unit = [&](size_t i) {
        const unsigned char a = static_cast<unsigned char>(pending_[2 * i]);
        const unsigned char b = static_cast<unsigned char>(pending_[2 * i + 1]);
        return static_cast<char32_t>(littleEndian ? (a | (b << 8)) : ((a << 8) | b));
    };
    auto isHigh = [](char32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    auto isLow = [](char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    size_t i = 0;
    while (i < units) {
        const char32_t c = unit(i);
        const bool last = i + 1 == units;
        if (c == U'\n') {
            EndLine(out);
            ++i;
            continue;
        }
        if (c == U'\r') {
            if (last && !final) break;
            if (!last && unit(i + 1) == U'\n') {
                EndLine(out);
                i += 2;
                continue;
            }
        }
        if (isHigh(c)) {
            // The second half of the pair is still to come.
            if (last && !final) break;
            if (!last && isLow(unit(i + 1))) {
                BeginLine(out);
                AppendChar(out, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
                i += 2;
                continue;
            }
        }
        BeginLine(out);
        AppendChar(out, c);  // a half pair alone as its code
        ++i;
    }
    size_t taken = 2 * i;
    // A last odd byte: no character of its own.
    if (final && taken == 2 * units && pending_.size() > taken) {
        BeginLine(out);
        for (; taken < pending_.size(); ++taken) AppendHex(out, static_cast<unsigned char>(pending_[taken]));
    }
    return taken;
}

std::string MarkOutput(const std::string& mark, const std::string& output) {
    MarkedOutput marked(mark);
    std::string out = marked.Append(output.data(), output.size());
    return out + marked.Finish();
}

void TrimToLineTail(std::string& output, unsigned long long& leftOut) {
    TrimToTail(output, leftOut);
    if (leftOut == 0) return;
    // Whatever was cut before, the front may be the rest of a line.
    const size_t end = output.find('\n');
    const size_t cut = end == std::string::npos ? output.size() : end + 1;
    output.erase(0, cut);
    leftOut += cut;
}

std::string BuildLaunchCommandLine(const std::string& application, const std::string& arguments) {
    std::string line;
    line.reserve(application.size() + arguments.size() + 3);
    if (application.find(' ') != std::string::npos) {
        line += '"';
        line += application;
        line += '"';
    } else {
        line += application;
    }
    line += ' ';
    line += arguments;
    return line;
}

std::string ToPaneText(const std::string& chunk) {
    size_t feeds = 0;
    for (char c : chunk)
        if (c == '\n') ++feeds;
    std::string text;
    // Room for one extra character per line feed.
    text.reserve(chunk.size() + feeds);
    for (char c : chunk) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

std::string ToLogText(const std::string& output) {
    std::string text;
    text.reserve(output.size() + output.size() / 8);
    char previous = 0;
    for (char c : output) {
        if (c == '\n' && previous != '\r') text += '\r';
        text += c;
        previous = c;
    }
    return text;
}

void AppendKeepingTail(std::string& output, const char* chunk, size_t size, unsigned long long& leftOut) {
    output.append(chunk, size);
    if (output.size() > 2 * kLaunchOutputTail) TrimToTail(output, leftOut);
}

void TrimToTail(std::string& output, unsigned long long& leftOut) {
    if (output.size() <= kLaunchOutputTail) return;
    const size_t cut = output.size() - kLaunchOutputTail;
    output.erase(0, cut);
    leftOut += cut;
}

long long LaunchTickLimit(int seconds) {
    if (seconds < 0) return -1;
    return static_cast<long long>(seconds) * (1000 / kLaunchTickMs);
}
