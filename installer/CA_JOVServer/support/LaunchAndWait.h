// LaunchAndWait: starts one child process and waits for it, either plainly
// or while it reads the child's standard output and standard error from a
// pipe into a text and, when a dialog lends one, into a multi-line edit
// control. While it waits it keeps dispatching the calling thread's window
// messages.
//
// Use: set the application, arguments and working folder; CreateRedirectPipes
// on a start-up record of your own; set timeoutSeconds (-1: no limit);
// optionally AttachOutputWindow; Run with the record; read capturedOutput.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ConvString.h"
#include "LaunchText.h"

class LaunchAndWait {
public:
    LaunchAndWait();
    virtual ~LaunchAndWait();
    LaunchAndWait(const LaunchAndWait&) = delete;
    LaunchAndWait& operator=(const LaunchAndWait&) = delete;

    // A null text empties the field; a text inside the field itself is fine.
    void SetApplication(const char* text);
    void SetArguments(const char* text);
    void SetWorkingDirectory(const char* text);

    // Makes the output and input pipes and fills the record for a child
    // that uses them (hidden window, standard handles on the pipes); the
    // pipes of an earlier call are closed first. 0, or the error of the step
    // that failed (the record is then untouched).
    DWORD CreateRedirectPipes(STARTUPINFOA* startup);

    // Starts the child and waits as the fields say. With pipes, the child
    // inherits the record's standard handles (when it passes them) and no
    // other handle of this process. The child's exit code;
    // 0 when it does not wait; 1460 (ERROR_TIMEOUT) when the time limit
    // passed (the child lives on); otherwise the error of the step that
    // failed (creating the process, the wait, reading the exit code).
    int Run(const STARTUPINFOA* startup);

    // Lends the edit control that receives the output from now on, with the
    // lock that serialises the appends. Called on the control's own thread
    // (the updates dialog does it while it initialises): output read on
    // another thread is then handed to that thread, which appends it, so no
    // append is lost to a busy window and the waiting thread never blocks on
    // it. Lifts the control's text limit, so that long output keeps showing.
    // Destroy the launcher on the control's thread or after the control.
    void AttachOutputWindow(HWND window);

    // The two waits of Run. finished: 1 when the process ended or the wait
    // failed, 0 on the time-out.
    int WaitCapturingOutput(HANDLE process, int seconds, CConvString& output);
    int WaitWithMessagePump(HANDLE process, int seconds, int& finished);

    CConvString application;
    CConvString arguments;
    CConvString workingDirectory;
    int timeoutSeconds = 60;
    // With pipes: how long the child is given to start before its input is
    // written and the wait begins; a child that ends sooner ends the pause.
    DWORD pauseMilliseconds = 500;
    int redirected = 0;
    SECURITY_ATTRIBUTES pipeSecurity{};
    HANDLE childInputRead = nullptr;
    HANDLE parentInputWrite = nullptr;
    HANDLE parentOutputRead = nullptr;
    HANDLE childOutputWrite = nullptr;
    int outputLockReady = 0;
    CRITICAL_SECTION outputLock{};
    HWND outputWindow = nullptr;
    // When set, the output goes through it as it is read: capturedOutput
    // and the lent control receive its text (the child's lines marked and
    // whole), and the kept tail begins at a line's start.
    MarkedOutput* outputMarks = nullptr;
    CConvString capturedOutput;
    // The number of bytes of output that were read and are not in
    // capturedOutput any more: it keeps the last kLaunchOutputTail bytes.
    unsigned long long outputLeftOut = 0;
    CConvString pendingInput;

private:
    struct PaneAppend;
    enum class Tick { Ended, Passed, Failed };

    Tick WaitTick(HANDLE process, DWORD& error);
    void PumpMessages();
    // Writes pendingInput (when there is any) and closes the child's input,
    // so that a child that reads its standard input sees its end.
    void FinishInput();
    // One read of what the pipe holds (at most 64 KiB); false when nothing
    // was read.
    bool ReadOutput(CConvString& output);
    // Keeps output text (as read, or marked) and shows it in the control.
    void TakeOutput(CConvString& output, const char* text, size_t size);
    void AppendToWindow(const char* bytes, size_t count);
    // The append itself, on the control's own thread.
    void AppendNow(HWND window, const std::string& text);
    // On the control's thread: appends what the other thread handed over.
    void TakeHandedOver(HWND window);
    void SendTimed(HWND window, const std::string& text);
    void ReleaseWindow();
    static LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool quitSeen_ = false;
    int quitCode_ = 0;
    HWND limitLifted_ = nullptr;
    std::vector<char> readBuffer_;  // the one 64 KiB buffer of the reads
    // The attached control, whose window procedure takes the handed-over
    // text (under outputLock) when told by a posted message.
    HWND attached_ = nullptr;
    WNDPROC attachedProc_ = nullptr;
    std::string handedOver_;
    bool handOverPosted_ = false;
    // Texts and selection records of timed appends (a control lent without
    // AttachOutputWindow, of another thread) whose messages timed out.
    std::vector<std::unique_ptr<PaneAppend>> retained_;
};
