#include "installlock.h"

#include "handle.h"
#include "layout.h"
#include "longpath.h"
#include "ownfile.h"
#include "path.h"
#include "rules.h"
#include "text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <vector>

namespace jovsvr {

namespace {

namespace path = jov::path;
using jov::Error;
using jov::UniqueHandle;


// Writing is what two holders cannot share; reading is shared.
constexpr ACCESS_MASK kHoldAccess = FILE_WRITE_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kHoldShare = FILE_SHARE_READ;
// What removes an entry as itself; it shares everything, so that it finds a
// holder only through the holder's own refusal to share deletion.
constexpr ACCESS_MASK kRemoveAccess =
    DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS kCollision = static_cast<NTSTATUS>(0xC0000035L);

// Not found, by whichever status the system says it (Wine answers a link
// that leads nowhere with one of its own).
bool notFound(NTSTATUS st) {
    if (NT_SUCCESS(st)) return false;
    const DWORD e = RtlNtStatusToDosError(st);
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

using Try = LockTry;
Try held() { return {Try::Held, {}}; }
Try busy() { return {Try::Busy, {}}; }
Try failed(std::string why) { return {Try::Failed, std::move(why)}; }

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
    std::string s = jov::narrow(text);
    LocalFree(text);
    return s;
}

// A SID text in the system's own form, or "" when it names no SID.
std::string canonicalSid(const std::string& text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(jov::widen(text).c_str(), &sid)) return {};
    std::string s = sidText(sid);
    LocalFree(sid);
    return s;
}

// The installation's administrative account, from lib\.admin-user: the SID
// on its second line, or, without one, the SID of the account named on its
// first. `sid` is "" when neither can be had, and `why` then says why.
struct AdminAccount {
    std::string sid;
    std::string why;
    bool fileMissing = false;  // no admin-user file at all
};
AdminAccount adminAccountSid(const std::string& root) {
    AdminAccount a;
    jov::own::File f = jov::own::open(root, "lib\\.admin-user", jov::own::Use::Read, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!f) {
        a.fileMissing = f.outcome == jov::own::Outcome::Missing;
        a.why = a.fileMissing ? f.path + " does not exist" : f.err.message();
        return a;
    }
    std::string text;
    bool whole = true;
    if (Error e = jov::own::readAll(f.handle.get(), f.path, 64 * 1024, text, whole)) {
        a.why = e.message();
        return a;
    }
    const AdminUser user = adminUserFromText(text);
    if (!user.sid.empty()) {
        a.sid = canonicalSid(user.sid);
        if (a.sid.empty()) a.why = f.path + " names no SID that the system knows (" + user.sid + ")";
        return a;
    }
    if (user.account.empty()) {
        a.why = f.path + " names no account";
        return a;
    }
    const std::wstring name = jov::widen(jov::fromCodePage(user.account, CP_ACP));
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    std::vector<unsigned char> sid(sidSize ? sidSize : 1);
    std::wstring domain(domainSize + 1, L'\0');
    if (sidSize == 0 || !LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
        a.why = "the account " + user.account + " of " + f.path + " cannot be looked up (" +
                jov::systemErrorText(GetLastError()) + ")";
        return a;
    }
    a.sid = sidText(sid.data());
    return a;
}

// This process's account, and whether the list must name it: an account
// that is neither the system, nor the administrative account, nor one of
// the administrators could not open a lock that it made without it.
struct Self {
    std::string sid;
    bool needsEntry = false;
};
Self selfAccount(const std::string& adminSid) {
    Self self;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return self;
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return self;
    self.sid = sidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
    if (self.sid.empty() || jov::equalsNoCase(self.sid, kSystemSid) || jov::equalsNoCase(self.sid, adminSid))
        return self;
    BOOL member = FALSE;
    PSID admins = nullptr;
    if (ConvertStringSidToSidW(jov::widen(kAdministratorsSid).c_str(), &admins)) {
        if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
        LocalFree(admins);
    }
    self.needsEntry = !member;
    return self;
}

// The accounts that the lock is for, and its security descriptor. When the
// administrative account cannot be read, the list is not judged by it: a
// lock that names one more account (as the lock that the service made
// names its own) is kept.
struct LockOwners {
    std::vector<std::string> sids;  // SYSTEM, the administrators, the administrative account, this account
    PSECURITY_DESCRIPTOR sd = nullptr;
    bool adminUnknown = false;
    bool adminFileMissing = false;
    std::string adminWhy;
    LockOwners(const LockOwners&) = delete;
    LockOwners& operator=(const LockOwners&) = delete;
    explicit LockOwners(const std::string& root, ListFor use = ListFor::Entry) {
        const AdminAccount admin = adminAccountSid(root);
        adminUnknown = admin.sid.empty();
        adminFileMissing = admin.fileMissing;
        adminWhy = admin.why;
        const Self self = selfAccount(admin.sid);
        sids = {kSystemSid, kAdministratorsSid};
        std::vector<std::string> accounts;
        if (!admin.sid.empty()) accounts.push_back(admin.sid);
        if (self.needsEntry) accounts.push_back(self.sid);
        for (const std::string& a : accounts) sids.push_back(a);
        // This account may hold what it made, though the list need not say so.
        if (!self.sid.empty()) sids.push_back(self.sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(jov::widen(startLockSddl(accounts, use)).c_str(),
                                                                  SDDL_REVISION_1, &sd, nullptr))
            sd = nullptr;
    }
    ~LockOwners() {
        if (sd) LocalFree(sd);
    }
};

// Whether the open entry's access list lets in anyone but the owners; a
// list that cannot be read counts as letting others in. `keptUnjudged`:
// kept only because the administrative account could not be read.
bool letsOthersIn(HANDLE h, const LockOwners& owners, bool* keptUnjudged = nullptr) {
    if (keptUnjudged) *keptUnjudged = false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
        ERROR_SUCCESS)
        return true;
    std::vector<AceFacts> entries;
    if (dacl) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* raw = nullptr;
            if (!GetAce(dacl, i, &raw)) {
                entries.push_back({true, "", 1});
                continue;
            }
            const auto* header = static_cast<ACE_HEADER*>(raw);
            AceFacts e;
            switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
                e = {true, sidText(const_cast<DWORD*>(&ace->SidStart)), ace->Mask};
                break;
            }
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_OBJECT_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: e = {false, "", 0}; break;
            default: e = {true, "", 1}; break;  // an allowing kind whose SID is not read here
            }
            entries.push_back(std::move(e));
        }
    }
    const bool others = listLetsOthersIn(dacl != nullptr, entries, owners.sids, owners.adminUnknown, keptUnjudged);
    LocalFree(sd);
    return others;
}

