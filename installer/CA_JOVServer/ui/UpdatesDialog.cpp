#include "UpdatesDialog.h"

#include <atomic>
#include <exception>
#include <string>

#include "LaunchAndWait.h"
#include "LaunchText.h"
#include "LogWrite.h"
#include "LogoHeader.h"
#include "MsiBaseCAParameters.h"
#include "UpdatesResources.h"

namespace {

constexpr int kDialogClosed = 2;
constexpr int kDialogFailed = ERROR_FUNCTION_FAILED;  // 1627

// The updates dialog result (the one process-wide value of the dialog).
std::atomic<int> g_updatesDialogResult{0};

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMainWindowCallback(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId) return TRUE;
    if (IsUnownedVisibleWindow(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

void RunAndLog(UpdatesDialogContext& context) {
    RunEntryPoint(context.params->hInstall, "LaunchJovPatch", 0, [&]() -> UINT {
        int result = context.launcher->Run(context.startupInfo);
        LogPrintf(context.params->log, "Velmor Setup Wizard\r\n>> app launched.\r\nResult = %d.\r\n", result);
        LogChildOutput(context.params->log, context.launcher->capturedOutput, context.launcher->outputLeftOut);
        return 0;
    });
}

} // namespace

int UpdatesDialogResult() { return g_updatesDialogResult.load(); }

void LogChildOutput(LogWrite& log, const CConvString& output, unsigned long long leftOut) {
    if (log.level == 0) return;
    if (leftOut > 0) {
        const std::string count = std::to_string(leftOut);
        const std::string kept = std::to_string(output.size());
        LogPrintf(log, "Velmor Setup Wizard:: %s bytes of the output were left out; the last %s follow.\r\n",
                  count.c_str(), kept.c_str());
    }
    // The kept output, with the line ends that LogPrintf writes: its
    // formatting would keep only the first 43008 characters.
    log.Write(ToLogText(output).c_str());
}

HMODULE GetThisModuleHandle() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&GetThisModuleHandle), &module);
    return module;
}

bool IsUnownedVisibleWindow(HWND window) { return GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window); }

HWND FindMainWindowOfProcess(DWORD processId) {
    WindowSearch search{processId, nullptr};
    EnumWindows(FindMainWindowCallback, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

LRESULT CloseUpdatesDialog(HWND window) {
    g_updatesDialogResult = kDialogClosed;
    return SendMessageA(window, WM_CLOSE, 0, 0);
}

BOOL DestroyUpdatesDialog(HWND window) {
    int expected = 0;
    g_updatesDialogResult.compare_exchange_strong(expected, kDialogClosed);
    return DestroyWindow(window);
}

int RunUpdatesDialog(HWND owner, UpdatesDialogContext* context) {
    // Each dialog starts afresh: a result left by an earlier one must not
    // send this run down the wrong path.
    g_updatesDialogResult = 0;
    context->module = GetThisModuleHandle();
    RegisterLogoHeaderClass(context->module);

    HWND dialog = CreateDialogParamA(context->module, MAKEINTRESOURCEA(IDD_UPDATES), owner, UpdatesDialogProc,
                                     reinterpret_cast<LPARAM>(context));
    int result;
    if (dialog) {
        ShowWindow(dialog, SW_SHOW);
        context->dialog = dialog;
        // The thread starts only now, after WM_INITDIALOG lent it the pane.
        ResumeThread(context->thread);
        MSG msg;
        for (;;) {
            BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            if (got == 0) {
                result = g_updatesDialogResult;
                break;
            }
            if (got == -1) {
                result = -1;
                break;
            }
            if (!IsDialogMessageA(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        if (IsWindow(dialog)) {
            // The loop failed, or ended on a quit request that the dialog did
            // not post. The window goes with the loop (its procedures live in
            // this library, which may be unloaded after the call); the quit
            // request that its end posts is not left for the installer's
            // thread, and one taken from another sender is put back for the
            // thread's own loop.
            const bool strayQuit = result != -1;
            const int quitCode = strayQuit ? static_cast<int>(msg.wParam) : 0;
            DestroyWindow(dialog);
            PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
            if (strayQuit) PostQuitMessage(quitCode);
        }
    } else {
        g_updatesDialogResult = kDialogFailed;
        // The thread never ran: let it go without running anything and
        // wait for it, so that nothing of it is left when the child runs
        // directly.
        if (context->threadId > 0 && context->thread) {
            context->skipRun = true;
            ResumeThread(context->thread);
            WaitForSingleObject(context->thread, INFINITE);
        }
        result = g_updatesDialogResult;
    }
    // No window of the class is left: a library loaded again later registers
    // its own code.
    UnregisterLogoHeaderClass(context->module);
    return result;
}

DWORD WINAPI UpdatesLaunchThread(LPVOID parameter) {
    auto* context = static_cast<UpdatesDialogContext*>(parameter);
    if (!context || context->skipRun) return 0;
    RunAndLog(*context);
    Sleep(1);
    HWND dialog = context->dialog;
    context->threadId = 0;
    context->thread = nullptr;
    // Gone already when the user closed the dialog early.
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    return 0;
}

INT_PTR CALLBACK UpdatesDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* context = reinterpret_cast<UpdatesDialogContext*>(lParam);
        if (!context) {
            PostQuitMessage(0);
            return FALSE;
        }
        context->dialog = window;
        if (!context->title.empty()) SetWindowTextA(window, context->title.c_str());
        SendDlgItemMessageA(window, IDC_UPDATES_OUTPUT, EM_SETSEL, static_cast<WPARAM>(-1), 0);
        ShowWindow(GetDlgItem(window, IDOK), SW_HIDE);
        auto icon = static_cast<HICON>(LoadImageA(context->module, MAKEINTRESOURCEA(IDI_UPDATES_SMALL), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                  LR_DEFAULTCOLOR));
        if (icon) SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        HWND pane = GetDlgItem(window, IDC_UPDATES_OUTPUT);
        if (pane && context->launcher) context->launcher->AttachOutputWindow(pane);
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            DestroyUpdatesDialog(window);
            return TRUE;
        case IDCANCEL:
            CloseUpdatesDialog(window);
            return TRUE;
        default:
            // Among others 9, the banner's close button.
            return FALSE;
        }
    case WM_CLOSE:
        DestroyUpdatesDialog(window);
        return TRUE;
    case WM_DESTROY: {
        auto icon = reinterpret_cast<HICON>(SendMessageA(window, WM_SETICON, ICON_SMALL, 0));
        if (icon) DestroyIcon(icon);
        PostQuitMessage(0);
        return TRUE;
    }
    default:
        return FALSE;
    }
}
