// Log writers: a small file writer (LogWrite) and the installer log
// (MsiLogWrite), which binds the few msi.dll functions it needs at run time.
#pragma once
#include <windows.h>

#include <msi.h>

#include "ConvString.h"

// The system's text of an error code on one line (line ends as blanks), its
// numbered inserts dropped; false when the system has none.
bool SystemMessageText(DWORD code, CConvString& out);

class LogWrite {
public:
    LogWrite();
    virtual ~LogWrite() = default;
    LogWrite(const LogWrite&) = delete;
    LogWrite& operator=(const LogWrite&) = delete;

    // Appends the text to `path`; the bytes of the last file write, 0 when
    // the file does not open.
    virtual int Write(const char* text);
    // The system's text of the error (0: the thread's last error), written.
    int WriteLastError(DWORD error);
    // The same text into `out`, not written; `out` stays when the system has none.
    static void FormatLastErrorText(CConvString& out, DWORD error);

    unsigned level = 5;
    CConvString path;
    CConvString linePrefix;
};

class MsiLogWrite : public LogWrite {
public:
    MsiLogWrite();
    ~MsiLogWrite() override;

    // Loads msi.dll (the installer's own folder first) and its five
    // functions; a non-zero handle becomes the installation written to.
    bool Bind(MSIHANDLE install = 0);
    bool IsBound() const { return msiModule != nullptr; }
    // One informational message of the installer; 0 when unbound. The
    // text reaches the log as it is: brackets and braces are escaped, since
    // the installer formats the text of a record field.
    int Write(const char* text) override;

    MSIHANDLE hInstall = 0;
    HMODULE msiModule = nullptr;
    UINT(WINAPI* pMsiCloseHandle)(MSIHANDLE) = nullptr;
    MSIHANDLE(WINAPI* pMsiCreateRecord)(UINT) = nullptr;
    UINT(WINAPI* pMsiRecordSetStringA)(MSIHANDLE, UINT, LPCSTR) = nullptr;
    UINT(WINAPI* pMsiRecordSetStringW)(MSIHANDLE, UINT, LPCWSTR) = nullptr;
    int(WINAPI* pMsiProcessMessage)(MSIHANDLE, INSTALLMESSAGE, MSIHANDLE) = nullptr;
};

// The text with [ ] { } written in the installer's escape form ("[\[]"), so
// that formatting gives the text back unchanged.
CConvString EscapeMsiFormatText(const char* text);

// A value from outside the library (a property, a hand-over value, a table
// text) as it may stand inside a log line: each control character (0x00 to
// 0x1F and 0x7F) is written as \xHH with two upper-case hexadecimal digits,
// so that a line break in the value cannot start a log line of its own.
// Every other character stays as it is (a trail byte is never a control
// character).
CConvString EscapeLogValue(const std::string& value);
// The same rule (common/logtext.h, shared with the console programs) for the
// one character of `text` that begins at `at`: it is appended to `out` as it is or as \xHH; returns its size in bytes. A lead
// byte of a double-byte code page stands with the byte after it only when
// that byte is no control character; alone (the text ends, or a control
// character follows) it is written as \xHH too, so that no control byte
// hides behind it as its "trail".
size_t AppendLogValueChar(std::string& out, const std::string& text, size_t at);

// Formats, turns bare line feeds into CR LF (and a doubled CR into one) and
// writes through the writer's Write; 0 when the writer's level is 0.
int LogPrintf(LogWrite& log, const char* format, ...) JOV_PRINTF_FORMAT(2, 3);
