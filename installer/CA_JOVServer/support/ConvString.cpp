// CConvString members and the free text helpers.
#include "ConvString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Pointer values up to 0xFFFF are treated as MAKEINTRESOURCE-style identifiers and are never read
// as text.
bool isResourceId(const void* p) { return reinterpret_cast<uintptr_t>(p) <= 0xFFFF; }

// The classic "C" locale's facet, so CompareNoCase folds case the same way whatever the global
// locale is.
const std::ctype<char>& classicCtype() { return std::use_facet<std::ctype<char>>(std::locale::classic()); }

// A 256-entry membership table of the characters of a set.
struct CharSet {
    bool in[256] = {};
    explicit CharSet(const char* set)
    {
        // A null set gives an all-false table, so has() is false for every byte.
        for (const char* p = set ? set : ""; *p; ++p)
            in[static_cast<unsigned char>(*p)] = true;
    }
    // The unsigned cast keeps bytes 0x80 to 0xFF from indexing below the table.
    bool has(char c) const { return in[static_cast<unsigned char>(c)]; }
};

} // namespace

// Null leaves the string empty; an identifier loads that string-table entry from the process
// module, and the string stays empty when the entry's block is missing.
CConvString::CConvStringT(const char* text)
{
    if (!text)
        return;
    if (isResourceId(text)) {
        LoadResourceString(static_cast<unsigned short>(reinterpret_cast<uintptr_t>(text)), nullptr);
        return;
    }
    std::string::assign(text);
}

CConvString::CConvStringT(const wchar_t* text)
{
    // The identifier test comes before *text, so a resource number is never dereferenced; null and
    // empty text both give an empty string.
    if (!text || (!isResourceId(text) && !*text))
        return;
    if (isResourceId(text)) {
        LoadResourceString(static_cast<unsigned short>(reinterpret_cast<uintptr_t>(text)), nullptr);
        return;
    }
    WideToNarrow(*this, text);
}

CConvString& CConvString::operator=(const CConvString& other)
{
    if (this != &other)
        std::string::assign(other);
    return *this;
}

CConvString& CConvString::operator=(CConvString&& other) noexcept
{
    std::string::operator=(std::move(other));
    return *this;
}

CConvString& CConvString::operator=(const std::string& other)
{
    // `other` is a std::string, so this test holds only when it is this object's own base.
    if (this != &other)
        std::string::assign(other);
    return *this;
}

CConvString& CConvString::operator=(const char* text)
{
    // A copy first: the text may be a tail of this string.
    std::string copy(text ? text : "");
    // The swap hands the old buffer to the copy, which frees it on return.
    std::string::swap(copy);
    return *this;
}

CConvString& CConvString::operator+=(const std::string& other)
{
    // Appending through a temporary copy lets `other` be this string itself.
    std::string::append(std::string(other));
    return *this;
}

CConvString& CConvString::operator+=(const char* text)
{
    // A null pointer appends nothing.
    if (text)
        std::string::append(std::string(text));
    return *this;
}

void CConvString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Tries buffers of growing size until vsnprintf's count fits. Each try formats from a fresh
// va_copy, because a va_list consumed by one vsnprintf call cannot be reused. Example: a
// 3000-character result fails at 2049 bytes and fits at 6145.
void CConvString::FormatV(const char* format, va_list args)
{
    static const size_t sizes[] = {2049, 6145, 12289, 20481, 30721, 43009};
    std::unique_ptr<char[]> buffer;
    for (size_t size : sizes) {
        buffer.reset(new char[size]);
        // An empty buffer is what remains if vsnprintf writes nothing at all.
        buffer[0] = 0;
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(buffer.get(), size, format, copy);
        va_end(copy);
        // A negative result counts as "did not fit", like a result too long.
        if (n >= 0 && static_cast<size_t>(n) < size) {
            std::string::assign(buffer.get(), static_cast<size_t>(n));
            return;
        }
    }
    // When not even 43009 bytes fit, the last buffer's final byte is forced to null and the text
    // is taken up to its first null, so the output is cut to at most 43008 characters.
    buffer[sizes[5] - 1] = 0;
    std::string::assign(buffer.get());
}

void CConvString::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

// Formats once into an 8192-byte stack buffer. An empty result, an error, or output of 8192
// characters or more appends nothing rather than a cut piece. Unlike FormatV, this consumes `args`
// directly.
void CConvString::AppendFormatV(const char* format, va_list args)
{
    char buffer[8192];
    buffer[0] = 0;
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n >= 1 && n <= 8191)
        std::string::append(buffer, static_cast<size_t>(n));
}

