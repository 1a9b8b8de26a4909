#include "LaunchText.h"

#include <windows.h>

#include <algorithm>

#include "LogWrite.h"

namespace {

// The first bytes that tell UTF-16 from ANSI output.
constexpr size_t kProbeBytes = 16;

void AppendHex(std::string& out, unsigned value) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[(value >> 4) & 0x0F];
    out += kDigits[value & 0x0F];
}

// The ANSI form of a run of UTF-16 characters without control characters;
// no best-fit look-alikes: a character the code page lacks becomes "?".
void AppendAnsi(std::string& out, const std::wstring& run) {
    if (run.empty()) return;
    const int n = static_cast<int>(run.size());
    BOOL usedDefault = FALSE;
    const int need = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, run.data(), n, nullptr, 0, "?", &usedDefault);
    if (need <= 0) {
        out.append(run.size(), '?');
        return;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(need));
    const int got = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, run.data(), n, &out[at], need, "?", &usedDefault);
    out.resize(at + static_cast<size_t>(got > 0 ? got : 0));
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

void MarkedOutput::Decide() {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(pending_[i]); };
    if (pending_.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        form_ = Form::Utf16Le;
        pending_.erase(0, 2);
        return;
    }
    if (pending_.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        form_ = Form::Utf16Be;
        pending_.erase(0, 2);
        return;
    }
    // The probe: the first bytes up to the first line feed, at most 16, so
    // that the output read in any pieces is told the same.
    const size_t pairs = std::min({pending_.size(), kProbeBytes, pending_.find('\n')}) / 2;
    size_t zeroOdd = 0;
    bool zeroEven = false;
    for (size_t i = 0; i < pairs; ++i) {
        zeroEven = zeroEven || byte(2 * i) == 0;
        zeroOdd += byte(2 * i + 1) == 0;
    }
    form_ = pairs >= 2 && !zeroEven && zeroOdd == pairs ? Form::Utf16Le : Form::Ansi;
}

std::string MarkedOutput::Append(const char* bytes, size_t size) {
    pending_.append(bytes, size);
    if (form_ == Form::Unknown) {
        // Told once the probe is full, or a line has ended: a short first
        // line shows at once.
        if (pending_.size() < kProbeBytes && pending_.find('\n') == std::string::npos) return {};
        Decide();
    }
    return Take(false);
}

std::string MarkedOutput::Finish() {
    if (form_ == Form::Unknown) Decide();
    std::string out = Take(true);
    if (lineOpen_) EndLine(out);
    return out;
}

std::string MarkedOutput::Take(bool final) { return form_ == Form::Ansi ? TakeAnsi(final) : TakeUtf16(final); }

std::string MarkedOutput::TakeAnsi(bool final) {
    std::string out;
    size_t i = 0;
    while (i < pending_.size()) {
        const char c = pending_[i];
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
        // A lead byte whose trail byte is still to come.
        if (last && !final && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(c))) break;
        BeginLine(out);
        i += AppendLogValueChar(out, pending_, i);
    }
    pending_.erase(0, i);
    return out;
}

std::string MarkedOutput::TakeUtf16(bool final) {
    const bool littleEndian = form_ == Form::Utf16Le;
    const size_t units = pending_.size() / 2;
    auto unit = [&](size_t i) {
        const unsigned char a = static_cast<unsigned char>(pending_[2 * i]);
        const unsigned char b = static_cast<unsigned char>(pending_[2 * i + 1]);
        return static_cast<wchar_t>(littleEndian ? (a | (b << 8)) : ((a << 8) | b));
    };
    std::string out;
    std::wstring run;
    auto flush = [&] {
        AppendAnsi(out, run);
        run.clear();
    };
    size_t i = 0;
    while (i < units) {
        const wchar_t c = unit(i);
        const bool last = i + 1 == units;
        if (c == L'\n') {
            flush();
            EndLine(out);
            ++i;
            continue;
        }
        if (c == L'\r') {
            if (last && !final) break;
            if (!last && unit(i + 1) == L'\n') {
                flush();
                EndLine(out);
                i += 2;
                continue;
            }
        }
        // The second half of a surrogate pair is still to come.
        if (last && !final && c >= 0xD800 && c <= 0xDBFF) break;
        BeginLine(out);
        if (c < 0x20 || c == 0x7F) {
            flush();
            AppendHex(out, static_cast<unsigned>(c));
        } else {
            run += c;
        }
        ++i;
    }
    flush();
    pending_.erase(0, 2 * i);
    // A last odd byte: no character of its own.
    if (final && !pending_.empty()) {
        BeginLine(out);
        for (char c : pending_) AppendHex(out, static_cast<unsigned char>(c));
        pending_.clear();
    }
    return out;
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
