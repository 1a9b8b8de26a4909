#include "LaunchAndWait.h"

#include <algorithm>
#include <string>

#include "LaunchText.h"
#include "ScopedResource.h"

namespace {

constexpr DWORD kPipeChunk = 65536;
// The output pipe holds what a child writes in about a tick of the wait
// (a megabyte): the wait reads between ticks, and a child that filled a
// smaller pipe would sit blocked for the rest of each tick.
constexpr DWORD kOutputPipeSize = 1024 * 1024;
constexpr UINT kPaneFlags = SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT;
constexpr UINT kPaneTimeoutMs = 15;
// After the child's end the pipe is read until it is empty; a grandchild
// that keeps the pipe and never stops writing cannot hold the wait for ever.
constexpr int kMaxFinalReads = 1024;
// Told to the attached control's window procedure: take the handed-over text.
constexpr UINT kPaneHandOver = WM_APP + 0x3A7;
constexpr char kPaneProperty[] = "JovLaunchAndWaitPane";

void CloseAndClear(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

DWORD ErrorOrFailed() {
    DWORD error = GetLastError();
    return error ? error : ERROR_FUNCTION_FAILED;
}

// The child's exit code; an exit code that cannot be read is an error.
int ExitCodeOf(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return static_cast<int>(ErrorOrFailed());
    return static_cast<int>(code);
}

// The distinct standard handles that the record hands to the child and that
// can be inherited; none when the record passes no standard handles.
std::vector<HANDLE> InheritedStandardHandles(const STARTUPINFOA& start) {
    std::vector<HANDLE> handles;
    if ((start.dwFlags & STARTF_USESTDHANDLES) == 0) return handles;
    for (HANDLE handle : {start.hStdInput, start.hStdOutput, start.hStdError}) {
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetHandleInformation(handle, &flags) ||
            (flags & HANDLE_FLAG_INHERIT) == 0)
            continue;
        if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
    }
    return handles;
}

// A process-creation attribute list that names the only handles a child
// inherits; the handles must outlive the process creation.
class InheritedHandleList {
public:
    InheritedHandleList() = default;
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }

    // 0 or the error of the step that failed.
    DWORD Set(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return ErrorOrFailed();
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return ErrorOrFailed();
        return 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

struct LaunchAndWait::PaneAppend {
    std::string text;
    DWORD selectionStart = 0;
    DWORD selectionEnd = 0;
};

LaunchAndWait::LaunchAndWait() = default;

LaunchAndWait::~LaunchAndWait() {
    ReleaseWindow();
    CloseAndClear(childInputRead);
    CloseAndClear(parentInputWrite);
    CloseAndClear(parentOutputRead);
    CloseAndClear(childOutputWrite);
    pendingInput.clear();
    if (outputLockReady == 1) DeleteCriticalSection(&outputLock);
}

void LaunchAndWait::SetApplication(const char* text) { application = text; }

void LaunchAndWait::SetArguments(const char* text) { arguments = text; }

void LaunchAndWait::SetWorkingDirectory(const char* text) { workingDirectory = text; }

DWORD LaunchAndWait::CreateRedirectPipes(STARTUPINFOA* startup) {
    redirected = 0;
    // The pipes of an earlier call go: a launcher has one set.
    CloseAndClear(childInputRead);
    CloseAndClear(parentInputWrite);
    CloseAndClear(parentOutputRead);
    CloseAndClear(childOutputWrite);
    pipeSecurity = {};
    pipeSecurity.nLength = sizeof(pipeSecurity);
    pipeSecurity.lpSecurityDescriptor = nullptr;
    pipeSecurity.bInheritHandle = TRUE;

    if (!CreatePipe(&parentOutputRead, &childOutputWrite, &pipeSecurity, kOutputPipeSize)) return ErrorOrFailed();
    if (!SetHandleInformation(parentOutputRead, HANDLE_FLAG_INHERIT, 0)) return ErrorOrFailed();
    if (!CreatePipe(&childInputRead, &parentInputWrite, &pipeSecurity, 0)) return ErrorOrFailed();
    if (!SetHandleInformation(parentInputWrite, HANDLE_FLAG_INHERIT, 0)) return ErrorOrFailed();

    if (startup) {
        *startup = {};
        startup->cb = sizeof(STARTUPINFOA);
        startup->dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup->wShowWindow = SW_HIDE;
        startup->hStdInput = childInputRead;
        startup->hStdOutput = childOutputWrite;
        startup->hStdError = childOutputWrite;
    }
    redirected = 1;
    return 0;
}

void LaunchAndWait::AttachOutputWindow(HWND window) {
    if (outputLockReady != 1) {
        InitializeCriticalSection(&outputLock);
        outputLockReady = 1;
    }
    ReleaseWindow();
    outputWindow = window;
    if (!window) return;
    // The control holds 30000 characters unless told otherwise; 0 lifts the
    // limit to the most that it can hold.
    SendMessageA(window, EM_SETLIMITTEXT, 0, 0);
    limitLifted_ = window;
    if (SetPropA(window, kPaneProperty, this)) {
        attachedProc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LaunchAndWait::PaneProc)));
        if (attachedProc_)
            attached_ = window;
        else
            RemovePropA(window, kPaneProperty);
    }
}

