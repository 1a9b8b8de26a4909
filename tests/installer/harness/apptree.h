// A fixture folder with running children: an installation root "inst" with
// Java processes below lib\jdk and other programs below it, a look-alike
// sibling "inst-x" and one program in the parent folder itself. Every child
// is the test sleeper under another name; what is still running at the end
// is ended.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "wintext.h"

namespace apptree {

inline std::string sleeperExe() { return jovtest::hostPath(JOVTEST_CA_SLEEPER_EXE); }

class Child {
public:
    explicit Child(const std::string& exe) : path_(exe) {
        // Paths are UTF-8, as everywhere in the harness.
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::wstring command = jovtest::widen("\"" + exe + "\" 120000");
        if (!CreateProcessW(jovtest::widen(exe).c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                            nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
            return;
        }
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 0);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }

    DWORD pid() const { return pid_; }
    const std::string& path() const { return path_; }
    bool running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // The exit code once the process has ended (within the wait), else
    // STILL_ACTIVE.
    DWORD exitCode(DWORD waitMs = 10000) const {
        if (process_ == nullptr) return 0xFFFFFFFF;
        WaitForSingleObject(process_, waitMs);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    FILETIME creationTime() const {
        FILETIME created = {}, exited, kernel, user;
        GetProcessTimes(process_, &created, &exited, &kernel, &user);
        return created;
    }

private:
    std::string path_;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

class Tree {
public:
    // Relative paths below the fixture folder, started in this order.
    explicit Tree(const std::vector<std::string>& programs) : base_("castop") {
        for (const std::string& rel : programs) {
            std::string full = base_.path(rel);
            jovtest::makeDirs(full.substr(0, full.rfind('\\')));
            jovtest::copyFile(sleeperExe(), full);
        }
        for (const std::string& rel : programs) children_[rel] = std::make_unique<Child>(base_.path(rel));
    }

    // The installation root, with its closing backslash.
    std::string root() const { return base_.path("inst") + "\\"; }
    std::string path(const std::string& rel) const { return base_.path(rel); }
    Child& child(const std::string& rel) { return *children_.at(rel); }
    const std::map<std::string, std::unique_ptr<Child>>& children() const { return children_; }

private:
    jovtest::FixtureRoot base_;
    std::map<std::string, std::unique_ptr<Child>> children_;  // after base_: they end before the folder goes
};

// The usual tree: which of these an action ends is the point of the tests.
inline std::vector<std::string> usualPrograms() {
    return {
        "inst\\lib\\jdk\\bin\\java.exe",      // the server's Java
        "inst\\lib\\jdk\\jre\\bin\\java.exe",  // another Java of the runtime
        "inst\\bin\\jovsvr.exe",              // programs of the installation
        "inst\\lib\\helper\\java.exe",        // a java.exe outside the runtime
        "inst\\java.exe",                     // directly in the root
        "inst-x\\lib\\jdk\\bin\\java.exe",    // a look-alike sibling
        "inst-x\\bin\\jovsvr.exe",
        "java.exe",                           // the root's parent
    };
}

// A folder held open by its (UTF-8) path for the process searches, as the
// stop actions hold the installation root: listing, traversal and its
// attributes, every sharing allowed, a link to it followed.
class HeldFolder {
public:
    explicit HeldFolder(const std::string& path)
        : handle_(CreateFileW(jovtest::widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                                                FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE) ADD_FAILURE() << "cannot open " << path << ": " << GetLastError();
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace apptree
