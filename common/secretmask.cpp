#include "secretmask.h"

#include "text.h"

#include <vector>

namespace jov {

bool isSecretName(std::string_view name) {
    const std::string n = toLowerAscii(name);
    for (const char* word : {"pwd", "password", "passwd", "secret", "token", "credential", "apikey", "api_key", "private_key"})
        if (n.find(word) != std::string::npos) return true;
    return endsWith(n, "pass");
}

std::string shownValue(std::string_view name, std::string_view value) {
    if (!value.empty() && isSecretName(name)) return std::string(kMaskedValue);
    return maskOptionText(value);
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

} // namespace

std::string maskOptionText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // An option begins a word, or follows the opening quote of one.
        const bool quoted = i > 0 && text[i - 1] == '"' && (i == 1 || isSpace(text[i - 2]));
        const bool wordStart = i == 0 || isSpace(text[i - 1]) || quoted;
        if (!wordStart || text.compare(i, 2, "-D") != 0) {
            out += text[i++];
            continue;
        }
        size_t j = i + 2;
        while (j < n && text[j] != '=' && text[j] != '"' && !isSpace(text[j])) ++j;
        if (j >= n || text[j] != '=' || !isSecretName(text.substr(i + 2, j - i - 2))) {
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        // The value: to the end of the word; quotes inside it hold blanks,
        // and the quote that opened the word closes it.
        size_t k = j + 1;
        bool inQuote = false;
        while (k < n) {
            const char c = text[k];
            if (c == '"') {
                if (quoted && !inQuote) break;
                inQuote = !inQuote;
            } else if (!inQuote && !quoted && isSpace(c)) {
                break;
            }
            ++k;
        }
        out.append(text.substr(i, j + 1 - i));
        if (k > j + 1) out.append(kMaskedValue);
        i = k;
    }
    return out;
}

bool isEightBitText(std::string_view content) {
    if (content.size() >= 2 && ((content[0] == '\xFF' && content[1] == '\xFE') || (content[0] == '\xFE' && content[1] == '\xFF')))
        return false;
    return content.find('\0') == std::string_view::npos;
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
        size_t i = 0;
        while (i < first.text.size() && isBlank(first.text[i])) ++i;
        const bool comment = i < first.text.size() && (first.text[i] == '#' || first.text[i] == '!');
        if (i == first.text.size() || comment) {
            out.append(s.substr(at, first.next - at));
            at = first.next;
            continue;
        }
        // The logical line as Java reads it: each continued natural line
        // without its last backslash, the next without its leading blanks;
        // `origin` maps each of its characters to its place in `s`.
        std::string logical;
        std::vector<size_t> origin;
        size_t lineStart = at;
        Line last = first;
        for (size_t from = at + i;;) {
            const size_t end = lineStart + last.text.size();
            const bool more = continues(last.text) && last.next < s.size();
            const size_t stop = more ? end - 1 : end;
            for (size_t p = from; p < stop; ++p) {
                logical += s[p];
                origin.push_back(p);
            }
            if (!more) break;
            lineStart = last.next;
            last = lineAt(s, lineStart);
            from = lineStart;
            while (from < lineStart + last.text.size() && isBlank(s[from])) ++from;
        }
        const size_t end = last.next;
        size_t k = 0;
        const std::string key = readKey(logical, k);
        // The separator: blanks, at most one "=" or ":", blanks.
        size_t v = k;
        while (v < logical.size() && isBlank(logical[v])) ++v;
        if (v < logical.size() && (logical[v] == '=' || logical[v] == ':')) ++v;
        while (v < logical.size() && isBlank(logical[v])) ++v;
        if (!isSecretName(key) || v >= logical.size()) {
            out.append(s.substr(at, end - at));
        } else {
            out.append(s.substr(at, origin[v] - at));
            out.append(kMaskedValue);
            const size_t lastEnd = lineStart + last.text.size();
            out.append(s.substr(lastEnd, end - lastEnd));
        }
        at = end;
    }
    return out;
}

} // namespace jov
