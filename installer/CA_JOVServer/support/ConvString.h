// CConvString: the text type of the custom-action library. A narrow ANSI
// string (the standard string underneath) with the members of a classic
// Windows string class; the wide form exists only at the calls that need
// UTF-16.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <locale>
#include <string>
#include <type_traits>

// printf-format checking of a function's format text against its arguments,
// by the format rules of the runtime in use: GCC and Clang check every call,
// other compilers take the mark as nothing. The positions count from 1; a
// member function's own object is position 1. firstArg 0: a va_list.
#if defined(__MINGW_PRINTF_FORMAT)
#define JOV_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArg)))
#elif defined(__GNUC__) || defined(__clang__)
#define JOV_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#else
#define JOV_PRINTF_FORMAT(formatIndex, firstArg)
#endif

template <class Ch>
class CConvStringT;

template <>
class CConvStringT<char> : public std::string {
public:
    CConvStringT() = default;
    CConvStringT(const CConvStringT&) = default;
    CConvStringT(CConvStringT&&) noexcept = default;
    CConvStringT(const std::string& s) : std::string(s) {}
    CConvStringT(std::string&& s) noexcept : std::string(std::move(s)) {}
    // A value of at most 0xFFFF is a string-resource identifier.
    CConvStringT(const char* text);
    CConvStringT(const wchar_t* text);
    CConvStringT(const char* text, size_t count) : std::string(text, count) {}
    ~CConvStringT() = default;

    CConvStringT& operator=(const CConvStringT& other);
    CConvStringT& operator=(CConvStringT&& other) noexcept;
    CConvStringT& operator=(const std::string& other);
    CConvStringT& operator=(const char* text);
    void Assign(const char* text) { *this = text; }
    CConvStringT& operator+=(const std::string& other);
    CConvStringT& operator+=(const char* text);
    CConvStringT& operator+=(char c) { push_back(c); return *this; }

    operator const char*() const { return c_str(); }
    // Index by any integer type, so that s[0] does not compete with the
    // pointer conversion.
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    char& operator[](I i) { return std::string::operator[](static_cast<size_t>(i)); }
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    const char& operator[](I i) const { return std::string::operator[](static_cast<size_t>(i)); }

    // Formatting (printf rules of the runtime library).
    void Format(const char* format, ...) JOV_PRINTF_FORMAT(2, 3);
    void FormatV(const char* format, va_list args) JOV_PRINTF_FORMAT(2, 0);
    void AppendFormat(const char* format, ...) JOV_PRINTF_FORMAT(2, 3);
    void AppendFormatV(const char* format, va_list args) JOV_PRINTF_FORMAT(2, 0);
    void Format(const char* format, const std::string& first, const std::string& second);

    // Substrings, case, trimming and search.
    CConvStringT Left(int count) const;
    CConvStringT Mid(int position) const;
    CConvStringT Mid(int position, int count) const;
    CConvStringT Right(int count) const;
    CConvStringT SpanIncluding(const char* set) const;
    void MakeUpper();
    CConvStringT& MakeLower(const std::locale& loc);
    CConvStringT& TrimLeft();
    CConvStringT& TrimRight();
    int ReverseFind(const char* text, unsigned start = static_cast<unsigned>(-1)) const;
    int Replace(const char* oldText, const char* newText);
    // Array made with new[]; the caller frees it with delete[].
    CConvStringT* Split(int* count, const char* separator) const;
    int CompareNoCase(const char* text) const;
    // The C library's conversion in the given base (blanks, a sign and a
    // base prefix allowed). Installer values are read by LeadingDecimal.
    unsigned long ToULong(int base) const;

    // Raw buffer.
    char* GetBuffer(int minLength);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int length = -1);

    // String-table resources.
    bool LoadResourceString(unsigned short id, HMODULE module);
    static HMODULE GetResourceModule();

    // Installer text (implemented with the installer queries).
    unsigned LoadTableText(unsigned long database, const char* table, const char* keyColumn,
                           const char* key, unsigned field, bool rawKey);
    bool LoadPackageText(unsigned long hInstall, const char* key, unsigned kind);
};

template <>
class CConvStringT<wchar_t> : public std::wstring {
public:
    CConvStringT() = default;
    explicit CConvStringT(const CConvStringT<char>& narrow);
    ~CConvStringT() = default;
};

using CConvString = CConvStringT<char>;
using CConvStringW = CConvStringT<wchar_t>;

// Characters in the ANSI code page of the process. In a double-byte code
// page (932, 936, 949, 950) a lead byte and its trail byte are one
// character, and the trail byte can be 0x5C "\" or 0x7C "|" (code page 932):
// texts are split, searched and compared character by character.
// Bytes of the character that begins at `at`: 2 for a lead byte followed by
// a trail byte, otherwise 1.
size_t AnsiCharSize(const char* at);
size_t AnsiCharSize(const std::string& text, size_t at);
// Position of the single-byte character `c` at or after `from`, never a
// trail byte; npos when there is none.
size_t FindAnsiChar(const std::string& text, char c, size_t from = 0);
// Position of the first occurrence of `piece` at or after `from` that is made
// of whole characters: it begins and ends between two characters, never at
// a trail byte; npos when there is none (and for an empty piece).
size_t FindAnsiText(const std::string& text, const std::string& piece, size_t from = 0);

// Folder paths.
void AppendBackslash(std::string& text);
// Whether `text` begins with `prefix`, ASCII letters compared without case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
void TrimTrailingBackslashes(std::string& text);
// Split of a copy; the count is stored when the pointer is not null.
CConvString* SplitString(int* count, std::string text, const char* separator);
// Conversions between UTF-16 and the ANSI code page into existing strings.
void WideToNarrow(std::string& out, const std::wstring& in);
void NarrowToWide(std::wstring& out, const std::string& in);
// The ANSI form of a UTF-16 text, only when it converts back to the same
// text: a character that the code page lacks becomes "?" or a best-fit
// look-alike (a full-width backslash or full stop, a division or fraction
// slash becomes "\", "." or "/"), and the ANSI text would then name another
// file or none. False, and `out` untouched, when there is no exact form.
bool ExactNarrow(const std::wstring& in, std::string& out);
// The temporary folder (GetTempPathW) in its exact ANSI form; false when it
// has none (a look-alike would name another folder) or the system gives none.
bool ExactTempPath(std::string& out);
// The ANSI form of a UTF-16 text character by character: each character
// with an exact form is converted, each without one becomes `mark` (never a
// look-alike), so the text keeps its separators and quotes where they were.
std::string NarrowMarkingInexact(const std::wstring& in, char mark);
// Whether two wide texts are equal as the file system compares names:
// ordinally, case ignored.
bool SameNamesNoCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);
inline bool SameNamesNoCase(const std::wstring& a, const std::wstring& b) {
    return SameNamesNoCase(a.data(), a.size(), b.data(), b.size());
}
unsigned long StrToULong(const char* text, char** end, int base);
// ASCII case folding: only A to Z (or a to z) change, every other byte stays,
// so names compare alike under any code page.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// The unsigned decimal number of the text's leading digits: nothing (no
// blank, sign or base prefix) may come before them; none gives 0, a number
// beyond 32 bits gives 4294967295.
unsigned long LeadingDecimal(const std::string& text);
// The text form of a SID ("S-1-5-18"); size in characters.
bool FormatSidString(PSID sid, char* buffer, DWORD* size);
// The same into a string of any length; false for an invalid SID.
bool SidToText(PSID sid, std::string& out);
