// PrivMgrImpl turns a named privilege on or off on the calling thread's own
// token. A thread without a token first impersonates the process's identity;
// the manager counts its enables and ends an impersonation that it began when
// the count is back at zero. ScopedPrivilege holds one privilege for one
// stack scope.
#pragma once
#include "ConvString.h"

#include <windows.h>

// Raised by PrivMgrImpl::SetPrivilege.
struct PrivilegeError {
    enum : unsigned {
        NoToken = 0,         // neither the thread's nor the process's token opens
        UnknownName = 1,     // LookupPrivilegeValue failed
        AdjustFailed = 2,    // AdjustTokenPrivileges failed
        ImpersonateFailed = 4,
        RevertFailed = 5,
    };
    unsigned code;
};

class PrivMgrImpl {
public:
    PrivMgrImpl() = default;
    PrivMgrImpl(const PrivMgrImpl&) = delete;
    PrivMgrImpl& operator=(const PrivMgrImpl&) = delete;
    virtual ~PrivMgrImpl();

    // enable 1 turns the privilege on, any other value off. Returns 0 or
    // raises a PrivilegeError.
    unsigned SetPrivilege(const char* name, int enable);
    // 0, PrivilegeError::UnknownName or PrivilegeError::AdjustFailed. A
    // privilege that the token does not hold counts as success.
    static unsigned SetTokenPrivilege(HANDLE token, const char* name, int enable);

    // Successful enables minus successful disables, never below 0.
    unsigned EnableDepth() const { return enableDepth; }
    // This manager began the impersonation that is active on the thread.
    bool Impersonating() const { return ownImpersonation; }

private:
    unsigned enableDepth = 0;
    bool ownImpersonation = false;
};

class ScopedPrivilege {
public:
    // The manager is the caller's and outlives the scope.
    ScopedPrivilege(const CConvString& name, PrivMgrImpl& manager);
    ScopedPrivilege(const ScopedPrivilege&) = delete;
    ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;
    ~ScopedPrivilege();

    // True when the privilege is on.
    bool Enable();

private:
    CConvString privilegeName;
    PrivMgrImpl* manager;
    int enabled = 0;
};
