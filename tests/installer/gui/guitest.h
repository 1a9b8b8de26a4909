// Window helpers of the window tests.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace guitest {

// Dispatches this thread's messages until the condition holds or the time
// is up; true when it holds.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Waits without dispatching (for windows of other threads or processes).
inline bool WaitUntil(const std::function<bool()>& done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        Sleep(20);
    }
    return true;
}

// The window's text, also of a window of another thread or process (empty
// when it does not answer within a few seconds).
inline std::string WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::string text(length + 1, '\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             5000, &got))
        return {};
    text.resize(got);
    return text;
}

// A plain top-level window that records the last WM_COMMAND it got.
struct TopWindow {
    HWND window = nullptr;
    static inline WPARAM lastCommand = 0;
    static inline LPARAM lastCommandFrom = 0;
    static inline int commands = 0;

    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND) {
            lastCommand = wp;
            lastCommandFrom = lp;
            ++commands;
            return 0;
        }
        return DefWindowProcA(w, m, wp, lp);
    }

    TopWindow(int x, int y, int width, int height, bool visible = true) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "JovGuiTestTop";
        RegisterClassA(&wc);  // once; later calls fail harmlessly
        window = CreateWindowExA(0, "JovGuiTestTop", "test window", WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, width,
                                 height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        commands = 0;
        lastCommand = 0;
        lastCommandFrom = 0;
    }
    ~TopWindow() {
        if (window) DestroyWindow(window);
    }
    TopWindow(const TopWindow&) = delete;
    TopWindow& operator=(const TopWindow&) = delete;
};

} // namespace guitest
