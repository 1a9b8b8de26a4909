/*
 * Wraps Win32 file calls into whole-file helpers that report failure as Error values naming the
 * operation and the path. Paths arrive as UTF-8 and are widened on each call; reads and writes
 * loop over fixed-size pieces until done, and the queries test attribute words rather than opening
 * files.
 */
#include "fileio.h"

#include "handle.h"
#include "longpath.h"
#include "path.h"
#include "text.h"

#include <windows.h>

namespace jov::fs {

static DWORD attributes(std::string_view p) { return GetFileAttributesW(widen(p).c_str()); }

bool exists(std::string_view p, IfUnsure unsure) {
    // longPath lets this query reach paths longer than MAX_PATH.
    if (GetFileAttributesW(widen(longPath(p)).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD e = GetLastError();
    // Only the two not-found codes prove absence; for any other failure the caller's IfUnsure
    // decides.
    return unsure == IfUnsure::Present && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

bool isDirectory(std::string_view p) {
    DWORD a = attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(std::string_view p) {
    DWORD a = attributes(p);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

Error readFile(std::string_view p, std::string& content) {
    content.clear();
    // Sharing read, write and delete lets the file be read while another process has it open for
    // writing or renaming.
    UniqueHandle h(CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return Error::lastError("open", std::string(p));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return Error::lastError("read", std::string(p));
        // ReadFile succeeds with zero bytes at end of file, which ends the loop.
        if (n == 0) break;
        content.append(buf, n);
    }
    return {};
}

Error writeAll(HANDLE h, std::string_view content, const std::string& p) {
    while (!content.empty()) {
        // At most 1 MiB goes to each call; a 3 MiB content takes three calls.
        DWORD chunk = content.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(content.size());
        DWORD n = 0;
        if (!WriteFile(h, content.data(), chunk, &n, nullptr)) return Error::lastError("write", p);
        // A success that wrote nothing would repeat forever, so it ends the write as an error.
        if (n == 0) return Error("write " + p + ": short write");
        content.remove_prefix(n);
    }
    return {};
}

static Error writeWith(std::string_view p, std::string_view content, DWORD disposition, bool append) {
    std::string ps(p);
    // FILE_APPEND_DATA puts every write at the end; with OPEN_ALWAYS an existing file keeps its
    // content and a missing one is created.
    UniqueHandle h(CreateFileW(widen(p).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return Error::lastError("open", ps);
    if (Error e = writeAll(h.get(), content, ps)) return e;
    // Closing here reports a failed close, which the destructor would pass over in silence.
    if (!h.close()) return Error::lastError("close", ps);
    return {};
}

Error writeFile(std::string_view p, std::string_view content) { return writeWith(p, content, CREATE_ALWAYS, false); }
Error appendFile(std::string_view p, std::string_view content) { return writeWith(p, content, OPEN_ALWAYS, true); }

Error makeDirs(std::string_view p) {
    std::string c = path::clean(p);
    // An existing folder returns at once, which also ends the recursion up the parents.
    if (isDirectory(c)) return {};
    std::string parent = path::dir(c);
    // Recursion stops when the parent equals the path or is empty.
    if (parent != c && !parent.empty()) {
        if (Error e = makeDirs(parent)) return e;
    }
    // ERROR_ALREADY_EXISTS is not treated as a failure, so a folder that appears after the
    // isDirectory check counts as made.
    if (!CreateDirectoryW(widen(c).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Error::lastError("mkdir", c);
    return {};
}

std::string currentDirectory() {
    // Asked with no buffer, the call returns the length including the terminator; the second call
    // returns it without, so success means n below buf.size(), and a larger n means the folder
    // changed between calls and gives "".
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    n = GetCurrentDirectoryW(n, buf.data());
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return narrow(buf);
}

std::string fullPath(std::string_view path) {
    const std::wstring w = widen(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return narrow(buf);
}

std::string executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A path cut short fills the whole buffer, so n equal to its size means retry with twice
        // the room: 260, 520, 1040 characters.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace jov::fs