namespace {

// Packs the two strings into a va_list so that the two-string Format can go through FormatV; they
// arrive as C strings, so the format takes them with %s.
void formatInto(CConvString& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    out.FormatV(format, args);
    va_end(args);
}

} // namespace

void CConvString::Format(const char* format, const std::string& first, const std::string& second)
{
    formatInto(*this, format, first.c_str(), second.c_str());
}

// Counts beyond the length are clipped, so Left(10) on "abc" gives "abc"; zero or a negative count
// gives empty.
CConvString CConvString::Left(int count) const
{
    if (count <= 0)
        return {};
    return CConvString(substr(0, std::min(static_cast<size_t>(count), size())));
}

CConvString CConvString::Mid(int position) const
{
    // The count is the rest of the string; a negative position makes that count exceed the size,
    // and substr clips it, so Mid(-2) gives the whole text.
    return Mid(position, static_cast<int>(size()) - position);
}

CConvString CConvString::Mid(int position, int count) const
{
    position = std::max(position, 0);
    count = std::max(count, 0);
    // A start past the end returns empty here instead of reaching substr, which throws when its
    // position exceeds the size.
    if (static_cast<size_t>(position) >= size())
        return {};
    return CConvString(substr(static_cast<size_t>(position), static_cast<size_t>(count)));
}

CConvString CConvString::Right(int count) const
{
    if (count <= 0)
        return {};
    // Right(2) on "abcde": n is 2, and substr from 3 gives "de".
    size_t n = std::min(static_cast<size_t>(count), size());
    return CConvString(substr(size() - n));
}

// The leading run of bytes that are in the set: "0042x7" with the digits gives "0042"; a null or
// empty set gives empty.
CConvString CConvString::SpanIncluding(const char* set) const
{
    CharSet members(set);
    size_t n = 0;
    while (n < size() && members.has((*this)[n]))
        ++n;
    return CConvString(substr(0, n));
}

// Case changes touch single-byte characters only: the trail byte of a
// double-byte character can look like a letter (0x83 0x41 is one katakana
// character in code page 932, 0x83 0x61 another).
void CConvString::MakeUpper()
{
    const auto& ct = std::use_facet<std::ctype<char>>(std::locale());
    // Stepping whole characters keeps i on a lead or single byte, so a trail byte is never
    // changed.
    for (size_t i = 0; i < size(); i += AnsiCharSize(*this, i)) {
        if (AnsiCharSize(*this, i) == 1)
            (*this)[i] = ct.toupper((*this)[i]);
    }
}

CConvString& CConvString::MakeLower(const std::locale& loc)
{
    const auto& ct = std::use_facet<std::ctype<char>>(loc);
    for (size_t i = 0; i < size(); i += AnsiCharSize(*this, i)) {
        if (AnsiCharSize(*this, i) == 1)
            (*this)[i] = ct.tolower((*this)[i]);
    }
    return *this;
}

CConvString& CConvString::TrimLeft()
{
    // Blanks are judged by the global locale in force at the time of the call.
    std::locale loc;
    size_t n = 0;
    while (n < size() && std::isspace((*this)[n], loc))
        ++n;
    erase(0, n);
    return *this;
}

CConvString& CConvString::TrimRight()
{
    std::locale loc;
    size_t n = size();
    while (n > 0 && std::isspace((*this)[n - 1], loc))
        --n;
    resize(n);
    return *this;
}

int CConvString::ReverseFind(const char* text, unsigned start) const
{
    // The default start of -1 searches from the end; otherwise the last match that begins at or
    // before `start` is found.
    size_t from = start == static_cast<unsigned>(-1) ? npos : start;
    // A null text is searched as empty, which matches at min(start, size), so it never gives -1.
    size_t pos = rfind(text ? text : "", from);
    return pos == npos ? -1 : static_cast<int>(pos);
}

// Replaces non-overlapping matches left to right, and inserted text is not searched again because
// pos moves past it. Example: "aaa" with "a" to "aa" gives "aaaaaa" and returns 3.
int CConvString::Replace(const char* oldText, const char* newText)
{
    if (!oldText || !*oldText)
        return 0;
    const std::string from(oldText), to(newText ? newText : "");
    // When the text grows, the matches are counted first so that one reserve covers every
    // replacement.
    if (to.size() > from.size()) {
        size_t count = 0;
        for (size_t p = find(from); p != npos; p = find(from, p + from.size()))
            ++count;
        reserve(size() + (to.size() - from.size()) * count);
    }
    int replaced = 0;
    size_t pos = 0;
    while (pos < size()) {
        size_t hit = find(from, pos);
        if (hit == npos)
            break;
        std::string::replace(hit, from.size(), to);
        ++replaced;
        pos = hit + to.size();
    }
    return replaced;
}

