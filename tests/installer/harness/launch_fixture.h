// Fixtures of the launcher tests: a copy of the child program in a folder of
// its own, and a launcher set up with capture pipes as the custom actions
// set it up.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "LaunchAndWait.h"
#include "harness.h"

namespace launchtest {

// The text as a standard string, which the test framework prints readably.
inline std::string S(const std::string& text) { return text; }

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder under C:\jovtest with a copy of the child program, removed at the end.
class ChildFolder {
public:
    explicit ChildFolder(const std::string& name, const std::string& exe = "child.exe")
        : folder_("C:\\jovtest\\" + name) {
        jovtest::removeTree(folder_);
        jovtest::makeDirs(folder_);
        program_ = folder_ + "\\" + exe;
        jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), program_);
    }
    ~ChildFolder() { jovtest::removeTree(folder_); }
    ChildFolder(const ChildFolder&) = delete;
    ChildFolder& operator=(const ChildFolder&) = delete;
    const std::string& folder() const { return folder_; }
    const std::string& program() const { return program_; }

private:
    std::string folder_;
    std::string program_;
};

// A launcher with capture pipes, set up the way the custom actions do it.
struct Capturing {
    LaunchAndWait launcher;
    STARTUPINFOA startup{};

    Capturing(const std::string& program, const std::string& arguments, int seconds) {
        launcher.SetApplication(program.c_str());
        launcher.SetArguments(arguments.c_str());
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        EXPECT_EQ(launcher.CreateRedirectPipes(&startup), 0u);
        launcher.timeoutSeconds = seconds;
    }
    int run() { return launcher.Run(&startup); }
};

} // namespace launchtest
