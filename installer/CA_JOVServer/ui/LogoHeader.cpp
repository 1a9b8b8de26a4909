/*
 * Implements a window class that paints a banner bitmap and, unless a style bit turns it off, a 20
 * by 20 close button in the top right corner. Registration records the module that windows later
 * load their bitmaps from. Each window owns a state record kept in its single extra pointer slot.
 * The record is made at WM_NCCREATE and freed at WM_NCDESTROY. Mouse messages and a 250 ms hover
 * timer move the button between normal, hover and pressed. Paint draws the frame that matches the
 * current state, and a press sends the close command to the parent.
 */
#include "LogoHeader.h"

#include <new>

namespace {

// The module of the class's registration: every new window loads its
// bitmaps from it.
HMODULE g_logoHeaderModule = nullptr;

// Pixels of this colour in the button strip are skipped by TransparentBlt.
constexpr COLORREF kTransparent = RGB(255, 0, 255);
constexpr int kButtonSize = 20;

// A null module means the process's executable image.
HMODULE RegistrationModule(HMODULE module) { return module ? module : GetModuleHandleA(nullptr); }

// Read live from the window's style, so a style change takes effect at the next paint.
bool HasNoCloseButton(HWND window) { return (GetWindowLongPtrA(window, GWL_STYLE) & kLogoHeaderNoCloseButton) != 0; }

// Mouse messages carry client coordinates in lParam: x in the low word, y in the high word.
POINT PointOf(LPARAM lParam) {
    POINT pt;
    pt.x = static_cast<LONG>(LOWORD(lParam));
    pt.y = static_cast<LONG>(HIWORD(lParam));
    return pt;
}

void Redraw(HWND window, bool update) {
    // The background is not erased, because the banner copy covers the client area.
    InvalidateRect(window, nullptr, FALSE);
    if (update) UpdateWindow(window);
}

void Paint(HWND window, LogoHeaderState& state) {
    state.noCloseButton = HasNoCloseButton(window) ? 1 : 0;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, state.bannerBitmap);
    // The banner is copied at its own size from its top-left corner and is not stretched.
    BitBlt(dc, client.left, client.top, client.right - client.left, client.bottom - client.top, memory, 0, 0, SRCCOPY);
    if (!state.noCloseButton) {
        // Without a button bitmap the selection fails and the banner stays
        // selected: the frame is then a square of the banner.
        SelectObject(memory, state.buttonBitmap);
        // Picks the frame by state: 0 for normal, 21 for hover, 42 for pressed.
        int y = state.buttonState == 1 ? 21 : state.buttonState == 2 ? 42 : 0;
        TransparentBlt(dc, state.buttonRect.left, state.buttonRect.top, kButtonSize, kButtonSize, memory, 0, y,
                       kButtonSize, kButtonSize, kTransparent);
    }
    // The original bitmap is selected back before DeleteDC. This leaves the banner and button
    // bitmaps owned by the state record.
    SelectObject(memory, old);
    DeleteDC(memory);
    EndPaint(window, &ps);
}

} // namespace

void RegisterLogoHeaderClass(HMODULE module) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    // A global class can be created from any module in the process, including dialog templates.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = LogoHeaderWndProc;
    wc.cbClsExtra = 0;
    // The one extra slot holds the state pointer at offset 0.
    wc.cbWndExtra = sizeof(LogoHeaderState*);
    wc.hInstance = RegistrationModule(module);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the standard arrow
    wc.lpszClassName = kLogoHeaderClassName;
    // Set before the registration attempt, so it is set on every call.
    g_logoHeaderModule = wc.hInstance;
    // Fails while the class exists; the first registration stays in force.
    RegisterClassExA(&wc);
}

// Applies the same null rule as registration, so the module matches.
void UnregisterLogoHeaderClass(HMODULE module) { UnregisterClassA(kLogoHeaderClassName, RegistrationModule(module)); }

