/*
 * Builds Error values from Windows error codes, joining the operation, the path and the system's
 * message text.
 */
#include "error.h"

#include "text.h"

#include <windows.h>

namespace jov {

Error Error::fromWin32(const std::string& op, const std::string& path, unsigned long code) {
    std::string m = op;
    if (!path.empty()) m += " " + path;
    m += ": " + systemErrorText(code, path);
    return Error(m, code);
}

Error Error::lastError(const std::string& op, const std::string& path) {
    return fromWin32(op, path, GetLastError());
}

} // namespace jov
