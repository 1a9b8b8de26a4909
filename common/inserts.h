// Numbered inserts of system message texts.
#pragma once
#include <string>
#include <string_view>

namespace jov {

// A system message text with its inserts filled: "%1" (also with a format
// between "!" marks) becomes `insert`; any other numbered insert, and "%1"
// when `insert` is empty, is dropped together with one blank beside it.
std::string fillInserts(std::string_view text, std::string_view insert);

} // namespace jov
