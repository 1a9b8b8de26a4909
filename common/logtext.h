// Outside text inside a log line: a value read from a file, a property, a
// command line or a child's output must stay on the line it is logged on.
#pragma once
#include <string>
#include <string_view>

namespace jov {

// Each control character (0x00 to 0x1F and 0x7F) written as \xHH with two
// upper-case hexadecimal digits; every other byte stays as it is. A trail
// byte of UTF-8 or of a double-byte code page is never a control character,
// so the rule holds for both.
std::string escapeControls(std::string_view text);

// The text of one log line: its own line end (a line feed, with a carriage
// return before it) kept, every other control character escaped.
std::string escapeLogLine(std::string_view text);

} // namespace jov
