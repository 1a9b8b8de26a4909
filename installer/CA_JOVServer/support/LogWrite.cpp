// The file log writer, the installer log writer and LogPrintf.
#include "LogWrite.h"

#include "../../../common/inserts.h"
#include "../../../common/logtext.h"

#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>

#include "ScopedResource.h"

namespace {

// Looks up the export by name and casts it to fn's function pointer type; the cast goes through
// void* so the address converts to any pointer-to-function type. Returns whether the export was
// found; fn is null when it was not.
template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

} // namespace

// The log path is the running executable's module path, lowered with the default locale, with
// ".exe" or ".dll" replaced by ".log", e.g. C:\Setup\Tool.exe becomes c:\setup\tool.log.
LogWrite::LogWrite()
{
    char buffer[520] = {};
    GetModuleFileNameA(nullptr, buffer, 520);
    // Zeroing the last byte keeps the text terminated inside the buffer even when the path fills
    // all of it.
    buffer[519] = 0;
    path = buffer;
    path.MakeLower(std::locale());
    path.Replace(".exe", ".log");
    path.Replace(".dll", ".log");
}

int LogWrite::Write(const char* text)
{
    if (!text)
        text = "";
    // The file is opened afresh for each call, unshared, and created when absent (OPEN_ALWAYS).
    // The holder closes it when Write returns, so no handle stays open between calls.
    ScopedKernelHandle holder(
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!holder)
        return 0;
    HANDLE file = holder.get();
    // Seeking to the end makes every write an append.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    BOOL ok = TRUE;
    CConvString all(text);
    // With no prefix set, or a text without a line feed, the text goes out in one write exactly as
    // given.
    if (linePrefix.empty() || all.find('\n') == std::string::npos) {
        ok = WriteFile(file, all.data(), static_cast<DWORD>(all.size()), &written, nullptr);
    } else {
        // Otherwise each line is written as prefix, blank, line and line feed. A trailing line
        // feed leaves an empty last piece, which the count drops, so "a\nb\n" gives two prefixed
        // lines.
        int count = 0;
        std::unique_ptr<CConvString[]> pieces(all.Split(&count, "\n"));
        if (all.size() >= 2 && all.back() == '\n')
            --count;
        for (int i = 0; i < count; ++i) {
            CConvString line = linePrefix + " " + pieces[i] + "\n";
            ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        }
    }
    // A failed write is reported to the debugger output, not to the log it failed to reach.
    if (!ok) {
        char message[64];
        std::snprintf(message, sizeof message, "WriteFile failed:  Error %d\r\n", static_cast<int>(GetLastError()));
        OutputDebugStringA(message);
    }
    return static_cast<int>(written);
}

bool SystemMessageText(DWORD code, CConvString& out)
{
    // Taken with its inserts as they stand (the system cannot know how many
    // values a text wants) and then dropped: no "%1" reaches a log.
    char* message = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0x400, reinterpret_cast<char*>(&message), 0, nullptr);
    if (n == 0 || !message)
        return false;
    // n is the character count that FormatMessage returned. The system allocated the buffer, so it
    // is freed with LocalFree once copied.
    std::string text(message, n);
    LocalFree(message);
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    out = jov::fillInserts(text, "").c_str();
    return true;
}

void LogWrite::FormatLastErrorText(CConvString& out, DWORD error)
{
    CConvString text;
    if (!SystemMessageText(error, text))
        return;
    // E.g. error 5 gives "Last Error = 0x5, " followed by the quoted system text and CR LF.
    out.Format("Last Error = 0x%X, \"%s\"\r\n", static_cast<unsigned>(error), text.c_str());
}

int LogWrite::WriteLastError(DWORD error)
{
    if (error == 0)
        error = GetLastError();
    CConvString text;
    FormatLastErrorText(text, error);
    return Write(text);
}

MsiLogWrite::MsiLogWrite()
{
    // This writer goes through the installer, not a file, so the path that the base constructor
    // derived is cleared.
    path.clear();
}

MsiLogWrite::~MsiLogWrite()
{
    if (msiModule)
        FreeLibrary(msiModule);
}

