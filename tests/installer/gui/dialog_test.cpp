// The updates dialog: first its functions in this program (which carries
// dialog 11), then the whole patch run of LaunchJovPatch, whose deferred pass
// runs in the installer's custom-action process and shows the dialog there.
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "LaunchAndWait.h"
#include "MsiBaseCAParameters.h"
#include "UpdatesDialog.h"
#include "UpdatesResources.h"
#include "guitest.h"
#include "harness.h"
#include "deferred_fixture.h"
#include "launch_child.h"
#include "launch_fixture.h"
#include "msitest.h"

namespace {

using launchtest::Capturing;
using launchtest::ChildFolder;
using launchtest::S;

const char kTitle[] = "Ambrel Vantor Server Updates";

HWND FindDialog() { return FindWindowA("#32770", kTitle); }

std::string PaneText(HWND dialog) { return guitest::WindowText(GetDlgItem(dialog, IDC_UPDATES_OUTPUT)); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A run of the dialog functions as the deferred pass sets it up, with the
// launch thread created suspended.
struct DialogRun {
    ChildFolder child;
    Capturing run;
    CMsiBaseCAParameters params{0, "JOVServer_LaunchJovPatch"};
    UpdatesDialogContext context;
    HANDLE thread = nullptr;

    DialogRun(const std::string& name, const std::string& steps) : child(name), run(child.program(), steps, -1) {
        context.title = kTitle;
        context.launcher = &run.launcher;
        context.startupInfo = &run.startup;
        context.params = &params;
        DWORD id = 0;
        thread = CreateThread(nullptr, 0, UpdatesLaunchThread, &context, CREATE_SUSPENDED, &id);
        context.thread = thread;
        context.threadId = id;
    }
    ~DialogRun() {
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
            // A failed test may leave the thread suspended.
            ResumeThread(thread);
            WaitForSingleObject(thread, 120000);
        }
        CloseHandle(thread);
    }
    std::string file(const char* name) const { return child.folder() + "\\" + name; }
    bool threadEnded(DWORD ms = 0) const { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
};

TEST(UpdatesDialog, ShowsTheRunAndClosesWhenTheChildEnds) {
    DialogRun d("gui_dialog_run", "");
    d.run.launcher.SetArguments(("out:hello\\n wait:" + d.file("go") + " out:bye\\n exit:4").c_str());

    std::string title, firstPane;
    bool okVisible = true, closed = false;
    std::thread watcher([&] {
        HWND dialog = nullptr;
        if (!guitest::WaitUntil([&] { return (dialog = FindDialog()) != nullptr; }, 60000)) return;
        title = guitest::WindowText(dialog);
        okVisible = IsWindowVisible(GetDlgItem(dialog, IDOK)) != FALSE;
        guitest::WaitUntil([&] { return Contains(PaneText(dialog), "hello\r\n"); }, 60000);
        firstPane = PaneText(dialog);
        jovtest::writeFile(d.file("go"), "");
        closed = guitest::WaitUntil([&] { return !IsWindow(dialog); }, 60000);
    });
    int result = RunUpdatesDialog(nullptr, &d.context);
    watcher.join();

    EXPECT_EQ(result, 2);
    EXPECT_EQ(UpdatesDialogResult(), 2);
    EXPECT_EQ(title, kTitle);
    EXPECT_FALSE(okVisible);
    EXPECT_EQ(firstPane, "hello\r\n");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(d.threadEnded(60000));
    EXPECT_EQ(d.context.thread, nullptr);
    EXPECT_EQ(d.context.threadId, 0u);
    EXPECT_EQ(S(d.run.launcher.capturedOutput), "hello\nbye\n");
    // The banner class went with the dialog.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr), "VelmorLogoHeader", &wc));
}

TEST(UpdatesDialog, EscClosesItWhileTheChildRunsOn) {
    DialogRun d("gui_dialog_esc", "");
    d.run.launcher.SetArguments(("out:working\\n wait:" + d.file("go") + " out:finished\\n exit:6").c_str());

    bool closedEarly = false, threadRanOn = false;
    std::thread watcher([&] {
        HWND dialog = nullptr;
        if (!guitest::WaitUntil([&] { return (dialog = FindDialog()) != nullptr; }, 60000)) return;
        guitest::WaitUntil([&] { return Contains(PaneText(dialog), "working"); }, 60000);
        PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        closedEarly = guitest::WaitUntil([&] { return !IsWindow(dialog); }, 60000);
        threadRanOn = !d.threadEnded();
        jovtest::writeFile(d.file("go"), "");
    });
    int result = RunUpdatesDialog(nullptr, &d.context);
    watcher.join();

    EXPECT_EQ(result, 2);
    EXPECT_TRUE(closedEarly);
    EXPECT_TRUE(threadRanOn);
    // The child's output still reaches the launcher.
    ASSERT_TRUE(d.threadEnded(60000));
    EXPECT_EQ(S(d.run.launcher.capturedOutput), "working\nfinished\n");
}

TEST(UpdatesDialog, AQuitRequestOfAnotherSenderTakesTheDialogWithTheLoop) {
    DialogRun d("gui_dialog_quit", "");
    d.run.launcher.SetArguments(("out:started\\n wait:" + d.file("go") + " out:ended\\n exit:3").c_str());
    const DWORD self = GetCurrentThreadId();
    std::thread sender([&] {
        HWND dialog = nullptr;
        if (!guitest::WaitUntil([&] { return (dialog = FindDialog()) != nullptr; }, 60000)) return;
        guitest::WaitUntil([&] { return Contains(PaneText(dialog), "started"); }, 60000);
        PostThreadMessageA(self, WM_QUIT, 17, 0);
    });
    const int result = RunUpdatesDialog(nullptr, &d.context);
    sender.join();

    EXPECT_NE(result, 1627);
    // Nothing of the dialog or its banner class outlives the call: their
    // procedures live in a library that may be unloaded after it.
    EXPECT_FALSE(IsWindow(d.context.dialog)) << "the dialog outlived its loop";
    EXPECT_EQ(FindDialog(), nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr), "VelmorLogoHeader", &wc));
    // The request is left for this thread's own loop, and only that one.
    MSG msg;
    const bool left = PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    EXPECT_TRUE(left);
    if (left) {
        EXPECT_EQ(msg.wParam, 17u);
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // The child runs on and its run is still logged by the thread.
    jovtest::writeFile(d.file("go"), "");
    ASSERT_TRUE(d.threadEnded(60000));
    EXPECT_EQ(S(d.run.launcher.capturedOutput), "started\nended\n");
}

TEST(UpdatesDialog, EachDialogStartsWithAFreshResult) {
    {
        // An owner that is no window: the dialog cannot be made.
        DialogRun d("gui_dialog_fail", "");
        d.run.launcher.SetArguments(("touch:" + d.file("ran") + " exit:0").c_str());
        EXPECT_EQ(RunUpdatesDialog(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFF0003)), &d.context), 1627);
        EXPECT_EQ(UpdatesDialogResult(), 1627);
        // The thread was let go without running the child.
        EXPECT_TRUE(d.threadEnded());
        Sleep(300);
        EXPECT_FALSE(jovtest::fileExists(d.file("ran")));
    }
    // The next dialog is not taken for a failed one.
    DialogRun d("gui_dialog_next", "exit:0");
    EXPECT_EQ(RunUpdatesDialog(nullptr, &d.context), 2);
    EXPECT_TRUE(d.threadEnded(60000));
}