void LaunchAndWait::ReleaseWindow() {
    if (!attached_) return;
    const bool locked = outputLockReady == 1;
    if (locked) EnterCriticalSection(&outputLock);
    if (IsWindow(attached_)) {
        if (GetWindowLongPtrW(attached_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&LaunchAndWait::PaneProc))
            SetWindowLongPtrW(attached_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(attachedProc_));
        RemovePropA(attached_, kPaneProperty);
    }
    attached_ = nullptr;
    attachedProc_ = nullptr;
    handedOver_.clear();
    if (locked) LeaveCriticalSection(&outputLock);
}

LRESULT CALLBACK LaunchAndWait::PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<LaunchAndWait*>(GetPropA(window, kPaneProperty));
    if (!self || self->attached_ != window) return DefWindowProcW(window, message, wParam, lParam);
    WNDPROC original = self->attachedProc_;
    if (message == kPaneHandOver) {
        self->TakeHandedOver(window);
        return 0;
    }
    if (message == WM_NCDESTROY) self->ReleaseWindow();
    return CallWindowProcW(original, window, message, wParam, lParam);
}

int LaunchAndWait::Run(const STARTUPINFOA* startup) {
    STARTUPINFOA start{};
    if (startup) {
        start = *startup;
    } else {
        start.cb = sizeof(STARTUPINFOA);
        start.dwFlags = STARTF_USESHOWWINDOW;
        start.wShowWindow = SW_SHOWNORMAL;
    }

    std::string line = BuildLaunchCommandLine(application, arguments);
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');

    if (workingDirectory.empty()) {
        DWORD size = GetCurrentDirectoryA(0, nullptr);
        if (size) {
            std::string folder(size, '\0');
            DWORD n = GetCurrentDirectoryA(size, folder.data());
            folder.resize(n < size ? n : 0);
            workingDirectory = std::move(folder);
        }
    }

    // With pipes, the child inherits the standard handles of the record and
    // nothing else of this process: not the other inheritable handles that
    // the installer holds.
    STARTUPINFOEXA extended{};
    extended.StartupInfo = start;
    extended.StartupInfo.cb = sizeof(extended);
    std::vector<HANDLE> inherited;
    if (redirected == 1) inherited = InheritedStandardHandles(start);
    InheritedHandleList attributes;
    if (!inherited.empty()) {
        DWORD error = attributes.Set(inherited);
        if (error != 0) return static_cast<int>(error);
        extended.lpAttributeList = attributes.get();
    }

    PROCESS_INFORMATION info{};
    const bool inherit = !inherited.empty();
    if (!CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                        inherit ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                        inherit ? &extended.StartupInfo : &start, &info))
        return static_cast<int>(ErrorOrFailed());
    ScopedKernelHandle process(info.hProcess);
    ScopedKernelHandle thread(info.hThread);
    quitSeen_ = false;

    int result = 0;
    if (redirected == 1) {
        WaitForSingleObject(process.get(), pauseMilliseconds);
        FinishInput();
        result = WaitCapturingOutput(process.get(), timeoutSeconds, capturedOutput);
    } else if (timeoutSeconds == 0) {
        result = 0;
    } else if (timeoutSeconds == -1) {
        if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED)
            result = static_cast<int>(ErrorOrFailed());
        else
            result = ExitCodeOf(process.get());
    } else {
        int finished = 0;
        result = WaitWithMessagePump(process.get(), timeoutSeconds, finished);
    }
    // A quit request taken from the queue while waiting belongs to the
    // thread's own loop.
    if (quitSeen_) PostQuitMessage(quitCode_);
    return result;
}