// Empty text gives null and a count of 0. Otherwise there is one piece per separator plus one, and
// empty pieces are kept. Example: "a|b||c" split on "|" gives "a", "b", "", "c".
CConvString* CConvString::Split(int* count, const char* separator) const
{
    *count = 0;
    if (empty())
        return nullptr;
    const std::string sep(separator ? separator : "");
    if (sep.empty()) {
        // No separator to cut at: the whole text is the one piece.
        auto* pieces = new CConvString[1];
        pieces[0] = *this;
        *count = 1;
        return pieces;
    }
    // The separator is searched as whole characters: in a double-byte code
    // page the trail byte of a character can be 0x7C "|" or 0x5C "\".
    int n = 1;
    for (size_t p = FindAnsiText(*this, sep); p != npos; p = FindAnsiText(*this, sep, p + sep.size()))
        ++n;
    auto* pieces = new CConvString[static_cast<size_t>(n)];
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        size_t hit = FindAnsiText(*this, sep, start);
        // The last piece takes everything after the final cut, whether or not another separator
        // follows.
        if (hit == npos || i == n - 1) {
            pieces[i] = substr(start);
            break;
        }
        pieces[i] = substr(start, hit - start);
        start = hit + sep.size();
    }
    *count = n;
    return pieces;
}

// Single bytes are folded with the classic locale, and the result is the difference of the first
// unequal bytes taken as signed chars. A byte of 0xE9 counts as -23, so it sorts before 'a'.
int CConvString::CompareNoCase(const char* text) const
{
    const auto& ct = classicCtype();
    const char* a = c_str();
    const char* b = text ? text : "";
    auto difference = [](char x, char y) {
        return static_cast<int>(static_cast<signed char>(x)) - static_cast<int>(static_cast<signed char>(y));
    };
    for (size_t i = 0;;) {
        char fa = ct.tolower(a[i]);
        char fb = ct.tolower(b[i]);
        // The end of this text or the first unequal folded byte ends the loop; the end of the
        // other text shows up as fb being 0.
        if (fa == 0 || fa != fb)
            return difference(fa, fb);
        // Both texts are equal up to here, so a double-byte character of
        // one begins at the same place in the other: its trail byte is
        // compared as it is.
        if (AnsiCharSize(a + i) == 2) {
            if (a[i + 1] != b[i + 1])
                return difference(a[i + 1], b[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
}

unsigned long CConvString::ToULong(int base) const
{
    // Empty gives 0 without calling strtoul; text that is not a number also gives 0.
    return empty() ? 0 : std::strtoul(c_str(), nullptr, base);
}

// Grows the string with nulls to at least minLength but never shrinks it. The pointer stays valid
// until the size changes, and ReleaseBuffer sets the final length.
char* CConvString::GetBuffer(int minLength)
{
    if (minLength > 0 && size() < static_cast<size_t>(minLength))
        resize(static_cast<size_t>(minLength), '\0');
    return &(*this)[0];
}

char* CConvString::GetBufferSetLength(int length)
{
    // A negative length is treated as 0.
    resize(static_cast<size_t>(std::max(length, 0)), '\0');
    return &(*this)[0];
}

void CConvString::ReleaseBuffer(int length)
{
    // -1 measures up to the first null written into the buffer; a given length cuts the text or
    // pads it with nulls.
    size_t n = length < 0 ? std::strlen(c_str()) : static_cast<size_t>(length);
    resize(n, '\0');
}

bool CConvString::LoadResourceString(unsigned short id, HMODULE module)
{
    if (!module)
        module = GetResourceModule();
    // String tables are stored in blocks of 16 entries of resource type 6 (RT_STRING), block
    // id/16+1; for example, id 37 lies in block 3. The block's byte size is then used as the
    // buffer size.
    HRSRC block = FindResourceA(module, MAKEINTRESOURCEA(static_cast<unsigned short>(id / 16 + 1)),
                                MAKEINTRESOURCEA(6));
    if (!block)
        return false;
    DWORD bytes = SizeofResource(module, block);
    if (bytes == 0)
        return false;
    GetBuffer(static_cast<int>(bytes));
    int n = LoadStringA(module, id, &(*this)[0], static_cast<int>(bytes));
    // Cuts the buffer back to the loaded text at its terminator; after a failed load that leaves
    // the string empty.
    ReleaseBuffer();
    return n != 0;
}

HMODULE CConvString::GetResourceModule()
{
    // The process's executable module, fetched once; it is used when no module is given.
    static const HMODULE module = GetModuleHandleA(nullptr);
    return module;
}

CConvStringW::CConvStringT(const CConvString& narrow)
{
    NarrowToWide(*this, narrow);
}

size_t AnsiCharSize(const char* at)
{
    // A lead byte followed by the terminator counts as 1, so stepping never runs past the end.
    if (at[0] != '\0' && at[1] != '\0' && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(at[0])))
        return 2;
    return 1;
}

size_t AnsiCharSize(const std::string& text, size_t at)
{
    // At the last byte, or before an embedded null, the size is 1.
    if (at + 1 < text.size() && text[at + 1] != '\0' && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[at])))
        return 2;
    return 1;
}

size_t FindAnsiChar(const std::string& text, char c, size_t from)
{
    // Stepping whole characters skips trail bytes, so a 0x5C trail byte is never reported as a
    // backslash.
    for (size_t i = from; i < text.size(); i += AnsiCharSize(text, i)) {
        if (text[i] == c && AnsiCharSize(text, i) == 1)
            return i;
    }
    return std::string::npos;
}

size_t FindAnsiText(const std::string& text, const std::string& piece, size_t from)
{
    if (piece.empty())
        return std::string::npos;
    // `from` is taken as a character boundary, as every caller passes one.
    for (size_t i = from; i + piece.size() <= text.size(); i += AnsiCharSize(text, i)) {
        if (text.compare(i, piece.size(), piece) != 0)
            continue;
        // A byte match is refused when it ends inside a double-byte character: walking whole
        // characters from i must land exactly on the match's end.
        size_t end = i;
        while (end < i + piece.size())
            end += AnsiCharSize(text, end);
        if (end == i + piece.size())
            return i;
    }
    return std::string::npos;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size();) {
        if (AnsiCharSize(text, i) == 2) {
            // A double-byte character: both bytes as they are, and the
            // prefix may not end between them.
            if (i + 1 >= prefix.size() || text[i] != prefix[i] || text[i + 1] != prefix[i + 1])
                return false;
            i += 2;
            continue;
        }
        // Only A to Z are folded, so "C:\Dir" starts with "c:\dir".
        if (AsciiLower(text[i]) != AsciiLower(prefix[i]))
            return false;
        ++i;
    }
    return true;
}

