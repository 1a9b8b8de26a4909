// The installation's start lock: run\jovsvr.lock, held open without sharing
// by the one start, restart or stop of an installation that is under way,
// from its PID-file check until its start watch (or its stop) has ended.
// Any other such command waits for it. Every spelling of the root reaches
// the same file, and the system closes the handle of a holder that dies.
#include "handle.h"
#include "jovsvr.h"
#include "layout.h"
#include "longpath.h"
#include "ownfile.h"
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

// One try: the lock's handle, or an error with ERROR_SHARING_VIOLATION while
// another command holds it. The lock is opened as itself below the root: a
// link or a second name of another file that stands there is removed (its
// target never touched) and the lock made anew.
Error tryOpen(UniqueHandle& lock) {
    jov::own::File f = jov::own::open(settings().JOV_ROOT_DIR, path::join({jov::layout::kRunFolder, kStartLockName}),
                                      jov::own::Use::Lock, GENERIC_READ | DELETE, 0);
    if (!f) return f.err;
    lock = std::move(f.handle);
    return {};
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
        Error e;
        {
            UniqueHandle run;
            if (Error err = openRunFolder(s.JOV_RUN_DIR, run))
                return failErr(kExitStartLock, "ERROR: cannot take the lock " + lockPath + ": " + err.message() + "\n");
            e = tryOpen(handle_);
        }
        if (!e) return std::nullopt;
        if (e.code() != ERROR_SHARING_VIOLATION)
            return failErr(kExitStartLock, "ERROR: cannot take the lock " + lockPath + ": " +
                                               (e.code() && e.code() != jov::own::kLinkRefused ? jov::systemErrorText(e.code()) : e.message()) + "\n");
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