bool readOnly(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
}

bool isFolder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Gives the open lock the owners' list in place of its own: for a lock
// whose list lets others in that cannot be removed while a reader holds it.
bool setOwnersList(HANDLE h, const LockOwners& owners) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(owners.sd, &present, &dacl, &defaulted) || !present || !dacl) return false;
    return SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

// Gives the open lock (with WRITE_DAC) the owners' list; `stuck` begins the
// failure's text. Held when the list is the owners' now.
Try giveOwnersList(HANDLE h, const LockOwners& owners, const std::string& stuck) {
    if (!setOwnersList(h, owners))
        return failed(stuck + "its list cannot be set (" + jov::systemErrorText(GetLastError()) +
                      "); try again when it is free");
    if (letsOthersIn(h, owners))
        return failed(stuck + "the system kept its list when it was given its own; try again when it is free");
    return held();
}

// A lock that another process holds so that it cannot be opened for
// holding: when its list lets others in (the holder may be a reader it let
// in), the list is repaired before any wait on it. Busy when the holder is
// then to be waited for.
Try repairBeforeWaiting(HANDLE run, const std::wstring& runPlace, const std::wstring& leaf, const std::string& lockPath,
                        const LockOwners& owners) {
    HANDLE raw = nullptr;
    // Neither reading nor writing the data: no holder's sharing keeps it out.
    const NTSTATUS st = jov::createRelative(run, leaf, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                            jov::kShareAll, FILE_OPEN,
                                            FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE, raw);
    if (!NT_SUCCESS(st)) return busy();
    UniqueHandle h(raw);
    if (jov::reachedEntry(h.get(), runPlace, leaf) != jov::Reached::Itself || !letsOthersIn(h.get(), owners))
        return busy();
    const Try t = giveOwnersList(h.get(), owners, lockPath + " lets others in and is held open by another process; ");
    return t.kind == Try::Held ? busy() : t;
}