namespace {

// End of the text without its closing backslashes; a trail byte 0x5C of a
// double-byte character is no backslash.
size_t EndWithoutBackslashes(const std::string& text)
{
    // end is the position after the last character that is not a backslash; for C:\a followed by
    // two backslashes, it is 4.
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = AnsiCharSize(text, i);
        i += n;
        if (n == 2 || text[i - 1] != '\\')
            end = i;
    }
    return end;
}

} // namespace

void AppendBackslash(std::string& text)
{
    // Adds one backslash only when the text ends in none, so "C:\dir" gains one and "C:\dir\"
    // stays; an empty text becomes a single backslash.
    if (text.empty() || EndWithoutBackslashes(text) == text.size())
        text += '\\';
}

void TrimTrailingBackslashes(std::string& text)
{
    // Removes every closing backslash, so "C:\" becomes "C:".
    text.resize(EndWithoutBackslashes(text));
}

CConvString* SplitString(int* count, std::string text, const char* separator)
{
    int n = 0;
    // The text is moved into a temporary that lives only for the Split call; the pieces are new[]
    // copies the caller must delete[].
    CConvString* pieces = CConvString(std::move(text)).Split(&n, separator);
    if (count)
        *count = n;
    return pieces;
}

void WideToNarrow(std::string& out, const std::wstring& in)
{
    out.clear();
    if (in.empty())
        return;
    // The system says how many bytes the ANSI form needs (double-byte code
    // pages need more than one byte for a character).
    int n = static_cast<int>(in.size());
    // The length is explicit, so the sizing call counts no terminator and the output gets none
    // from the conversion.
    int need = WideCharToMultiByte(CP_ACP, 0, in.data(), n, nullptr, 0, nullptr, nullptr);
    if (need <= 0)
        return;
    out.assign(static_cast<size_t>(need), '\0');
    int got = WideCharToMultiByte(CP_ACP, 0, in.data(), n, &out[0], need, nullptr, nullptr);
    // strlen cuts at the first null, so a wide text with an embedded null ends there; a failed
    // conversion gives empty.
    out.resize(got > 0 ? std::strlen(out.c_str()) : 0);
}

