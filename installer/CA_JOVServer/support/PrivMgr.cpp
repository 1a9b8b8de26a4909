/*
 * Enables and disables a named privilege on the thread's token. When the thread has no token, it
 * first impersonates the process's own security context. PrivMgrImpl counts enables against
 * disables in enableDepth and keeps an impersonation it began until that count returns to zero,
 * then reverts. ScopedPrivilege enables through such a manager, disables again on destruction, and
 * turns failures into false or silence.
 */
#include "PrivMgr.h"

#include "ScopedResource.h"

namespace {

// TOKEN_WRITE includes TOKEN_ADJUST_PRIVILEGES, which AdjustTokenPrivileges needs.
constexpr DWORD kTokenAccess = TOKEN_WRITE;

HANDLE OpenOwnThreadToken() {
    HANDLE token = nullptr;
    // OpenThreadToken fails for a thread that is not impersonating; that case returns nullptr and
    // leads the caller to ImpersonateSelf.
    if (!OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, &token)) return nullptr;
    if (token == INVALID_HANDLE_VALUE) return nullptr;
    return token;
}

using TokenHandle = ScopedKernelHandle;

} // namespace

PrivMgrImpl::~PrivMgrImpl() {
    if (ownImpersonation) RevertToSelf();
}

unsigned PrivMgrImpl::SetPrivilege(const char* name, int enable) {
    bool startedHere = false;
    HANDLE raw = OpenOwnThreadToken();
    if (raw == nullptr) {
        if (!ImpersonateSelf(SecurityImpersonation)) throw PrivilegeError{PrivilegeError::ImpersonateFailed};
        startedHere = true;
        raw = OpenOwnThreadToken();
        // When no thread token opens even after impersonating, the process token is used instead.
        if (raw == nullptr && !OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) raw = nullptr;
    }
    // An impersonation begun by this call and not kept ends before the error
    // leaves.
    auto fail = [&](unsigned code) {
        if (startedHere) RevertToSelf();
        throw PrivilegeError{code};
    };
    if (raw == nullptr) fail(PrivilegeError::NoToken);

    unsigned result;
    {
        TokenHandle token(raw);
        result = SetTokenPrivilege(token.get(), name, enable);
    }
    if (result != 0) fail(result);

    if (startedHere) ownImpersonation = true;
    // For example, enable, enable, disable leaves depth 1 and keeps the impersonation; one more
    // disable reaches 0 and reverts. A disable at depth 0 does not go below zero.
    if (enable == 1)
        ++enableDepth;
    else if (enableDepth > 0)
        --enableDepth;
    if (enableDepth == 0 && ownImpersonation) {
        ownImpersonation = false;
        if (!RevertToSelf()) throw PrivilegeError{PrivilegeError::RevertFailed};
    }
    return 0;
}

unsigned PrivMgrImpl::SetTokenPrivilege(HANDLE token, const char* name, int enable) {
    LUID luid;
    if (!LookupPrivilegeValueA(nullptr, name, &luid)) return PrivilegeError::UnknownName;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = enable == 1 ? SE_PRIVILEGE_ENABLED : 0;
    // The last error is cleared first, so a failure counts only when the call returns false and
    // sets an error.
    SetLastError(0);
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) &&
        GetLastError() != 0)
        return PrivilegeError::AdjustFailed;
    return 0;
}

ScopedPrivilege::ScopedPrivilege(const CConvString& name, PrivMgrImpl& owner)
    : privilegeName(name), manager(&owner) {}

ScopedPrivilege::~ScopedPrivilege() {
    // Only a privilege that Enable turned on is disabled, and its errors are caught so that none
    // leaves the destructor.
    if (enabled != 1) return;
    try {
        manager->SetPrivilege(privilegeName.c_str(), 0);
    } catch (const PrivilegeError&) {
    }
}

bool ScopedPrivilege::Enable() {
    try {
        manager->SetPrivilege(privilegeName.c_str(), 1);
        enabled = 1;
        return true;
    } catch (const PrivilegeError&) {
        return false;
    }
}
