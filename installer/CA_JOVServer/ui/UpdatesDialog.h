// The updates dialog (dialog resource 11): a banner, a hidden OK button and
// a read-only output pane that shows the patch run's output while a launch
// thread runs the child. The dialog runs on the installer's thread; the
// launch thread appends to the pane through the launcher's lock.
#pragma once
#include <windows.h>

#include "ConvString.h"

class CMsiBaseCAParameters;
class LaunchAndWait;
class LogWrite;

// Lent by the deferred pass to the dialog procedure (creation parameter)
// and to the launch thread (thread parameter); lives on its stack.
struct UpdatesDialogContext {
    CConvString title;
    HMODULE module = nullptr;
    LaunchAndWait* launcher = nullptr;
    STARTUPINFOA* startupInfo = nullptr;
    CMsiBaseCAParameters* params = nullptr;
    // The launch thread's handle and identifier; the thread clears both when
    // its work is done (the handle itself belongs to the deferred pass).
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    HWND dialog = nullptr;
    // Set before the thread is resumed when the dialog could not be made:
    // the thread then ends at once without running anything.
    bool skipRun = false;
};

// The process-wide result of the updates dialog: 0 nothing happened yet,
// 2 the dialog was closed, 1627 creating it failed.
int UpdatesDialogResult();

// Creates the dialog (owned by `owner`, which may be null), resumes the
// launch thread and runs the dialog's messages until it is gone. A quit
// request of another sender ends the loop too: the dialog is then destroyed
// and the request left for the thread's own loop. The dialog result then;
// -1 when reading a message failed (the dialog is destroyed); 1627 when the
// dialog could not be made (the thread was then let go without running).
int RunUpdatesDialog(HWND owner, UpdatesDialogContext* context);

// Writes a child's captured output to the log as one text, every line end
// as carriage return and line feed; nothing when the log's level is 0. The
// patch run logs its output this way with the dialog and without. When the
// launcher left `leftOut` bytes out (it keeps the output's tail), a line
// before the output says how many.
void LogChildOutput(LogWrite& log, const CConvString& output, unsigned long long leftOut = 0);

// Thread routine (parameter: the UpdatesDialogContext): runs the child,
// logs its result and output, and closes the dialog. Returns 0.
DWORD WINAPI UpdatesLaunchThread(LPVOID context);

INT_PTR CALLBACK UpdatesDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The first top-level window of the process (in EnumWindows order) that
// has no owner and is visible; null when there is none.
HWND FindMainWindowOfProcess(DWORD processId);
bool IsUnownedVisibleWindow(HWND window);

// The module of this library (or of the program that links its code).
HMODULE GetThisModuleHandle();

// Result 2, then WM_CLOSE to the window; returns what that returns.
LRESULT CloseUpdatesDialog(HWND window);
// Result 2 unless already set, then DestroyWindow.
BOOL DestroyUpdatesDialog(HWND window);
