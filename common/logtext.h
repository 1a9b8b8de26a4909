// Outside text inside a log line: a value read from a file, a property, a
// command line or a child's output must stay on the line it is logged on.
// One rule for the console programs (UTF-8 text) and the custom-action
// library (ANSI text, which may be of a double-byte code page).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace jov {

// Whether a byte begins a double-byte character of the text's code page;
// none for UTF-8, whose bytes after the first are never control characters
// and never hide one.
using LeadByteTest = bool (*)(unsigned char);

// Appends the one character of `text` that begins at `at` to `out`, as it is
// or, for a control character (0x00 to 0x1F and 0x7F), as \xHH with two
// upper-case hexadecimal digits; returns its size in bytes. A lead byte
// stands with the byte after it only when that byte is no control
// character; alone (the text ends, or a control character follows) it is
// written as \xHH too, so that no control byte hides behind it as its
// "trail".
size_t appendEscapedChar(std::string& out, std::string_view text, size_t at, LeadByteTest isLead = nullptr);

// The whole text by that rule.
std::string escapeControls(std::string_view text, LeadByteTest isLead = nullptr);

// The text of one log line of the console programs: its own line end (a
// line feed, with a carriage return before it) kept, every other control
// character escaped.
std::string escapeLogLine(std::string_view text);

} // namespace jov
