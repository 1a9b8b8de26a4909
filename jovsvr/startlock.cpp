// The installation's start lock: run\jovsvr.lock, held open without sharing
// by the one start, restart or stop of an installation that is under way,
// from its PID-file check until its start watch (or its stop) has ended.
// Any other such command waits for it. Every spelling of the root reaches
// the same file, and the system closes the handle of a holder that dies.
#include "handle.h"
#include "jovsvr.h"
#include "longpath.h"
#include "path.h"
#include "text.h"

#include <windows.h>

namespace jovsvr {

namespace {

namespace out = jov::out;
namespace path = jov::path;
using jov::Error;
using jov::UniqueHandle;

constexpr ULONGLONG kPollMs = 200;

// The run folder itself, never a link's target: held without delete
// sharing while the lock is opened in it, so that it cannot be swapped for
// a link meanwhile.
Error openRunFolder(const std::string& runDir, UniqueHandle& out) {
    out.reset(CreateFileW(jov::widen(jov::fs::longPath(runDir)).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out) return Error::lastError("open", runDir);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(out.get(), &info)) return Error::lastError("stat", runDir);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Error("open " + runDir + ": not a folder of this installation (a link)");
    return {};
}

// One try: the lock's handle, or ERROR_SHARING_VIOLATION while another
// command holds it. A link or a second name of another file that stands
// there is removed (its target never touched) and the lock made anew.
DWORD tryOpen(const std::string& lockPath, UniqueHandle& lock) {
    const std::wstring w = jov::widen(jov::fs::longPath(lockPath));
    for (int attempt = 0; attempt < 2; ++attempt) {
        lock.reset(CreateFileW(w.c_str(), GENERIC_READ | DELETE, 0, nullptr, attempt == 0 ? OPEN_ALWAYS : CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!lock) return GetLastError();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(lock.get(), &info)) return GetLastError();
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && info.nNumberOfLinks <= 1) return ERROR_SUCCESS;
        FILE_DISPOSITION_INFO gone{TRUE};
        if (!SetFileInformationByHandle(lock.get(), FileDispositionInfo, &gone, sizeof gone)) return GetLastError();
        lock.reset();
    }
    return ERROR_ALREADY_EXISTS;
}

std::string minutes() { return std::to_string(kStartLockWaitMs / 60000) + " minutes"; }

} // namespace

std::string startLockWaitNotice() {
    return "Another start, restart or stop of " + std::string(kProductName) +
           " in this installation is under way; waiting for it to end (at most " + minutes() + ")...";
}

std::optional<Outcome> StartLock::take() {
    const Settings& s = settings();
    const std::string lockPath = path::join({s.JOV_RUN_DIR, kStartLockName});
    const ULONGLONG deadline = GetTickCount64() + kStartLockWaitMs;
    bool told = false;
    for (;;) {
        DWORD e = ERROR_SUCCESS;
        {
            UniqueHandle run;
            if (Error err = openRunFolder(s.JOV_RUN_DIR, run))
                return failErr(kExitStartLock, "ERROR: cannot take the lock " + lockPath + ": " + err.message() + "\n");
            e = tryOpen(lockPath, handle_);
        }
        if (e == ERROR_SUCCESS) return std::nullopt;
        if (e != ERROR_SHARING_VIOLATION)
            return failErr(kExitStartLock,
                           "ERROR: cannot take the lock " + lockPath + ": " + jov::systemErrorText(e) + "\n");
        if (GetTickCount64() >= deadline)
            return failErr(kExitStartLock, "ERROR: another jovsvr command still holds " + lockPath +
                                               " after " + minutes() + "; try again when it has ended.\n");
        if (!told) {
            told = true;
            out::lineErr(startLockWaitNotice());
        }
        Sleep(static_cast<DWORD>(kPollMs));
    }
}

} // namespace jovsvr