// Clears what stands at the lock's name when it is not the lock: anything
// but a plain file of one name, not read-only, whose list lets no others in.
// `removed` tells whether something went, `nothing` that nothing opens
// there; Busy while a holder has it open.
Try clearAway(HANDLE run, const std::wstring& runPlace, const std::wstring& leaf, const std::string& lockPath,
              const LockOwners& owners, bool& removed, bool& nothing) {
    removed = nothing = false;
    HANDLE raw = nullptr;
    const NTSTATUS st =
        jov::createRelative(run, leaf, kRemoveAccess, jov::kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
    if (st == kSharingViolation || st == kDeletePending) return busy();
    if (notFound(st)) {
        nothing = true;
        return held();
    }
    if (!NT_SUCCESS(st)) return failed(jov::systemErrorText(RtlNtStatusToDosError(st)));
    UniqueHandle h(raw);
    const jov::Reached r = jov::reachedEntry(h.get(), runPlace, leaf);
    if (r == jov::Reached::ThroughLink)
        // Opened only as what it leads to (as Wine opens a Unix link): it
        // cannot be removed as itself, and its target is never touched.
        return failed(jov::own::linkText(lockPath, jov::reachedText(r)) +
                      " and cannot be removed as a link; remove it and try again");
    const bool folder = isFolder(h.get());
    if (r == jov::Reached::Itself && !folder && !readOnly(h.get()) && !letsOthersIn(h.get(), owners))
        return held();  // the lock itself: nothing to clear
    if (!jov::removeOpened(h.get())) {
        const DWORD e = GetLastError();
        const std::string what = r != jov::Reached::Itself ? jov::reachedText(r) : folder ? "a folder" : "a file";
        return failed(lockPath + " is " + what + " that cannot be removed (" + jov::systemErrorText(e) +
                      "); remove it and try again");
    }
    removed = true;
    return held();
}

// One try: the run folder opened as itself below the root, then the lock in
// it, made when missing.
Try tryLock(const std::string& root, const std::string& lockPath, const LockOwners& owners, UniqueHandle& lock) {
    // The run folder, walked to as itself: a relative open through it needs
    // no access that a reader could keep out, and reaches the folder held
    // whatever becomes of its name.
    jov::own::Dir runDir;
    Error why;
    const jov::own::Outcome o = jov::own::openDir(root, jov::layout::kRunFolder, runDir, why);
    if (o == jov::own::Outcome::Link || o == jov::own::Outcome::NotAFile)
        return failed("open " + path::join({root, jov::layout::kRunFolder}) + ": not a folder of this installation (" +
                      why.message() + ")");
    if (o != jov::own::Outcome::Opened) return failed(why.message());
    const HANDLE runHandle = runDir.get();
    HANDLE raw = nullptr;
    NTSTATUS st = 0;
    const std::wstring& runPlace = runDir.place;
    const std::wstring leaf = jov::widen(kStartLockName);

    bool leadsNowhere = false;
    for (int round = 0; round < 4; ++round) {
        st = jov::createRelative(runHandle, leaf, kHoldAccess, kHoldShare, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE, raw);
        if (st == kSharingViolation) return repairBeforeWaiting(runHandle, runPlace, leaf, lockPath, owners);
        if (st == kDeletePending) return busy();
        bool listOnly = false;  // the lock itself, but for its list
        if (NT_SUCCESS(st)) {
            UniqueHandle h(raw);
            if (jov::reachedEntry(h.get(), runPlace, leaf) == jov::Reached::Itself) {
                bool keptUnjudged = false;
                if (!letsOthersIn(h.get(), owners, &keptUnjudged)) {
                    lock = std::move(h);
                    Try t = held();
                    t.keptUnjudged = keptUnjudged;
                    return t;
                }
                listOnly = !readOnly(h.get());
            }
            // Not the lock: cleared below, by a handle of its own.
        } else if (notFound(st)) {
            st = jov::createRelative(runHandle, leaf, kHoldAccess, kHoldShare, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                                     raw, owners.sd);
            if (NT_SUCCESS(st)) {
                lock.reset(raw);
                return held();
            }
            if (st == kSharingViolation || st == kDeletePending) return busy();
            // The run folder is held open: a name that neither opens nor
            // can be made in it is a link that leads nowhere.
            if (notFound(st))
                return failed(jov::own::linkText(lockPath, "a link that leads nowhere") + "; remove it and try again");
            if (st != kCollision)
                return failed(Error::fromWin32("create", lockPath, RtlNtStatusToDosError(st)).message());
            // Made by another meanwhile, or a link that leads nowhere.
        }
        bool removed = false, nothing = false;
        Try cleared = clearAway(runHandle, runPlace, leaf, lockPath, owners, removed, nothing);
        if (cleared.kind == Try::Busy && listOnly) {
            // No holder has it (it opened for holding a moment ago), so a
            // reader that does not share deletion keeps it from going: it
            // is held as it is and given the owners' list instead.
            st = jov::createRelative(runHandle, leaf, kHoldAccess | WRITE_DAC, kHoldShare, FILE_OPEN,
                                     FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE, raw);
            if (st == kSharingViolation || st == kDeletePending) return busy();
            if (!NT_SUCCESS(st))
                return failed(lockPath + " lets others in and cannot be removed while a reader holds it, nor opened to "
                              "be given its own list (" + jov::systemErrorText(RtlNtStatusToDosError(st)) +
                              "); try again when it is free");
            UniqueHandle h(raw);
            if (jov::reachedEntry(h.get(), runPlace, leaf) != jov::Reached::Itself) continue;
            const Try given =
                giveOwnersList(h.get(), owners, lockPath + " lets others in and cannot be removed while a reader holds it; ");
            if (given.kind != Try::Held) return given;
            lock = std::move(h);
            return held();
        }
        if (cleared.kind != Try::Held) return cleared;
        // Nothing opens at the name, yet nothing can be made there.
        leadsNowhere = st == kCollision && nothing;
        if (!removed && !NT_SUCCESS(st) && st != kCollision)
            return failed(jov::systemErrorText(RtlNtStatusToDosError(st)));
    }
    if (leadsNowhere)
        return failed(jov::own::linkText(lockPath, "a link that leads nowhere") + "; remove it and try again");
    return failed("what stands at its name changed each time it was opened; try again");
}

} // namespace

