#include "secretmask.h"

#include "logtext.h"
#include "text.h"

#include <algorithm>
#include <vector>

namespace jov {

bool isSecretName(std::string_view name) {
    const std::string n = toLowerAscii(name);
    auto holds = [&n](const char* word) { return n.find(word) != std::string::npos; };
    for (const char* word : {"pwd", "password", "passwd", "passphrase", "secret", "token", "credential", "apikey",
                             "api_key", "privatekey", "private_key"})
        if (holds(word)) return true;
    if ((holds("keystore") || holds("truststore")) && holds("pass")) return true;
    return endsWith(n, "pass");
}

std::string shownValue(std::string_view name, std::string_view value) {
    if (!value.empty() && isSecretName(name)) return std::string(kMaskedValue);
    return maskOptionText(value);
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// True when an odd run of backslashes stands just before `at`: the
// character at `at` (a quote, a line end) is escaped.
bool escapedAt(std::string_view text, size_t at) {
    size_t n = 0;
    while (n < at && text[at - 1 - n] == '\\') ++n;
    return n % 2 == 1;
}

// Where the argument that goes on at `at` ends, as a command line reads it
// (and as the controller splits its option texts, whose single quotes hold
// blanks too); `inQuote` when a double quote before `at` is open. `closing` tells whether it
// ended with the quote that was open at `at` (left out of the end).
size_t argumentEnd(std::string_view text, size_t at, bool inQuote, bool& closing) {
    const bool opened = inQuote;
    closing = false;
    size_t k = at;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '"' && !escapedAt(text, k)) {
            // The quote that closes the opening one, at the argument's end.
            if (opened && inQuote && (k + 1 == text.size() || isSpace(text[k + 1]))) {
                closing = true;
                return k;
            }
            inQuote = !inQuote;
        } else if (c == '\'' && !inQuote) {
            // The controller's option texts quote with single quotes too:
            // a run to the next one is one value, blanks and all.
            const size_t close = text.find('\'', k + 1);
            if (close == std::string_view::npos) return text.size();
            k = close;
        } else if (!inQuote && isSpace(c)) {
            break;
        }
    }
    return k;
}

// The option spans: "-D<secret>=value" and "--<secret>=value".
void optionSpans(std::string_view text, std::vector<SecretSpan>& spans) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // An option begins a word, or follows the opening quote of one.
        const bool quoted = i > 0 && text[i - 1] == '"' && (i == 1 || isSpace(text[i - 2]));
        const bool wordStart = i == 0 || isSpace(text[i - 1]) || quoted;
        const bool option = text.compare(i, 2, "-D") == 0 || text.compare(i, 2, "--") == 0;
        if (!wordStart || !option) {
            ++i;
            continue;
        }
        size_t j = i + 2;
        while (j < n && text[j] != '=' && text[j] != '"' && !isSpace(text[j])) ++j;
        if (j >= n || text[j] != '=' || !isSecretName(text.substr(i + 2, j - i - 2))) {
            i = j;
            continue;
        }
        bool closing = false;
        const size_t end = argumentEnd(text, j + 1, quoted, closing);
        if (end > j + 1) spans.push_back({j + 1, end});
        i = end + (closing ? 1 : 0);
    }
}

// The password of every "scheme://user:password@host".
void addressSpans(std::string_view text, std::vector<SecretSpan>& spans) {
    for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
        const size_t start = at + 3;
        size_t end = start;
        while (end < text.size() && !isSpace(text[end]) && std::string_view("/?#\"'").find(text[end]) == std::string_view::npos)
            ++end;
        const std::string_view authority = text.substr(start, end - start);
        const size_t atSign = authority.rfind('@');
        if (atSign == std::string_view::npos) continue;
        const size_t colon = authority.substr(0, atSign).find(':');
        if (colon == std::string_view::npos || colon + 1 == atSign) continue;
        spans.push_back({start + colon + 1, start + atSign});
    }
}

} // namespace

std::vector<SecretSpan> secretSpans(std::string_view text) {
    std::vector<SecretSpan> found;
    optionSpans(text, found);
    addressSpans(text, found);
    std::sort(found.begin(), found.end(), [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
    std::vector<SecretSpan> spans;
    for (const SecretSpan& s : found) {
        if (!spans.empty() && s.begin <= spans.back().end) spans.back().end = std::max(spans.back().end, s.end);
        else spans.push_back(s);
    }
    return spans;
}

std::string maskOptionText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (const SecretSpan& s : secretSpans(text)) {
        out.append(text.substr(at, s.begin - at));
        out.append(kMaskedValue);
        at = s.end;
    }
    out.append(text.substr(at));
    return out;
}

std::string shownSettingsLine(std::string_view line) {
    constexpr size_t kMax = 120;
    const size_t eq = line.find('=');
    // A line without "=" may still hold a secret as a properties file or a
    // command line writes it: "key: value", "key value", an address.
    const std::string whole = eq == std::string_view::npos ? maskSettingsAndOptions(line) : std::string();
    std::string_view before = eq == std::string_view::npos ? std::string_view(whole) : line.substr(0, eq + 1);
    const bool masked = eq != std::string_view::npos && eq + 1 < line.size();
    bool cut = false;
    if (before.size() > kMax) {
        size_t n = kMax;
        while (n > 0 && (static_cast<unsigned char>(before[n]) & 0xC0) == 0x80) --n;  // a whole UTF-8 character
        before = before.substr(0, n);
        cut = true;
    }
    std::string shown = escapeControls(before);
    if (cut) shown += "...";
    else if (masked) shown += kMaskedValue;
    return shown;
}

bool isEightBitText(std::string_view content) {
    return textForm(content) != TextForm::Utf16 && content.find('\0') == std::string_view::npos;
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
bool continues(std::string_view line) { return escapedAt(line, line.size()); }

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

std::string maskSettingsAndOptions(std::string_view text) { return maskOptionText(maskSettingsText(text)); }

} // namespace jov
