// The installation's start lock, run\jovsvr.lock, as the controller's
// start, restart and stop and the patch applier's run take it.
//
// No one who cannot write the installation may hold, make or block it: the
// lock is made with a protected access list of its own (the system, the
// administrators, the installation's administrative account), so the read
// access that every user has to the installation does not reach it; the
// holder shares reading, so a reader that shares writing (as most do) keeps
// no holder out. A lock whose list lets others in, and whatever else stands
// at its name (a folder, a link, a second name of another file), is removed
// as itself, never what it leads to, and the lock made anew; what cannot be
// removed so is a failure that names it.
#pragma once
#include "handle.h"
#include "rules.h"

#include <functional>
#include <memory>
#include <string>

namespace jovsvr {

inline constexpr const char* kStartLockName = "jovsvr.lock";
// How long a command waits for another one's start or stop: longer than a
// whole start watch (600 seconds) with its probes.
inline constexpr unsigned long long kStartLockWaitMs = 15ULL * 60 * 1000;
// How often a waiting command tries again.
inline constexpr unsigned long kLockPollMs = 200;

// How one try at the lock came out.
struct LockTry {
    enum Kind { Held, Busy, Failed } kind = Failed;
    std::string why;  // Failed: names what stands in the way
    // Held: the lock's list names one account beside the system and the
    // administrators that could not be judged, the administrative account
    // being unknown; it was kept.
    bool keptUnjudged = false;
};

// The lock of one installation; the accounts it is made for are settled
// once, at construction.
class InstallationLock {
public:
    explicit InstallationLock(const std::string& root);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;
    // One try: Held (the lock in `lock`), Busy while another holds it;
    // Failed at once when the lock's access list cannot be made.
    LockTry tryTake(jov::UniqueHandle& lock) const;
    // Tries until the lock is held, a try fails, or kStartLockWaitMs have
    // passed (then Busy); `waiting` is called once, when the first try finds
    // it busy. A lock whose list cannot be made fails at once.
    LockTry take(jov::UniqueHandle& lock, const std::function<void()>& waiting) const;
    const std::string& path() const { return path_; }
    // The line to show once a try has held the lock, "" for none: when the
    // administrative account cannot be read, the lock's list is judged
    // without it, and that is said.
    std::string adminNotice(const LockTry& held) const;

private:
    struct Owners;
    std::unique_ptr<Owners> owners_;
    std::string root_, path_, setupError_;
};

// The lock's protected access list for another file that only those who
// may write the installation may read (the support bundle's archive), or,
// with ListFor::FolderAndContents, for a folder whose every file and
// subfolder inherits it (the bundle folder): given when the entry is made,
// as the lock's is. The accounts are settled once, at construction;
// descriptor() is null when the list cannot be made.
class AdminOnlyList {
public:
    explicit AdminOnlyList(const std::string& root, ListFor use = ListFor::Entry);
    ~AdminOnlyList();
    AdminOnlyList(const AdminOnlyList&) = delete;
    AdminOnlyList& operator=(const AdminOnlyList&) = delete;
    void* descriptor() const;  // a PSECURITY_DESCRIPTOR

private:
    struct Owners;
    std::unique_ptr<Owners> owners_;
};

} // namespace jovsvr
