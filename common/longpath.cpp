#include "longpath.h"

#include "path.h"
#include "text.h"

#include <windows.h>

namespace jov::fs {

std::string longPath(std::string_view p) {
    // CreateDirectory's limit is MAX_PATH less room for an 8.3 name.
    constexpr size_t kShort = MAX_PATH - 12;
    if (p.size() < kShort || startsWith(p, "\\\\?\\")) return std::string(p);
    std::wstring w = widen(p);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::string(p);
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return std::string(p);
    full.resize(n);
    std::string abs = path::clean(narrow(full));
    if (startsWith(abs, "\\\\")) return "\\\\?\\UNC\\" + abs.substr(2);
    return "\\\\?\\" + abs;
}

} // namespace jov::fs
