// Progress report sinks of the folder operations: the interface, the helper
// that composes system-message and timestamp texts, and the sink that writes
// every report to standard output and to the debugger.
#pragma once
#include <windows.h>

#include <cstdarg>

#include "ConvString.h"

// Interface of a progress sink: writes of plain, line, formatted, timestamp and system-message
// texts, and six integer counters read and set through it.
class ProgressInfo {
public:
    virtual ~ProgressInfo() = default;
    virtual int IgnoreString(CConvString text, int value) = 0;
    virtual int GetCounter1() = 0;
    virtual int GetCounter2() = 0;
    virtual int GetCounter3() = 0;
    virtual int GetCounter4() = 0;
    virtual int GetCounter5() = 0;
    virtual int GetCounter6() = 0;
    virtual int SetCounter1(int value) = 0;
    virtual int SetCounter2(int value) = 0;
    virtual int SetCounter3(int value) = 0;
    virtual int SetCounter4(int value) = 0;
    virtual int SetCounter5(int value) = 0;
    virtual int SetCounter6(int value) = 0;
    virtual int Write(const char* text) = 0;
    virtual int Write(const CConvString& text) = 0;
    virtual int WriteLine(const char* text) = 0;
    virtual int WriteLine(const CConvString& text) = 0;
    virtual int WriteNewLine() = 0;
    virtual int DebugTrace(const char* format, ...) JOV_PRINTF_FORMAT(2, 3) = 0;
    virtual int WriteSystemMessage(int code) = 0;
    virtual int WriteLastError() = 0;
    virtual int WriteTimestamp() = 0;
    // The format is a plain text (a CConvString converts to one): the
    // arguments of a variadic call cannot follow a parameter of class type.
    virtual int Printf(const char* format, ...) JOV_PRINTF_FORMAT(2, 3) = 0;
    virtual void FormatTimestamp(CConvString& out) = 0;
    virtual void FormatSystemMessage(CConvString& out, int code) = 0;
};

// Six counters and the composed texts of a sink (its owner).
class ProgressInfoHelper {
public:
    // owner is not owned and may be null, in which case Write and every method built on it write
    // nothing; a non-null owner must outlive the helper.
    explicit ProgressInfoHelper(ProgressInfo* owner);
    // Zeroes counter1 only.
    virtual void Reset();
    virtual ~ProgressInfoHelper() = default;
    virtual int GetCounter1() { return counter1; }
    virtual int GetCounter2() { return counter2; }
    virtual int GetCounter3() { return counter3; }
    virtual int GetCounter4() { return counter4; }
    virtual int GetCounter5() { return counter5; }
    virtual int GetCounter6() { return counter6; }
    // Each setter returns the value it replaces: on a fresh helper SetCounter4(7) returns 1, and
    // GetCounter4 then gives 7.
    virtual int SetCounter1(int value) { return Exchange(counter1, value); }
    virtual int SetCounter2(int value) { return Exchange(counter2, value); }
    virtual int SetCounter3(int value) { return Exchange(counter3, value); }
    virtual int SetCounter4(int value) { return Exchange(counter4, value); }
    virtual int SetCounter5(int value) { return Exchange(counter5, value); }
    virtual int SetCounter6(int value) { return Exchange(counter6, value); }
    virtual int Write(const CConvString& text);
    virtual int WriteSystemMessage(int code);
    virtual int WriteLastError();
    virtual int WriteTimestamp();
    // Formats with the argument list and writes the result through the owner; the caller starts
    // the list and ends it afterwards.
    virtual int VPrintf(const char* format, va_list args) JOV_PRINTF_FORMAT(2, 0);
    // The CConvString's text is itself the format, so any % in it is read as a conversion.
    virtual int VPrintf(const CConvString& format, va_list args);
    virtual void FormatTimestamp(CConvString& out);
    virtual void FormatSystemMessage(CConvString& out, int code);

private:
    static int Exchange(int& counter, int value) {
        const int previous = counter;
        counter = value;
        return previous;
    }
    // Receives every composed text; the helper writes nowhere itself.
    ProgressInfo* owner;
    // The starting values differ: counters 1 to 3 start at 0, counters 4, 5 and 6 at 1, 5 and 10,
    // and Reset restores only the first.
    int counter1 = 0;
    int counter2 = 0;
    int counter3 = 0;
    int counter4 = 1;
    int counter5 = 5;
    int counter6 = 10;
};

// Sink that writes each report both to standard output, one write per call, and to the debugger;
// its counters and its composed system-message, timestamp and formatted texts come from its
// helper.
class OutputDebugStringProgressInfo : public ProgressInfo {
public:
    // Binds the helper to this object and resets counter1.
    OutputDebugStringProgressInfo();
    // Copying is deleted because the helper holds a pointer to this object, so a copy's helper
    // would still write through the original.
    OutputDebugStringProgressInfo(const OutputDebugStringProgressInfo&) = delete;
    OutputDebugStringProgressInfo& operator=(const OutputDebugStringProgressInfo&) = delete;

    // Discards both arguments and returns 0.
    int IgnoreString(CConvString text, int value) override;
    // The counters are only stored in the helper; nothing this sink writes reads them.
    int GetCounter1() override { return helper.GetCounter1(); }
    int GetCounter2() override { return helper.GetCounter2(); }
    int GetCounter3() override { return helper.GetCounter3(); }
    int GetCounter4() override { return helper.GetCounter4(); }
    int GetCounter5() override { return helper.GetCounter5(); }
    int GetCounter6() override { return helper.GetCounter6(); }
    int SetCounter1(int value) override { return helper.SetCounter1(value); }
    int SetCounter2(int value) override { return helper.SetCounter2(value); }
    int SetCounter3(int value) override { return helper.SetCounter3(value); }
    int SetCounter4(int value) override { return helper.SetCounter4(value); }
    int SetCounter5(int value) override { return helper.SetCounter5(value); }
    int SetCounter6(int value) override { return helper.SetCounter6(value); }
    int Write(const char* text) override;
    int Write(const CConvString& text) override;
    int WriteLine(const char* text) override;
    int WriteLine(const CConvString& text) override;
    int WriteNewLine() override;
    int DebugTrace(const char* format, ...) override JOV_PRINTF_FORMAT(2, 3);
    int WriteSystemMessage(int code) override;
    int WriteLastError() override;
    int WriteTimestamp() override;
    int Printf(const char* format, ...) override JOV_PRINTF_FORMAT(2, 3);
    void FormatTimestamp(CConvString& out) override;
    void FormatSystemMessage(CConvString& out, int code) override;

private:
    ProgressInfoHelper helper;
};