void LaunchAndWait::PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quitSeen_ = true;
            quitCode_ = static_cast<int>(msg.wParam);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

LaunchAndWait::Tick LaunchAndWait::WaitTick(HANDLE process, DWORD& error) {
    const ULONGLONG end = GetTickCount64() + kLaunchTickMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        DWORD r = MsgWaitForMultipleObjectsEx(1, &process, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0) return Tick::Ended;
        if (r == WAIT_OBJECT_0 + 1) {
            // Messages do not count as a tick: dispatch them and wait again
            // for what is left of it.
            PumpMessages();
            continue;
        }
        if (r == WAIT_TIMEOUT) return Tick::Passed;
        error = ErrorOrFailed();
        return Tick::Failed;
    }
}

int LaunchAndWait::WaitWithMessagePump(HANDLE process, int seconds, int& finished) {
    finished = 0;
    const long long limit = LaunchTickLimit(seconds);
    long long ticks = 0;
    for (;;) {
        DWORD error = 0;
        switch (WaitTick(process, error)) {
        case Tick::Ended:
            finished = 1;
            return ExitCodeOf(process);
        case Tick::Failed:
            finished = 1;
            return static_cast<int>(error);
        case Tick::Passed:
            if (limit >= 0 && ++ticks > limit) return ERROR_TIMEOUT;
            break;
        }
    }
}

int LaunchAndWait::WaitCapturingOutput(HANDLE process, int seconds, CConvString& output) {
    const long long limit = LaunchTickLimit(seconds);
    long long ticks = 0;
    for (;;) {
        bool done = false;
        bool ended = false;
        int result = 0;
        DWORD error = 0;
        switch (WaitTick(process, error)) {
        case Tick::Ended:
            result = ExitCodeOf(process);
            done = ended = true;
            break;
        case Tick::Failed:
            result = static_cast<int>(error);
            done = true;
            break;
        case Tick::Passed:
            if (limit >= 0 && ++ticks > limit) {
                result = ERROR_TIMEOUT;
                done = true;
            }
            break;
        }
        // Read while there is something to read (for at most a tick), so
        // that a chatty child never waits long on a full pipe.
        for (const ULONGLONG until = GetTickCount64() + kLaunchTickMs; ReadOutput(output) && GetTickCount64() < until;) {
        }
        // What the child wrote just before its end is still in the pipe.
        if (ended)
            for (int i = 0; i < kMaxFinalReads && ReadOutput(output); ++i) {
            }
        FinishInput();
        if (done) {
            if (outputMarks != nullptr) {
                const std::string rest = outputMarks->Finish();
                if (!rest.empty()) TakeOutput(output, rest.data(), rest.size());
                TrimToLineTail(output, outputLeftOut);
            } else {
                TrimToTail(output, outputLeftOut);
            }
            return result;
        }
    }
}

void LaunchAndWait::FinishInput() {
    if (!parentInputWrite) return;
    if (!pendingInput.empty()) {
        DWORD written = 0;
        WriteFile(parentInputWrite, pendingInput.data(), static_cast<DWORD>(pendingInput.size()), &written, nullptr);
        pendingInput.clear();
    }
    CloseAndClear(parentInputWrite);
}

bool LaunchAndWait::ReadOutput(CConvString& output) {
    if (!parentOutputRead) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(parentOutputRead, nullptr, kPipeChunk, nullptr, &available, nullptr) || available == 0)
        return false;
    if (readBuffer_.empty()) readBuffer_.resize(kPipeChunk);
    DWORD got = 0;
    if (!ReadFile(parentOutputRead, readBuffer_.data(), std::min(available, kPipeChunk), &got, nullptr) || got == 0)
        return false;
    if (outputMarks != nullptr) {
        const std::string text = outputMarks->Append(readBuffer_.data(), got);
        if (!text.empty()) TakeOutput(output, text.data(), text.size());
    } else {
        TakeOutput(output, readBuffer_.data(), got);
    }
    return true;
}

void LaunchAndWait::TakeOutput(CConvString& output, const char* text, size_t size) {
    AppendKeepingTail(output, text, size, outputLeftOut);
    if (outputWindow) AppendToWindow(text, size);
}