struct InstallationLock::Owners {
    explicit Owners(const std::string& root) : list(root) {}
    LockOwners list;
};

InstallationLock::InstallationLock(const std::string& root)
    : owners_(std::make_unique<Owners>(root)),
      root_(root),
      path_(path::join({root, jov::layout::kRunFolder, kStartLockName})) {
    // A lock that would be made without its list is not made at all.
    if (!owners_->list.sd)
        setupError_ = Error::lastError("ConvertStringSecurityDescriptorToSecurityDescriptor", "").message();
}

InstallationLock::~InstallationLock() = default;

LockTry InstallationLock::tryTake(UniqueHandle& lock) const {
    // A lock that would be made without its list is not made at all.
    if (!setupError_.empty()) return failed("its access list cannot be made: " + setupError_);
    return tryLock(root_, path_, owners_->list, lock);
}

LockTry InstallationLock::take(UniqueHandle& lock, const std::function<void()>& waiting) const {
    const ULONGLONG deadline = GetTickCount64() + kStartLockWaitMs;
    for (bool told = false;; Sleep(kLockPollMs)) {
        const LockTry t = tryTake(lock);
        if (t.kind != LockTry::Busy) return t;
        if (GetTickCount64() >= deadline) return t;
        if (!told && waiting) waiting();
        told = true;
    }
}

std::string InstallationLock::adminNotice(const LockTry& t) const {
    const LockOwners& o = owners_->list;
    if (!o.adminUnknown || (o.adminFileMissing && !t.keptUnjudged)) return {};
    return "WARNING: the administrative account of this installation cannot be read (" + o.adminWhy + "); the list of " +
           path_ + " is judged without it" +
           (t.keptUnjudged ? ", and the one more account that it names is kept." : ".");
}

struct AdminOnlyList::Owners {
    Owners(const std::string& root, ListFor use) : list(root, use) {}
    LockOwners list;
};

AdminOnlyList::AdminOnlyList(const std::string& root, ListFor use) : owners_(std::make_unique<Owners>(root, use)) {}

AdminOnlyList::~AdminOnlyList() = default;

void* AdminOnlyList::descriptor() const { return owners_->list.sd; }

} // namespace jovsvr
