// Text conversions and small text rules. The programs keep text as UTF-8
// internally and convert at the Win32 boundary.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "inserts.h"

namespace jov {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Text in the given code page (CP_ACP, CP_OEMCP, ...) to UTF-8.
std::string fromCodePage(std::string_view bytes, unsigned codePage);

std::string toLowerAscii(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
// Without the white space (blanks, tabs, line ends, form feeds) at both ends.
std::string trimSpace(std::string_view s);
// Splits at runs of blanks, tabs, carriage returns and line feeds.
std::vector<std::string> splitFields(std::string_view s);
// Parses an optionally signed decimal integer that fills the whole text.
bool parseInt(std::string_view s, long long& out);
// The line without its line end: a last line feed, and one carriage return
// before it (or a last carriage return alone).
std::string_view withoutLineEnd(std::string_view line);

// How a text file was saved: 8-bit text, 8-bit text behind a UTF-8
// byte-order mark, or UTF-16 (a mark of either byte order, or a first
// character whose other half is a NUL: two bytes a character).
enum class TextForm { Plain, Utf8Mark, Utf16 };
TextForm textForm(std::string_view text);
// The text without its leading UTF-8 byte-order mark, when it has one.
std::string_view withoutUtf8Mark(std::string_view text);

// The message text of a Windows error code, without its trailing line end;
// `insert` fills its "%1" (the file or program concerned), else inserts are
// dropped.
std::string systemErrorText(unsigned long code, std::string_view insert = {});

} // namespace jov
