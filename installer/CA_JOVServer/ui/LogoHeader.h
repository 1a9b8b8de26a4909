// The "VelmorLogoHeader" window class: the product banner (bitmap 112 of
// the registering module) with, unless the window's style bit says
// otherwise, a small close button in the top right corner that reports a
// press to the parent as the command 9.
#pragma once
#include <windows.h>

constexpr char kLogoHeaderClassName[] = "VelmorLogoHeader";
// Class-specific style bit: no close button (not drawn, mouse ignored).
constexpr LONG_PTR kLogoHeaderNoCloseButton = 0x0001;
// The command that the close button sends to the parent.
constexpr WORD kLogoHeaderCloseCommand = 9;
constexpr WORD kBannerBitmapId = 112;
// A strip of three 20 by 20 frames (normal, hover, pressed) at vertical
// offsets 0, 21 and 42, magenta transparent. When the module carries none,
// the frames are taken from the banner.
constexpr WORD kCloseButtonBitmapId = 113;
constexpr UINT_PTR kLogoHeaderHoverTimer = 200;

// One record per window, owned by the window (made at WM_NCCREATE, freed
// at WM_NCDESTROY).
struct LogoHeaderState {
    HBITMAP bannerBitmap;
    HBITMAP buttonBitmap;
    int noCloseButton;
    RECT buttonRect;
    int buttonState;  // 0 normal, 1 hover, 2 pressed
    UINT_PTR hoverTimer;
};

// Registers the class with the module (null: the process's image), from
// which every new window then loads its bitmaps. Registering while the
// class exists changes nothing.
void RegisterLogoHeaderClass(HMODULE module);
// Removes the class again, so that no window of it can outlive the code of
// a library that is unloaded.
void UnregisterLogoHeaderClass(HMODULE module);

LRESULT CALLBACK LogoHeaderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LogoHeaderState* GetLogoHeaderState(HWND window);
void SetLogoHeaderState(HWND window, LogoHeaderState* state);