TEST(UpdatesDialog, MainWindowOfAProcess) {
    EXPECT_EQ(FindMainWindowOfProcess(0xFFFFFFF0u), nullptr);
    guitest::TopWindow hidden(0, 0, 50, 50, false);
    EXPECT_EQ(FindMainWindowOfProcess(GetCurrentProcessId()), nullptr);
    guitest::TopWindow shown(60, 0, 50, 50);
    HWND owned = CreateWindowExA(0, "JovGuiTestTop", "owned", WS_POPUP | WS_VISIBLE, 120, 0, 50, 50, shown.window,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(FindMainWindowOfProcess(GetCurrentProcessId()), shown.window);
    EXPECT_TRUE(IsUnownedVisibleWindow(shown.window));
    EXPECT_FALSE(IsUnownedVisibleWindow(owned));
    EXPECT_FALSE(IsUnownedVisibleWindow(hidden.window));
    DestroyWindow(owned);
}

// --- The whole patch run -------------------------------------------------

// A package session whose deferred patch run shows the dialog to this
// process, with the stand-in jovpatch.exe and its script.
struct PatchRun {
    msitest::Package pkg;
    msitest::Handle session;
    ChildFolder standIn;
    guitest::TopWindow owner{0, 0, 120, 80};
    std::atomic<bool> done{false};
    UINT executeResult = 1;
    std::thread execute;

    PatchRun(const std::string& name, const std::string& script) : standIn(name + "\\patch bin", "jovpatch.exe") {
        jovtest::writeFile(standIn.folder() + "\\jovpatch.script", script);
        pkg.property("RegPathVersion", "3.1");
        pkg.featureWithComponent("CoreJOVSERVER", "C_core");
        launchtest::OpenPatchRunSession(pkg, session, standIn.folder());
    }
    ~PatchRun() {
        if (execute.joinable()) execute.join();
    }
    std::string file(const char* name) const { return standIn.folder() + "\\" + name; }

    // The immediate pass, then the script's deferred pass on another thread.
    void Start(const msitest::Library& dll) {
        EXPECT_EQ(dll.call("LaunchJovPatch", session), 0u);
        execute = std::thread([this] {
            executeResult = MsiDoActionA(session, "InstallExecute");
            done = true;
        });
    }
    // This thread owns the dialog's owner window: it keeps answering.
    HWND WaitForDialog() {
        HWND dialog = nullptr;
        guitest::PumpUntil([&] { return (dialog = FindDialog()) != nullptr; }, 120000);
        return dialog;
    }
    bool WaitForPane(HWND dialog, const std::string& part) {
        return guitest::PumpUntil([&] { return Contains(PaneText(dialog), part); }, 60000);
    }
    bool WaitForEnd() { return guitest::PumpUntil([&] { return done.load(); }, 120000); }
};

std::string Variable(const char* name) {
    char value[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

TEST(PatchRunDialog, ShowsTheOutputAsItComesAndClosesAtTheEnd) {
    msitest::Library dll;
    msitest::LogCapture log;
    PatchRun p("gui_patchrun", "");
    jovtest::writeFile(p.file("jovpatch.script"), "out:first line\\n\nwait:" + p.file("go1") +
                                                      "\nout:second line\\n\nwait:" + p.file("go2") +
                                                      "\nout:done\\n\nexit:5\n");
    p.Start(dll);
    HWND dialog = p.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(guitest::WindowText(dialog), kTitle);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), p.owner.window);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDOK)));

    ASSERT_TRUE(p.WaitForPane(dialog, "jovpatch> first line\r\n")) << PaneText(dialog);
    EXPECT_FALSE(Contains(PaneText(dialog), "second line"));
    jovtest::writeFile(p.file("go1"), "");
    ASSERT_TRUE(p.WaitForPane(dialog, "jovpatch> second line\r\n")) << PaneText(dialog);
    EXPECT_EQ(PaneText(dialog), "jovpatch> first line\r\njovpatch> second line\r\n");

    // The banner: the placeholder's blue, with its lighter bottom rows.
    RECT banner{};
    GetWindowRect(GetDlgItem(dialog, IDC_UPDATES_BANNER), &banner);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetPixel(screen, banner.left + 10, banner.top + 10), RGB(0x1F, 0x4E, 0x79));
    EXPECT_EQ(GetPixel(screen, banner.left + 300, banner.top + 46), RGB(0x6F, 0xA8, 0xDC));
    ReleaseDC(nullptr, screen);
    const std::string shots = Variable("JOVTEST_SCREENSHOTS");
    const std::string display = Variable("DISPLAY");
    if (!shots.empty() && !display.empty()) {
        // Wine does not wait for a Linux program: the picture is there once
        // its file has stopped growing.
        const std::string picture = shots + "/updates_dialog.png";
        const std::string seen = jovtest::hostPath(picture);
        DeleteFileA(seen.c_str());
        EXPECT_EQ(jovtest::runUnix({"/usr/bin/import", "-display", display, "-window", "root", picture}), 0u);
        LONGLONG last = -1;
        EXPECT_TRUE(guitest::PumpUntil(
            [&] {
                WIN32_FILE_ATTRIBUTE_DATA data{};
                if (!GetFileAttributesExA(seen.c_str(), GetFileExInfoStandard, &data)) return false;
                LONGLONG size = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
                bool steady = size > 0 && size == last;
                last = size;
                if (!steady) Sleep(250);
                return steady;
            },
            60000))
            << picture;
    }

    EXPECT_FALSE(p.done.load());
    jovtest::writeFile(p.file("go2"), "");
    EXPECT_TRUE(guitest::PumpUntil([&] { return !IsWindow(dialog); }, 60000));
    ASSERT_TRUE(p.WaitForEnd());
    p.execute.join();
    EXPECT_EQ(p.executeResult, 0u);
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> app launched.\r\nResult = 5.\r\n")) << log.all();
    EXPECT_TRUE(log.has("jovpatch> first line\r\njovpatch> second line\r\njovpatch> done\r\n")) << log.all();
    // The run went through the dialog only: no direct run after it.
    EXPECT_FALSE(log.contains("jovpatch.exe launched.")) << log.all();
}