void LaunchAndWait::AppendToWindow(const char* bytes, size_t count) {
    const HWND window = outputWindow;
    std::string text = ToPaneText(std::string(bytes, count));
    const bool locked = outputLockReady == 1;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        if (locked) EnterCriticalSection(&outputLock);
        AppendNow(window, text);
        if (locked) LeaveCriticalSection(&outputLock);
        return;
    }
    if (locked) {
        // Handed to the attached control's thread: one posted message at a
        // time takes everything that came until it is handled.
        EnterCriticalSection(&outputLock);
        const bool attached = window == attached_;
        bool post = false;
        if (attached) {
            handedOver_ += text;
            // The pane shows the tail only: what its thread has not taken
            // yet is kept to that too.
            unsigned long long cut = 0;
            if (handedOver_.size() > 2 * kLaunchOutputTail) TrimToTail(handedOver_, cut);
            post = !handOverPosted_;
            handOverPosted_ = true;
        }
        LeaveCriticalSection(&outputLock);
        if (post && !PostMessageW(window, kPaneHandOver, 0, 0)) {
            // The control is gone: nothing will show the text.
            EnterCriticalSection(&outputLock);
            handedOver_.clear();
            handOverPosted_ = false;
            LeaveCriticalSection(&outputLock);
        }
        if (attached) return;
    }
    SendTimed(window, text);
}

void LaunchAndWait::TakeHandedOver(HWND window) {
    std::string text;
    EnterCriticalSection(&outputLock);
    text.swap(handedOver_);
    handOverPosted_ = false;
    if (!text.empty()) AppendNow(window, text);
    LeaveCriticalSection(&outputLock);
}

void LaunchAndWait::AppendNow(HWND window, const std::string& text) {
    if (limitLifted_ != window) {
        SendMessageA(window, EM_SETLIMITTEXT, 0, 0);
        limitLifted_ = window;
    }
    DWORD start = 0, end = 0;
    SendMessageA(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // The pane keeps the tail of the output: past twice the tail its front
    // is cut back to it (and the selection moves with the text).
    const size_t length = static_cast<size_t>(GetWindowTextLengthA(window));
    if (length + text.size() > 2 * kLaunchOutputTail && length > kLaunchOutputTail) {
        const DWORD cut = static_cast<DWORD>(length - kLaunchOutputTail);
        SendMessageA(window, EM_SETSEL, 0, static_cast<LPARAM>(cut));
        SendMessageA(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        start = start > cut ? start - cut : 0;
        end = end > cut ? end - cut : 0;
    }
    const WPARAM caret = static_cast<WPARAM>(GetWindowTextLengthA(window)) + 1;
    SendMessageA(window, EM_SETSEL, caret, static_cast<LPARAM>(caret));
    SendMessageA(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(window, EM_SETSEL, start, static_cast<LPARAM>(end));
}

void LaunchAndWait::SendTimed(HWND window, const std::string& text) {
    auto append = std::make_unique<PaneAppend>();
    append->text = text;
    auto send = [window](UINT message, WPARAM w, LPARAM l, DWORD_PTR* answer) {
        return SendMessageTimeoutA(window, message, w, l, kPaneFlags, kPaneTimeoutMs, answer) != 0;
    };

    const bool locked = outputLockReady == 1;
    if (locked) EnterCriticalSection(&outputLock);
    if (limitLifted_ != window && send(EM_SETLIMITTEXT, 0, 0, nullptr)) limitLifted_ = window;
    // A message that timed out may still be delivered later: the records it
    // points to must outlive it.
    bool keep = false;
    const bool gotSelection = send(EM_GETSEL, reinterpret_cast<WPARAM>(&append->selectionStart),
                                   reinterpret_cast<LPARAM>(&append->selectionEnd), nullptr);
    keep = keep || !gotSelection;
    DWORD_PTR length = 0;
    // Past the end (the control puts the caret at its end) when the length
    // cannot be had in time.
    WPARAM caret = 0x7FFFFFF0;
    if (send(WM_GETTEXTLENGTH, 0, 0, &length)) caret = static_cast<WPARAM>(length) + 1;
    send(EM_SETSEL, caret, static_cast<LPARAM>(caret), nullptr);
    keep = keep || !send(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(append->text.c_str()), nullptr);
    if (gotSelection) send(EM_SETSEL, append->selectionStart, static_cast<LPARAM>(append->selectionEnd), nullptr);
    if (locked) LeaveCriticalSection(&outputLock);
    if (keep) retained_.push_back(std::move(append));
}
