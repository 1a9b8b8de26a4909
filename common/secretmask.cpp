#include "secretmask.h"

#include "text.h"

namespace jov {

bool isSecretName(std::string_view name) {
    const std::string n = toLowerAscii(name);
    for (const char* word : {"pwd", "password", "passwd", "secret", "token"})
        if (n.find(word) != std::string::npos) return true;
    return false;
}

std::string shownValue(std::string_view name, std::string_view value) {
    if (!value.empty() && isSecretName(name)) return std::string(kMaskedValue);
    return std::string(value);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One natural line: its text without the line end, and where the next begins.
struct Line {
    std::string_view text;
    size_t next;
};

Line lineAt(std::string_view s, size_t at) {
    size_t end = at;
    while (end < s.size() && s[end] != '\n' && s[end] != '\r') ++end;
    size_t next = end;
    if (next < s.size()) next += (s[next] == '\r' && next + 1 < s.size() && s[next + 1] == '\n') ? 2 : 1;
    return {s.substr(at, end - at), next};
}

// A line whose line end a backslash escapes: an odd run of them at its end.
bool continues(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
    return n % 2 == 1;
}

// The key of a logical line starting at `at` (after leading blanks): its
// decoded text, and where it ends in the line.
std::string readKey(std::string_view line, size_t& at) {
    std::string key;
    while (at < line.size()) {
        char c = line[at];
        if (c == '=' || c == ':' || isBlank(c)) break;
        if (c == '\\' && at + 1 < line.size()) {
            char e = line[at + 1];
            if (e == 'u' && at + 6 <= line.size()) {
                int v = 0;
                bool ok = true;
                for (size_t k = 2; k < 6; ++k) {
                    int d = hexDigit(line[at + k]);
                    if (d < 0) ok = false;
                    v = v * 16 + (d < 0 ? 0 : d);
                }
                if (ok) {
                    key += v < 0x80 ? static_cast<char>(v) : '?';
                    at += 6;
                    continue;
                }
            }
            key += e;
            at += 2;
            continue;
        }
        key += c;
        ++at;
    }
    return key;
}

} // namespace

std::string maskSettingsText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t at = 0; at < s.size();) {
        const Line first = lineAt(s, at);
        const std::string_view line = first.text;
        size_t i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        const bool comment = i < line.size() && (line[i] == '#' || line[i] == '!');
        if (i == line.size() || comment) {
            out.append(s.substr(at, first.next - at));
            at = first.next;
            continue;
        }
        const std::string key = readKey(line, i);
        // The separator: blanks, at most one "=" or ":", blanks.
        size_t v = i;
        while (v < line.size() && isBlank(line[v])) ++v;
        if (v < line.size() && (line[v] == '=' || line[v] == ':')) ++v;
        while (v < line.size() && isBlank(line[v])) ++v;

        // The logical line's natural lines; the line end of its last one.
        size_t lastStart = at;
        Line last = first;
        while (continues(last.text) && last.next < s.size()) {
            lastStart = last.next;
            last = lineAt(s, lastStart);
        }
        const size_t end = last.next;
        const bool hasValue = v < line.size() || lastStart != at;
        if (!isSecretName(key) || !hasValue) {
            out.append(s.substr(at, end - at));
        } else {
            out.append(line.substr(0, v));
            out.append(kMaskedValue);
            const size_t lastEnd = lastStart + last.text.size();
            out.append(s.substr(lastEnd, end - lastEnd));
        }
        at = end;
    }
    return out;
}

} // namespace jov
