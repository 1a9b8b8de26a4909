// The legacy firewall's current profile, with the result of the last firewall
// call kept for the caller's messages.
#pragma once

#include "FirewallProfile.h"

#include <memory>

class WindowsFirewallHelper {
public:
    WindowsFirewallHelper() = default;
    virtual ~WindowsFirewallHelper();
    WindowsFirewallHelper(const WindowsFirewallHelper&) = delete;
    WindowsFirewallHelper& operator=(const WindowsFirewallHelper&) = delete;

    // Opens the current profile through the session; returns the HRESULT.
    HRESULT Initialize(FirewallSession& session);
    // Releases the profile (also done by the destructor).
    void Release();

    bool IsPortEnabled(ULONG port, ULONG protocol);
    // False with lastWin32Error ERROR_ALREADY_EXISTS when the port is open
    // and enabled already.
    bool AddPort(ULONG port, ULONG protocol, const wchar_t* name);
    bool RemovePort(ULONG port, ULONG protocol);
    bool IsApplicationEnabled(const wchar_t* imagePath);
    bool AddAuthorizedApplication(const wchar_t* name, const wchar_t* imagePath);
    bool RemoveAuthorizedApplication(const wchar_t* imagePath);

    HRESULT lastHResult = S_OK;
    DWORD lastWin32Error = 0;
    std::unique_ptr<FirewallProfile> profile;
};
