#include "longpath.h"

#include "fileio.h"
#include "path.h"
#include "text.h"

#include <windows.h>

namespace jov::fs {

std::string longPath(std::string_view p) {
    // CreateDirectory's limit is MAX_PATH less room for an 8.3 name.
    constexpr size_t kShort = MAX_PATH - 12;
    if (p.size() < kShort || startsWith(p, "\\\\?\\")) return std::string(p);
    const std::string full = fullPath(p);
    if (full.empty()) return std::string(p);
    std::string abs = path::clean(full);
    if (startsWith(abs, "\\\\")) return "\\\\?\\UNC\\" + abs.substr(2);
    return "\\\\?\\" + abs;
}

} // namespace jov::fs
