/*
 * Converts text between UTF-8 and the UTF-16 or code-page text of the Win32 calls, and adds small
 * ASCII-only helpers for case, affixes, trimming, splitting and integer parsing. Each conversion
 * asks the Win32 call for the needed length with a null buffer first, then fills a string of
 * exactly that size. textForm and withoutUtf8Mark judge a file by its first bytes, and
 * systemErrorText turns an error code into UTF-8 message text.
 */
#include "text.h"

#include <windows.h>

#include <climits>

namespace jov {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Goes through UTF-16, since the Win32 conversion calls only convert to or from wide text.
std::string fromCodePage(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    return narrow(w);
}

std::string toLowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Lowercasing keeps the byte length, so differing sizes can never match and the two copies are
    // skipped.
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

// substr clamps to the text's size, so a prefix longer than the text compares a shorter piece and
// fails.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

namespace {
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
}

TextForm textForm(std::string_view text) {
    if (startsWith(text, kUtf8Mark)) return TextForm::Utf8Mark;
    // Without a mark, a NUL in either of the first two bytes counts as UTF-16: "A\0" gives Utf16.
    if (startsWith(text, "\xFF\xFE") || startsWith(text, "\xFE\xFF") ||
        (text.size() >= 2 && (text[0] == '\0' || text[1] == '\0')))
        return TextForm::Utf16;
    return TextForm::Plain;
}

std::string_view withoutLineEnd(std::string_view line) {
    // Line feed first, then carriage return, so "ab\r\n" becomes "ab" and "ab\r" becomes "ab".
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view withoutUtf8Mark(std::string_view text) {
    if (startsWith(text, kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());
    return text;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    // Searching resumes after the inserted text, so replacing "a" with "aa" in "a" gives "aa"
    // instead of looping; the empty check above stops find matching at every position.
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

std::string trimSpace(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    // For "  ab " b is 2 and e is 3, giving length 2.
    return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> splitFields(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !blank(s[i])) ++i;
        // Trailing blanks leave start equal to i, so no empty field is added.
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

bool parseInt(std::string_view s, long long& out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Empty text or a lone sign is rejected.
    if (i == s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        // v * 10 + d stays within LLONG_MAX exactly when v <= (LLONG_MAX - d) / 10.
        if (v > (LLONG_MAX - (s[i] - '0')) / 10) return false;
        v = v * 10 + (s[i] - '0');
    }
    // out is left untouched whenever parsing fails.
    out = neg ? -v : v;
    return true;
}

std::string systemErrorText(unsigned long code, std::string_view insert) {
    wchar_t* buf = nullptr;
    // The text is taken with its inserts as they stand and filled here: the
    // system cannot know how many values a text wants.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf) {
        text = narrow(std::wstring_view(buf, n));
        // The buffer was allocated by FormatMessageW because of FORMAT_MESSAGE_ALLOCATE_BUFFER.
        LocalFree(buf);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    // An unknown code or an empty message falls back to the plain number.
    if (text.empty()) return "Windows error " + std::to_string(code);
    return fillInserts(text, insert);
}

} // namespace jov