bool MsiLogWrite::Bind(MSIHANDLE install)
{
    // A zero handle keeps the one already bound. Once msi.dll is loaded, a later call only changes
    // the handle.
    if (install)
        hInstall = install;
    if (msiModule)
        return true;
    HMODULE module = nullptr;
    ScopedResource<HKEY, RegCloseKey> key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Installer", 0, KEY_READ,
                      key.out()) == ERROR_SUCCESS) {
        char folder[MAX_PATH + 1] = {};
        // The buffer has MAX_PATH + 1 bytes, but only MAX_PATH are offered, so a terminating zero
        // fits even when the stored value lacks one.
        DWORD size = MAX_PATH;  // one byte stays for the terminating zero
        DWORD type = 0;
        if (RegQueryValueExA(key.get(), "InstallerLocation", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
                ERROR_SUCCESS &&
            size != 0 && type == REG_SZ) {
            folder[size < MAX_PATH ? size : MAX_PATH] = 0;
            CConvString file(folder);
            file += "\\msi.dll";
            module = LoadLibraryA(file);
        }
    }
    // Without the registry location, the normal DLL search order finds msi.dll.
    if (!module)
        module = LoadLibraryA("msi.dll");
    if (!module)
        return false;
    // All five exports must resolve. If any is missing, every pointer is cleared and the module is
    // unloaded, so IsBound and Write see an unbound writer.
    if (resolve(module, "MsiCloseHandle", pMsiCloseHandle) && resolve(module, "MsiCreateRecord", pMsiCreateRecord) &&
        resolve(module, "MsiRecordSetStringA", pMsiRecordSetStringA) &&
        resolve(module, "MsiRecordSetStringW", pMsiRecordSetStringW) &&
        resolve(module, "MsiProcessMessage", pMsiProcessMessage)) {
        msiModule = module;
        return true;
    }
    pMsiCloseHandle = nullptr;
    pMsiCreateRecord = nullptr;
    pMsiRecordSetStringA = nullptr;
    pMsiRecordSetStringW = nullptr;
    pMsiProcessMessage = nullptr;
    FreeLibrary(module);
    return false;
}

int MsiLogWrite::Write(const char* text)
{
    if (!msiModule)
        return 0;
    // Field 0 holds the template "[1]", which the installer expands to field 1. The escaped text
    // there then reads back as written.
    MSIHANDLE record = pMsiCreateRecord(2);
    if (!record)
        return 0;
    pMsiRecordSetStringA(record, 0, "[1]");
    pMsiRecordSetStringA(record, 1, EscapeMsiFormatText(text));
    int result = pMsiProcessMessage(hInstall, INSTALLMESSAGE_INFO, record);
    pMsiCloseHandle(record);
    return result;
}

CConvString EscapeMsiFormatText(const char* text)
{
    CConvString out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // The trail byte of a double-byte character is never a bracket.
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
            out += *p++;
            out += *p;
            continue;
        }
        switch (*p) {
        case '[': out += "[\\[]"; break;
        case ']': out += "[\\]]"; break;
        case '{': out += "[\\{]"; break;
        case '}': out += "[\\}]"; break;
        default: out += *p;
        }
    }
    return out;
}

namespace {

bool AnsiLeadByte(unsigned char c)
{
    return IsDBCSLeadByteEx(CP_ACP, c) != 0;
}

} // namespace

// Both log value escapers pass the same lead-byte test for the ANSI code page.
size_t AppendLogValueChar(std::string& out, const std::string& text, size_t at)
{
    return jov::appendEscapedChar(out, text, at, AnsiLeadByte);
}

CConvString EscapeLogValue(const std::string& value)
{
    return CConvString(jov::escapeControls(value, AnsiLeadByte));
}

int LogPrintf(LogWrite& log, const char* format, ...)
{
    // Level 0 turns all formatted logging off.
    if (log.level == 0)
        return 0;
    CConvString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // The order matters. "a\n" becomes "a\r\n". An existing "a\r\n" first becomes "a\r\r\n", and
    // the next step folds it back to "a\r\n".
    text.Replace("\n", "\r\n");
    text.Replace("\r\r", "\r");
    return log.Write(text);
}
