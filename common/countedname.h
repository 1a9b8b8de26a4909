// A name in the counted form that the native file calls take, over the text
// it points into (which must outlive it). A text too long to count is
// refused, never cut short: a cut name would name another entry.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>

namespace jov {

inline bool countedName(const std::wstring& text, UNICODE_STRING& out) {
    constexpr size_t kMostChars = 0xFFFE / sizeof(wchar_t);
    if (text.size() > kMostChars) return false;
    out.Buffer = const_cast<PWSTR>(text.c_str());
    out.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    out.MaximumLength = out.Length;
    return true;
}

} // namespace jov
