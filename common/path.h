// Windows path rules: join and clean (backslashes, no "." or "..", no doubled
// separators), split, and normalised comparison.
#pragma once
#include <string>
#include <string_view>
#include <initializer_list>

namespace jov::path {

// Length of the volume part: "C:" or "\\server\share"; 0 when none.
size_t volumeLength(std::string_view p);
// Lexical clean: "/" becomes "\", "." and ".." resolved, separators folded.
// An empty result becomes ".".
std::string clean(std::string_view p);
// Joins the non-empty elements with "\" and cleans; "" when all are empty.
std::string join(std::initializer_list<std::string_view> parts);
std::string dir(std::string_view p);    // clean(everything before the last separator)
std::string base(std::string_view p);   // last element
bool isAbsolute(std::string_view p);
std::string toSlash(std::string_view p);      // "\" to "/"
std::string fromSlash(std::string_view p);    // "/" to "\"
// True when `child` is `parent` or lies below it, by whole components and
// without regard to case. Both are cleaned first.
bool isWithin(std::string_view parent, std::string_view child);
// The part of `child` below `parent` (cleaned, without a leading separator);
// "" when `child` does not lie below `parent`.
std::string below(std::string_view parent, std::string_view child);

} // namespace jov::path
