// The launcher's output pane: an edit control that receives the child's
// output as it comes, with the line ends an edit control shows, the user's
// selection kept, and no text limit; from the same thread and from another
// one (as the updates dialog's launch thread does it).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>
#include <thread>

#include "guitest.h"
#include "launch_child.h"
#include "launch_fixture.h"

namespace {

using launchtest::Capturing;
using launchtest::ChildFolder;
using launchtest::S;

HWND MakePane() {
    return CreateWindowExA(0, "EDIT", "",
                           WS_POPUP | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
                           10, 10, 500, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

std::string Shown(const std::string& chunk) {
    std::string text;
    for (char c : chunk) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

// The pane's selection, as start and end.
std::pair<DWORD, DWORD> Selection(HWND pane) {
    DWORD start = 0, end = 0;
    SendMessageA(pane, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

TEST(OutputPane, ShowsTheOutputWithItsLineEndsAndKeepsTheSelection) {
    ChildFolder child("gui_pane");
    HWND pane = MakePane();
    ASSERT_NE(pane, nullptr) << GetLastError();
    SetWindowTextA(pane, "xyz");
    SendMessageA(pane, EM_SETSEL, 1, 2);

    // a CR LF b LF, then later c, a lone CR, d and LF.
    Capturing run(child.program(), "out:a\\r\\nb\\n sleep:400 out:c\\rd\\n exit:0", -1);
    run.launcher.AttachOutputWindow(pane);
    EXPECT_EQ(run.launcher.outputWindow, pane);
    EXPECT_EQ(run.launcher.outputLockReady, 1);
    EXPECT_EQ(run.run(), 0);

    EXPECT_EQ(S(run.launcher.capturedOutput), "a\r\nb\nc\rd\n");
    EXPECT_EQ(guitest::WindowText(pane), "xyza\r\nb\r\ncd\r\n");
    EXPECT_EQ(Selection(pane), std::make_pair(DWORD{1}, DWORD{2}));
    DestroyWindow(pane);
}

TEST(OutputPane, LongOutputFromTheLaunchThreadShowsWhole) {
    ChildFolder child("gui_pane_long");
    HWND pane = MakePane();
    ASSERT_NE(pane, nullptr);
    const size_t size = 100000;  // beyond the edit control's first limit of 30000
    Capturing run(child.program(), "out:first\\n sleep:300 big:" + std::to_string(size) + " exit:0", -1);
    SetWindowTextA(pane, "abc");
    SendMessageA(pane, EM_SETSEL, 1, 2);
    run.launcher.AttachOutputWindow(pane);

    std::atomic<bool> done{false};
    int result = -1;
    std::thread launch([&] {
        result = run.run();
        done = true;
    });
    // The pane shows the first line while the child still runs.
    bool early = guitest::PumpUntil([&] { return guitest::WindowText(pane).find("abcfirst\r\n") == 0; }, 60000);
    EXPECT_TRUE(early);
    EXPECT_TRUE(guitest::PumpUntil([&] { return done.load(); }, 120000));
    launch.join();
    // Messages that timed out are still delivered: take them before reading.
    guitest::PumpUntil([] { return false; }, 300);

    EXPECT_EQ(result, 0);
    const std::string expected = Shown("abcfirst\n" + launchtest::BigOutput(size));
    const std::string shown = guitest::WindowText(pane);
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
    EXPECT_EQ(run.launcher.capturedOutput.size(), size + 6);
    EXPECT_EQ(Selection(pane), std::make_pair(DWORD{1}, DWORD{2}));
    DestroyWindow(pane);
}

TEST(OutputPane, GoneWindowLeavesTheCaptureWhole) {
    ChildFolder child("gui_pane_gone");
    HWND pane = MakePane();
    ASSERT_NE(pane, nullptr);
    Capturing run(child.program(), "out:one\\n sleep:300 out:two\\n exit:0", -1);
    run.launcher.AttachOutputWindow(pane);
    DestroyWindow(pane);
    EXPECT_EQ(run.run(), 0);
    EXPECT_EQ(S(run.launcher.capturedOutput), "one\ntwo\n");
}

} // namespace
