#include "console.h"

#include <windows.h>

namespace jov::out {

bool write(Stream s, std::string_view bytes) {
    HANDLE h = GetStdHandle(s == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    // Pieces of at most 32 KiB: under Wine a write to a pipe travels in one
    // request to the Wine server, and a request larger than the 64 KiB of
    // the channel that carries it can be cut by a signal, which ends the
    // process ("wine client error: partial write"). Windows does not care.
    constexpr size_t kPiece = 32 * 1024;
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(bytes.size() > kPiece ? kPiece : bytes.size());
        DWORD n = 0;
        if (!WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

} // namespace jov::out