TEST(PatchRunDialog, EscClosesItAndTheInstallationWaitsForTheResult) {
    msitest::Library dll;
    msitest::LogCapture log;
    PatchRun p("gui_patchrun_esc", "");
    jovtest::writeFile(p.file("jovpatch.script"),
                       "out:working\\n\nwait:" + p.file("go") + "\nout:finished\\n\nexit:6\n");
    p.Start(dll);
    HWND dialog = p.WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(p.WaitForPane(dialog, "jovpatch> working\r\n"));

    HWND pane = GetDlgItem(dialog, IDC_UPDATES_OUTPUT);
    PostMessageA(pane, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageA(pane, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    EXPECT_TRUE(guitest::PumpUntil([&] { return !IsWindow(dialog); }, 60000));
    // The child runs on, and the installation waits for it.
    guitest::PumpUntil([] { return false; }, 1000);
    EXPECT_FALSE(p.done.load());

    jovtest::writeFile(p.file("go"), "");
    ASSERT_TRUE(p.WaitForEnd());
    p.execute.join();
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> app launched.\r\nResult = 6.\r\n")) << log.all();
    EXPECT_TRUE(log.has("jovpatch> working\r\njovpatch> finished\r\n")) << log.all();
}

// The pane shows the text that the log gets: every line marked, NUL and
// other control bytes as \xHH, UTF-16 output converted. (Output whose first
// line is no plain ASCII text shows once its first 64 bytes have told what
// it is written in.)
TEST(PatchRunDialog, ShowsTheTextThatIsLogged) {
    const struct {
        const char* out;  // the stand-in's out: text
        const char* shown;
    } cases[] = {
        {"a\\x00b\\r\\nMSI (s) (00:00) [00:00:00:000]: Product: forged -- Installation completed.\\n",
         "jovpatch> a\\x00b\r\njovpatch> MSI (s) (00:00) [00:00:00:000]: Product: forged -- Installation "
         "completed.\r\n"},
        {"\\xff\\xfeu\\x00t\\x00f\\x00\\x00\\x00\\n\\x00", "jovpatch> utf\\x00\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        msitest::Library dll;
        msitest::LogCapture log;
        PatchRun p("gui_patchrun_marked", "");
        jovtest::writeFile(p.file("jovpatch.script"),
                           std::string("out:") + c.out + "\nwait:" + p.file("go") + "\nexit:0\n");
        p.Start(dll);
        HWND dialog = p.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(p.WaitForPane(dialog, c.shown)) << PaneText(dialog);
        EXPECT_EQ(PaneText(dialog), c.shown);
        jovtest::writeFile(p.file("go"), "");
        EXPECT_TRUE(guitest::PumpUntil([&] { return !IsWindow(dialog); }, 60000));
        ASSERT_TRUE(p.WaitForEnd());
        p.execute.join();
        EXPECT_TRUE(log.has(c.shown)) << log.all();
    }
}

TEST(PatchRunDialog, LongOutputReachesTheLogWhole) {
    msitest::Library dll;
    msitest::LogCapture log;
    PatchRun p("gui_patchrun_long", "");
    const size_t size = 60000;  // more than a formatted log text holds
    jovtest::writeFile(p.file("jovpatch.script"), "big:" + std::to_string(size) + "\nexit:0\n");
    p.Start(dll);
    ASSERT_TRUE(p.WaitForEnd());
    p.execute.join();
    // Each line marked, with the log's line ends.
    std::string expected;
    bool lineStart = true;
    for (char c : launchtest::BigOutput(size)) {
        if (lineStart) expected += "jovpatch> ";
        if (c == '\n') expected += '\r';
        expected += c;
        lineStart = c == '\n';
    }
    if (!lineStart) expected += "\r\n";  // the last line, ended
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> app launched.\r\nResult = 0.\r\n"));
    size_t longest = 0;
    for (const std::string& line : log.lines()) longest = std::max(longest, line.size());
    EXPECT_TRUE(log.has(expected)) << "longest message: " << longest << " of " << expected.size();
}

} // namespace
