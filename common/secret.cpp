/*
 * Reads a console line with echo turned off and zeroes secret text once it has been used.
 * readHiddenLine sets the console mode, restores it after reading, trims the line end, and zeroes
 * its wide buffer.
 */
#include "secret.h"

#include "text.h"

#include <windows.h>

namespace jov::console {

// SecureZeroMemory overwrites the bytes before clear, so the secret does not stay in the string's
// buffer.
void wipe(std::string& secret) {
    if (!secret.empty()) SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

Error readHiddenLine(std::string& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode))
        return Error::lastError("GetConsoleMode", "");
    // Line input stays on, so each read returns only after Enter.
    if (!SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT))
        return Error::lastError("SetConsoleMode", "");

    std::wstring typed;
    Error err;
    for (;;) {
        wchar_t buf[256];
        DWORD n = 0;
        if (!ReadConsoleW(in, buf, 256, &n, nullptr)) {
            err = Error::lastError("ReadConsole", "");
            break;
        }
        if (n == 0) break;  // end of input
        typed.append(buf, n);
        SecureZeroMemory(buf, sizeof buf);
        if (typed.back() == L'\n') break;
    }
    // Runs after a failed read too, so echo always comes back.
    SetConsoleMode(in, mode);
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    // After a failed read, `line` stays empty.
    if (!err) line = narrow(typed);
    if (!typed.empty()) SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return err;
}

} // namespace jov::console
