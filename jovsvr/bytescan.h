// Searches of a text for one byte, sixteen bytes at a time. The runtime's
// memchr (behind std::string_view::find) goes byte by byte under Wine, and
// the log filter looks for line ends in every byte of a server's output.
#pragma once
#include <cstddef>
#include <string_view>

namespace jov {

// The position of the first `c` in `s` at or after `from`, or npos.
size_t findByte(std::string_view s, char c, size_t from = 0) noexcept;
// The position of the last `c` in `s` before `end` (npos: in the whole
// text), or npos.
size_t findLastByte(std::string_view s, char c, size_t end = std::string_view::npos) noexcept;

} // namespace jov