LogoHeaderState* GetLogoHeaderState(HWND window) {
    return reinterpret_cast<LogoHeaderState*>(GetWindowLongPtrA(window, 0));
}

void SetLogoHeaderState(HWND window, LogoHeaderState* state) {
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(state));
}

LRESULT CALLBACK LogoHeaderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* made = new (std::nothrow) LogoHeaderState{};
        // Returning 0 from WM_NCCREATE makes window creation fail.
        if (!made) return 0;  // the window is not created
        SetLogoHeaderState(window, made);
        return 1;
    }
    LogoHeaderState* state = GetLogoHeaderState(window);
    // Messages that arrive before WM_NCCREATE, or after the state is cleared at WM_NCDESTROY, get
    // default handling.
    if (!state) return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
    case WM_CREATE: {
        RECT client;
        GetClientRect(window, &client);
        state->bannerBitmap = LoadBitmapA(g_logoHeaderModule, MAKEINTRESOURCEA(kBannerBitmapId));
        state->buttonBitmap = LoadBitmapA(g_logoHeaderModule, MAKEINTRESOURCEA(kCloseButtonBitmapId));
        state->noCloseButton = HasNoCloseButton(window) ? 1 : 0;
        // The button sits 10 pixels in from the right and top edges. For example, a client 500
        // wide gives left 470 and right 490, top 10 and bottom 30. The rectangle is fixed at
        // creation.
        state->buttonRect.left = client.right - 30;
        state->buttonRect.top = client.top + 10;
        state->buttonRect.right = client.right - 10;
        state->buttonRect.bottom = client.top + 30;
        state->buttonState = 0;
        return 0;
    }
    case WM_PAINT:
        Paint(window, *state);
        return 0;
    case WM_MOUSEMOVE: {
        if (state->noCloseButton) return 0;
        const bool inside = PtInRect(&state->buttonRect, PointOf(lParam)) != 0;
        // Only a normal button turns to hover. A pressed button stays pressed until release.
        if (state->buttonState == 0 && inside) {
            state->buttonState = 1;
            Redraw(window, true);
            // Leaving the window is noticed by this timer: no capture is taken.
            state->hoverTimer = SetTimer(window, kLogoHeaderHoverTimer, 250, nullptr);
        } else if (state->buttonState == 1 && !inside) {
            state->buttonState = 0;
            Redraw(window, true);
        }
        return 0;
    }
    case WM_TIMER: {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(window, &pt);
        // While the cursor stays on the button the timer keeps running. Once the cursor is off it,
        // any state, pressed included, returns to normal and the timer stops.
        if (PtInRect(&state->buttonRect, pt)) return 0;
        state->buttonState = 0;
        Redraw(window, false);
        KillTimer(window, state->hoverTimer);
        state->hoverTimer = 0;
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (state->noCloseButton || !PtInRect(&state->buttonRect, PointOf(lParam))) return 0;
        // Pressed is drawn at once, before the parent handles the command.
        state->buttonState = 2;
        Redraw(window, true);
        // The command goes on the press, not on the release.
        SendMessageA(GetParent(window), WM_COMMAND, kLogoHeaderCloseCommand, 0);
        return 0;
    case WM_LBUTTONUP:
        // A release after a press returns the button to hover wherever the cursor is. The next
        // mouse move or timer tick corrects that if the cursor is elsewhere.
        if (state->noCloseButton || state->buttonState != 2) return 0;
        state->buttonState = 1;
        Redraw(window, true);
        return 0;
    case WM_NCDESTROY:
        if (state->bannerBitmap) DeleteObject(state->bannerBitmap);
        if (state->buttonBitmap) DeleteObject(state->buttonBitmap);
        if (state->hoverTimer) KillTimer(window, state->hoverTimer);
        // The pointer is cleared before the delete, so any later message falls to default
        // handling.
        SetLogoHeaderState(window, nullptr);
        delete state;
        return DefWindowProcA(window, message, wParam, lParam);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
