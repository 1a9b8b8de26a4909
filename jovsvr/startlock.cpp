// The installation's start lock: run\jovsvr.lock, held open for writing by
// the one start, restart or stop of an installation that is under way, from
// its PID-file check until its start watch (or its stop) has ended. Any
// other such command waits for it. Every spelling of the root reaches the
// same file, and the system closes the handle of a holder that dies.
//
// No one who cannot write the installation may hold, make or block it: the
// lock is made with a protected access list of its own (the system, the
// administrators, the installation's administrative account), so the read
// access that every user has to the installation does not reach it; the
// holder shares reading, so a reader that shares writing (as most do) keeps
// no holder out. A lock whose list lets others in, and whatever else stands
// at its name (a folder, a link, a second name of another file), is removed
// as itself, never what it leads to, and the lock made anew; what cannot be
// removed so is a failure that names it. One whose list lets others in and
// that another process holds open (a reader, or a holder it let in) is given
// its own list instead, before any wait on it.
// When the administrative account cannot be read, a lock whose list names
// one more account beside the system and the administrators is kept, and a
// line says that its list was judged without that account.
#include "installlock.h"
#include "jovsvr.h"
#include "path.h"
#include "text.h"

#include <windows.h>

namespace jovsvr {

namespace {

namespace out = jov::out;
namespace path = jov::path;

std::string minutes() { return std::to_string(kStartLockWaitMs / 60000) + " minutes"; }

} // namespace

std::string startLockWaitNotice() {
    return "Another start, restart or stop of " + std::string(kProductName) +
           " in this installation is under way; waiting for it to end (at most " + minutes() + ")...";
}

std::optional<Outcome> StartLock::take() {
    const Settings& s = settings();
    const std::string lockPath = path::join({s.JOV_RUN_DIR, kStartLockName});
    const InstallationLock lock(s.JOV_ROOT_DIR);
    const LockTry t = lock.take(handle_, [] { out::lineErr(startLockWaitNotice()); });
    if (t.kind == LockTry::Held) {
        const std::string notice = lock.adminNotice(t);
        if (!notice.empty()) out::lineErr(notice);
        return std::nullopt;
    }
    if (t.kind == LockTry::Failed)
        return failErr(kExitStartLock, "ERROR: cannot take the lock " + lockPath + ": " + t.why + "\n");
    return failErr(kExitStartLock, "ERROR: another jovsvr command still holds " + lockPath + " after " + minutes() +
                                       "; try again when it has ended.\n");
}

bool StartLock::tryOnce() {
    const InstallationLock lock(settings().JOV_ROOT_DIR);
    return lock.tryTake(handle_).kind == LockTry::Held;
}

} // namespace jovsvr