void NarrowToWide(std::wstring& out, const std::string& in)
{
    out.clear();
    if (in.empty())
        return;
    int n = static_cast<int>(in.size());
    // One UTF-16 unit is allowed per input byte. If the conversion fails, the buffer stays all
    // nulls and wcslen gives an empty result.
    out.assign(in.size(), L'\0');
    MultiByteToWideChar(CP_ACP, 0, in.data(), n, &out[0], n);
    out.resize(std::wcslen(out.c_str()));
}

bool ExactNarrow(const std::wstring& in, std::string& out)
{
    std::string narrow;
    WideToNarrow(narrow, in);
    std::wstring back;
    NarrowToWide(back, narrow);
    if (back != in)
        return false;
    out = narrow;
    return true;
}

bool ExactTempPath(std::string& out)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // A length above MAX_PATH is the size GetTempPathW needs when the buffer is too small, so that
    // case fails instead of using a partial path.
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return length > 0 && length <= MAX_PATH && ExactNarrow(std::wstring(buffer, length), out);
}

// Converts each character on its own through ExactNarrow. A null unit also gets the mark, since
// WideToNarrow would cut at it, and so does a lone surrogate. Example: a division slash between
// 'a' and 'b' with mark '#' gives "a#b" in a code page that only has a look-alike for it.
std::string NarrowMarkingInexact(const std::wstring& in, char mark)
{
    std::string out;
    for (size_t at = 0; at < in.size();) {
        // A surrogate pair is one character.
        const bool pair = at + 1 < in.size() && in[at] >= 0xD800 && in[at] <= 0xDBFF && in[at + 1] >= 0xDC00 &&
                          in[at + 1] <= 0xDFFF;
        const size_t length = pair ? 2 : 1;
        std::string narrow;
        if (in[at] != L'\0' && ExactNarrow(in.substr(at, length), narrow))
            out += narrow;
        else
            out += mark;
        at += length;
    }
    return out;
}

unsigned long StrToULong(const char* text, char** end, int base)
{
    return std::strtoul(text, end, base);
}

unsigned long LeadingDecimal(const std::string& text)
{
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // The cap is checked after every digit, so the 64-bit total never overflows before it is
        // capped.
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFul;
    }
    return static_cast<unsigned long>(value);
}

bool SidToText(PSID sid, std::string& out)
{
    std::vector<char> buffer(513, 0);
    DWORD size = 512;
    // Tries 512 characters first. On ERROR_INSUFFICIENT_BUFFER, FormatSidString has stored the
    // needed size, and one retry uses a buffer of that size plus one.
    if (!FormatSidString(sid, buffer.data(), &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
        buffer.assign(size + 1, 0);
        if (!FormatSidString(sid, buffer.data(), &size))
            return false;
    }
    out = buffer.data();
    return true;
}

bool FormatSidString(PSID sid, char* buffer, DWORD* size)
{
    if (!sid || !IsValidSid(sid))
        return false;
    DWORD subs = *GetSidSubAuthorityCount(sid);
    // The required size grows by 12 per sub-authority: a SID with 2 sub-authorities needs 52, and
    // a smaller size is refused with the needed value stored back.
    DWORD required = 12 * subs + 28;
    if (*size < required) {
        *size = required;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    CConvString text;
    text.Format("S-%lu-", static_cast<unsigned long>(SID_REVISION));
    const SID_IDENTIFIER_AUTHORITY* auth = GetSidIdentifierAuthority(sid);
    const BYTE* v = auth->Value;
    // An authority with either of its two top bytes set is written as 12 hex digits. Otherwise its
    // low four bytes form one decimal number, so authority 5 gives "S-1-5".
    if (v[0] != 0 || v[1] != 0) {
        text.AppendFormat("0x%02hx%02hx%02hx%02hx%02hx%02hx", static_cast<unsigned short>(v[0]),
                          static_cast<unsigned short>(v[1]), static_cast<unsigned short>(v[2]),
                          static_cast<unsigned short>(v[3]), static_cast<unsigned short>(v[4]),
                          static_cast<unsigned short>(v[5]));
    } else {
        unsigned long value = (static_cast<unsigned long>(v[2]) << 24) | (static_cast<unsigned long>(v[3]) << 16) |
                              (static_cast<unsigned long>(v[4]) << 8) | static_cast<unsigned long>(v[5]);
        text.AppendFormat("%lu", value);
    }
    for (DWORD i = 0; i < subs; ++i)
        text.AppendFormat("-%lu", static_cast<unsigned long>(*GetSidSubAuthority(sid, i)));
    // Copies the text with its terminator; the size check above bounds what is written.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool SameNamesNoCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength)
{
    // The lengths are passed, so neither text needs a terminator.
    return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
}
