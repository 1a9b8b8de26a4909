// The banner window class with the striped fixture banner of this program:
// 256 by 63 grey, its left 20 columns red (rows 0 to 20, the top left 5 by 5
// of it magenta), green (21 to 41) and blue (42 to 62). Without a button
// bitmap the close button's frames are those squares of the banner.
#include <gtest/gtest.h>

#include <windows.h>

#include "LogoHeader.h"
#include "guitest.h"

namespace {

constexpr COLORREF kGrey = RGB(0x80, 0x80, 0x80);
constexpr COLORREF kRed = RGB(0xFF, 0, 0);
constexpr COLORREF kGreen = RGB(0, 0xFF, 0);
constexpr COLORREF kBlue = RGB(0, 0, 0xFF);
constexpr COLORREF kMagenta = RGB(0xFF, 0, 0xFF);

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// A banner of 250 by 63 on a parent window; its close button is the square
// (220, 10) to (240, 30).
struct Banner {
    guitest::TopWindow parent{300, 300, 280, 100};
    HWND window = nullptr;

    explicit Banner(bool closeButton) {
        RegisterLogoHeaderClass(GetModuleHandleA(nullptr));
        window = CreateWindowExA(0, kLogoHeaderClassName, "",
                                 WS_CHILD | WS_VISIBLE | (closeButton ? 0 : kLogoHeaderNoCloseButton), 0, 0, 250, 63,
                                 parent.window, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    ~Banner() {
        if (window) DestroyWindow(window);
    }
    LogoHeaderState& state() const { return *GetLogoHeaderState(window); }
    COLORREF Pixel(int x, int y) const {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC dc = GetDC(window);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return c;
    }
};

TEST(BannerClass, RegistrationAndNewWindowState) {
    RegisterLogoHeaderClass(GetModuleHandleA(nullptr));
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), kLogoHeaderClassName, &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_GLOBALCLASS));
    EXPECT_EQ(wc.cbWndExtra, static_cast<int>(sizeof(void*)));
    EXPECT_EQ(wc.hbrBackground, nullptr);

    Banner banner(true);
    ASSERT_NE(banner.window, nullptr) << GetLastError();
    const LogoHeaderState& s = banner.state();
    EXPECT_NE(s.bannerBitmap, nullptr);
    EXPECT_EQ(s.buttonBitmap, nullptr);  // the program carries no bitmap 113
    EXPECT_EQ(s.noCloseButton, 0);
    EXPECT_EQ(s.buttonState, 0);
    EXPECT_EQ(s.hoverTimer, 0u);
    EXPECT_EQ(s.buttonRect.left, 220);
    EXPECT_EQ(s.buttonRect.top, 10);
    EXPECT_EQ(s.buttonRect.right, 240);
    EXPECT_EQ(s.buttonRect.bottom, 30);
}

TEST(BannerClass, CloseButtonStatesFramesAndCommand) {
    Banner banner(true);
    ASSERT_NE(banner.window, nullptr);
    // The banner itself, copied as it is (magenta too: only the button is transparent).
    EXPECT_EQ(banner.Pixel(100, 40), kGrey);
    EXPECT_EQ(banner.Pixel(10, 10), kRed);
    EXPECT_EQ(banner.Pixel(2, 2), kMagenta);
    // Normal frame: the banner's square at 0,0; its magenta corner lets the banner through.
    EXPECT_EQ(banner.Pixel(230, 20), kRed);
    EXPECT_EQ(banner.Pixel(221, 11), kGrey);

    SendMessageA(banner.window, WM_MOUSEMOVE, 0, At(225, 15));
    EXPECT_EQ(banner.state().buttonState, 1);
    EXPECT_NE(banner.state().hoverTimer, 0u);
    EXPECT_EQ(banner.Pixel(230, 20), kGreen);
    EXPECT_EQ(guitest::TopWindow::commands, 0);

    SendMessageA(banner.window, WM_LBUTTONDOWN, MK_LBUTTON, At(225, 15));
    EXPECT_EQ(banner.state().buttonState, 2);
    EXPECT_EQ(banner.Pixel(230, 20), kBlue);
    // The command goes to the parent on the press.
    EXPECT_EQ(guitest::TopWindow::commands, 1);
    EXPECT_EQ(guitest::TopWindow::lastCommand, static_cast<WPARAM>(kLogoHeaderCloseCommand));
    EXPECT_EQ(guitest::TopWindow::lastCommandFrom, 0);

    SendMessageA(banner.window, WM_LBUTTONUP, 0, At(225, 15));
    EXPECT_EQ(banner.state().buttonState, 1);
    SendMessageA(banner.window, WM_MOUSEMOVE, 0, At(100, 40));
    EXPECT_EQ(banner.state().buttonState, 0);
    EXPECT_EQ(banner.Pixel(230, 20), kRed);

    // Leaving while hovering is noticed by the timer.
    SendMessageA(banner.window, WM_MOUSEMOVE, 0, At(225, 15));
    ASSERT_EQ(banner.state().buttonState, 1);
    SetCursorPos(5, 5);
    SendMessageA(banner.window, WM_TIMER, kLogoHeaderHoverTimer, 0);
    EXPECT_EQ(banner.state().buttonState, 0);
    EXPECT_EQ(banner.state().hoverTimer, 0u);

    // A press outside the square does nothing; a first press inside works from state 0.
    SendMessageA(banner.window, WM_LBUTTONDOWN, MK_LBUTTON, At(100, 40));
    EXPECT_EQ(banner.state().buttonState, 0);
    EXPECT_EQ(guitest::TopWindow::commands, 1);
    SendMessageA(banner.window, WM_LBUTTONDOWN, MK_LBUTTON, At(239, 29));
    EXPECT_EQ(banner.state().buttonState, 2);
    EXPECT_EQ(guitest::TopWindow::commands, 2);
}

TEST(BannerClass, WithoutCloseButtonOnlyTheBannerShows) {
    Banner banner(false);
    ASSERT_NE(banner.window, nullptr);
    EXPECT_EQ(banner.state().noCloseButton, 1);
    EXPECT_EQ(banner.Pixel(230, 20), kGrey);
    SendMessageA(banner.window, WM_MOUSEMOVE, 0, At(225, 15));
    SendMessageA(banner.window, WM_LBUTTONDOWN, MK_LBUTTON, At(225, 15));
    EXPECT_EQ(banner.state().buttonState, 0);
    EXPECT_EQ(banner.state().hoverTimer, 0u);
    EXPECT_EQ(guitest::TopWindow::commands, 0);
    EXPECT_EQ(banner.Pixel(230, 20), kGrey);
}

TEST(BannerClass, UnregisteredOnceNoWindowIsLeft) {
    {
        Banner banner(false);
        ASSERT_NE(banner.window, nullptr);
    }
    UnregisterLogoHeaderClass(GetModuleHandleA(nullptr));
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr), kLogoHeaderClassName, &wc));
}

} // namespace
