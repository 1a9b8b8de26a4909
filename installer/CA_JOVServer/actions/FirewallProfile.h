// Our view of the legacy Windows Firewall: the globally open ports and the
// authorised applications of the current profile, and the COM lifetime around
// them. WindowsFirewallHelper works only through these interfaces, so that the
// real COM objects (NetFwProfile.cpp) and a recording stand-in are exchangeable.
#pragma once

#include <windows.h>

#include <memory>

// One firewall profile. Every operation returns the HRESULT of the first
// firewall call that failed, or S_OK.
class FirewallProfile {
public:
    virtual ~FirewallProfile() = default;

    // Looks a globally open port up. found is false (and S_OK returned) when
    // the collection has no such port; a failure to get the collection or the
    // port's state is returned as it is.
    virtual HRESULT GetPortEnabled(ULONG port, ULONG protocol, bool& found, bool& enabled) = 0;
    // Creates a port object with port, protocol and name and adds it.
    virtual HRESULT AddPort(ULONG port, ULONG protocol, const wchar_t* name) = 0;
    virtual HRESULT RemovePort(ULONG port, ULONG protocol) = 0;

    // The same for the authorised applications, keyed by their image path.
    virtual HRESULT GetApplicationEnabled(const wchar_t* imagePath, bool& found, bool& enabled) = 0;
    virtual HRESULT AddApplication(const wchar_t* name, const wchar_t* imagePath) = 0;
    virtual HRESULT RemoveApplication(const wchar_t* imagePath) = 0;
};

// The COM apartment of one apply run and the way to the current profile.
// End is called once, after every profile opened through it has been released.
class FirewallSession {
public:
    virtual ~FirewallSession() = default;
    virtual void Begin() = 0;
    virtual void End() = 0;
    // Opens the current profile; on failure out stays empty and the HRESULT
    // of the failed call is returned.
    virtual HRESULT OpenCurrentProfile(std::unique_ptr<FirewallProfile>& out) = 0;
};

// The session over the system's firewall COM objects (apartment-threaded).
std::unique_ptr<FirewallSession> MakeNetFwSession();
