/*
 * Wraps the legacy firewall's current profile for installer actions. Initialize opens the profile
 * through a FirewallSession and must succeed first, because each query and change returns false
 * while `profile` is empty. Every call stores the profile's HRESULT in lastHResult and a Win32
 * code in lastWin32Error for the caller's messages. The add methods first run the matching enabled
 * query, so an entry that is already open and enabled is not added twice. RemovePort likewise
 * skips a port that is not enabled.
 */
#include "WindowsFirewallHelper.h"

namespace {

// The code the helper has always reported for an application that is listed
// and enabled already.
constexpr DWORD kAlreadyListed = 197;

bool IsEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

}  // namespace

WindowsFirewallHelper::~WindowsFirewallHelper() { Release(); }

void WindowsFirewallHelper::Release() { profile.reset(); }

HRESULT WindowsFirewallHelper::Initialize(FirewallSession& session) {
    // The old profile is dropped first, so a failed open leaves none behind. The other methods
    // then return false instead of using a profile from an earlier session.
    profile.reset();
    lastHResult = session.OpenCurrentProfile(profile);
    // A success that still hands back no profile becomes E_POINTER, so a caller that checks only
    // the HRESULT does not carry on with an empty helper.
    if (SUCCEEDED(lastHResult) && !profile) lastHResult = E_POINTER;
    return lastHResult;
}

bool WindowsFirewallHelper::IsPortEnabled(ULONG port, ULONG protocol) {
    if (!profile) return false;
    bool found = false, enabled = false;
    lastHResult = profile->GetPortEnabled(port, protocol, found, enabled);
    if (!found) {
        // A port that cannot be looked up is not open; a failure to reach the
        // collection keeps its HRESULT.
        if (SUCCEEDED(lastHResult)) lastWin32Error = 0;
        return false;
    }
    lastWin32Error = 0;
    // A port that was found still counts as closed when the lookup's HRESULT failed.
    return SUCCEEDED(lastHResult) && enabled;
}

bool WindowsFirewallHelper::AddPort(ULONG port, ULONG protocol, const wchar_t* name) {
    if (!profile) return false;
    if (IsPortEnabled(port, protocol)) {
        // Nothing to add: the caller says so instead of reporting a failure.
        lastWin32Error = ERROR_ALREADY_EXISTS;
        return false;
    }
    if (IsEmpty(name)) {
        lastHResult = E_OUTOFMEMORY;
        lastWin32Error = ERROR_OUTOFMEMORY;
        return false;
    }
    lastHResult = profile->AddPort(port, protocol, name);
    if (FAILED(lastHResult)) return false;
    lastWin32Error = 0;
    return true;
}

bool WindowsFirewallHelper::RemovePort(ULONG port, ULONG protocol) {
    if (!profile) return false;
    // A port that is not open and enabled counts as removed: the call returns true with no Win32
    // error.
    if (!IsPortEnabled(port, protocol)) {
        lastWin32Error = 0;
        return true;
    }
    lastHResult = profile->RemovePort(port, protocol);
    if (FAILED(lastHResult)) return false;
    lastWin32Error = 0;
    return true;
}

bool WindowsFirewallHelper::IsApplicationEnabled(const wchar_t* imagePath) {
    if (!profile) return false;
    if (IsEmpty(imagePath)) {
        lastHResult = E_OUTOFMEMORY;
        lastWin32Error = ERROR_OUTOFMEMORY;
        return false;
    }
    bool found = false, enabled = false;
    lastHResult = profile->GetApplicationEnabled(imagePath, found, enabled);
    if (!found) {
        if (SUCCEEDED(lastHResult)) lastWin32Error = 0;
        return false;
    }
    lastWin32Error = 0;
    return SUCCEEDED(lastHResult) && enabled;
}

bool WindowsFirewallHelper::AddAuthorizedApplication(const wchar_t* name, const wchar_t* imagePath) {
    if (!profile || name == nullptr || imagePath == nullptr) return false;
    if (IsApplicationEnabled(imagePath)) {
        lastWin32Error = kAlreadyListed;
        return false;
    }
    if (IsEmpty(imagePath) || IsEmpty(name)) {
        lastHResult = E_OUTOFMEMORY;
        lastWin32Error = ERROR_OUTOFMEMORY;
        return false;
    }
    lastHResult = profile->AddApplication(name, imagePath);
    // The Win32 field is cleared whether or not AddApplication succeeds, so a failure shows only
    // in lastHResult.
    lastWin32Error = 0;
    return SUCCEEDED(lastHResult);
}

bool WindowsFirewallHelper::RemoveAuthorizedApplication(const wchar_t* imagePath) {
    if (!profile) return false;
    if (IsEmpty(imagePath)) {
        lastHResult = E_OUTOFMEMORY;
        lastWin32Error = ERROR_OUTOFMEMORY;
        return false;
    }
    lastHResult = profile->RemoveApplication(imagePath);
    if (FAILED(lastHResult)) return false;
    lastWin32Error = 0;
    return true;
}
