// FirewallProfile over the legacy firewall's published COM objects
// (INetFwMgr -> INetFwPolicy -> INetFwProfile). Every interface is held by a
// ComPtr, so it is released when the operation ends, whichever way it ends.
#include "FirewallProfile.h"

#include <objbase.h>
// The firewall's class and interface ids are defined here (selectany), since
// not every import library carries them.
#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// A BSTR owned for one call.
class Bstr {
public:
    // A null text gives a null BSTR, which the callers report as E_OUTOFMEMORY. SysFreeString
    // accepts null.
    explicit Bstr(const wchar_t* text) : value_(text ? SysAllocString(text) : nullptr) {}
    ~Bstr() { SysFreeString(value_); }
    // Copying is deleted, so each string is freed exactly once.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

// Wraps one firewall profile. Each call fetches its collection anew, and the collection is
// released when the call returns.
class NetFwProfile final : public FirewallProfile {
public:
    explicit NetFwProfile(ComPtr<INetFwProfile> profile) : profile_(std::move(profile)) {}

    HRESULT GetPortEnabled(ULONG port, ULONG protocol, bool& found, bool& enabled) override {
        // Both outputs are reset first, so any early return leaves "not found".
        found = enabled = false;
        ComPtr<INetFwOpenPorts> ports;
        HRESULT hr = profile_->get_GloballyOpenPorts(&ports);
        if (FAILED(hr)) return hr;
        ComPtr<INetFwOpenPort> item;
        // A failed lookup or an empty item means the port has no entry: the call returns S_OK with
        // `found` false. Only failing to get the collection is returned as an error.
        if (FAILED(ports->Item(static_cast<LONG>(port), static_cast<NET_FW_IP_PROTOCOL>(protocol), &item)) || !item)
            return S_OK;
        found = true;
        VARIANT_BOOL on = VARIANT_FALSE;
        hr = item->get_Enabled(&on);
        // `found` stays true even when reading Enabled fails. That HRESULT is returned with
        // `enabled` false.
        enabled = SUCCEEDED(hr) && on != VARIANT_FALSE;
        return hr;
    }

    HRESULT AddPort(ULONG port, ULONG protocol, const wchar_t* name) override {
        ComPtr<INetFwOpenPorts> ports;
        HRESULT hr = profile_->get_GloballyOpenPorts(&ports);
        if (FAILED(hr)) return hr;
        ComPtr<INetFwOpenPort> item;
        // A new open-port object is filled in with port, protocol and name, then added. The first
        // failing step returns its HRESULT, and the unadded item is released.
        hr = CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort,
                              reinterpret_cast<void**>(item.GetAddressOf()));
        if (FAILED(hr)) return hr;
        if (FAILED(hr = item->put_Port(static_cast<LONG>(port)))) return hr;
        if (FAILED(hr = item->put_Protocol(static_cast<NET_FW_IP_PROTOCOL>(protocol)))) return hr;
        Bstr bname(name);
        // A null `name` also ends here with E_OUTOFMEMORY.
        if (!bname.get()) return E_OUTOFMEMORY;
        if (FAILED(hr = item->put_Name(bname.get()))) return hr;
        return ports->Add(item.Get());
    }

    HRESULT RemovePort(ULONG port, ULONG protocol) override {
        ComPtr<INetFwOpenPorts> ports;
        HRESULT hr = profile_->get_GloballyOpenPorts(&ports);
        if (FAILED(hr)) return hr;
        // The entry is identified by the port and protocol pair alone.
        return ports->Remove(static_cast<LONG>(port), static_cast<NET_FW_IP_PROTOCOL>(protocol));
    }

    HRESULT GetApplicationEnabled(const wchar_t* imagePath, bool& found, bool& enabled) override {
        found = enabled = false;
        ComPtr<INetFwAuthorizedApplications> apps;
        HRESULT hr = profile_->get_AuthorizedApplications(&apps);
        if (FAILED(hr)) return hr;
        Bstr path(imagePath);
        // A null `imagePath` fails here, before any lookup.
        if (!path.get()) return E_OUTOFMEMORY;
        ComPtr<INetFwAuthorizedApplication> item;
        // As with ports, an application with no entry is not an error.
        if (FAILED(apps->Item(path.get(), &item)) || !item) return S_OK;
        found = true;
        VARIANT_BOOL on = VARIANT_FALSE;
        hr = item->get_Enabled(&on);
        enabled = SUCCEEDED(hr) && on != VARIANT_FALSE;
        return hr;
    }

    HRESULT AddApplication(const wchar_t* name, const wchar_t* imagePath) override {
        ComPtr<INetFwAuthorizedApplications> apps;
        HRESULT hr = profile_->get_AuthorizedApplications(&apps);
        if (FAILED(hr)) return hr;
        ComPtr<INetFwAuthorizedApplication> item;
        hr = CoCreateInstance(CLSID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                              IID_INetFwAuthorizedApplication, reinterpret_cast<void**>(item.GetAddressOf()));
        if (FAILED(hr)) return hr;
        Bstr path(imagePath);
        if (!path.get()) return E_OUTOFMEMORY;
        // The image path is set before the name. A null path or name returns E_OUTOFMEMORY before
        // the application is added.
        if (FAILED(hr = item->put_ProcessImageFileName(path.get()))) return hr;
        Bstr bname(name);
        if (!bname.get()) return E_OUTOFMEMORY;
        if (FAILED(hr = item->put_Name(bname.get()))) return hr;
        return apps->Add(item.Get());
    }

    HRESULT RemoveApplication(const wchar_t* imagePath) override {
        ComPtr<INetFwAuthorizedApplications> apps;
        HRESULT hr = profile_->get_AuthorizedApplications(&apps);
        if (FAILED(hr)) return hr;
        Bstr path(imagePath);
        if (!path.get()) return E_OUTOFMEMORY;
        // Applications are removed by image path only.
        return apps->Remove(path.get());
    }

private:
    ComPtr<INetFwProfile> profile_;
};

// COM objects are created only between Begin and End. CoCreateInstance needs COM initialized on
// the thread, which Begin does.
class NetFwSession final : public FirewallSession {
public:
    // Only an apartment that Begin entered (S_OK, or S_FALSE when the thread
    // was in one already) is left again: on a thread of another threading
    // model CoInitialize fails, and leaving would end the caller's own.
    void Begin() override { entered_ = SUCCEEDED(CoInitialize(nullptr)); }
    void End() override {
        if (entered_) CoUninitialize();
        // The flag is cleared, so a second End does not leave the apartment again.
        entered_ = false;
    }

    HRESULT OpenCurrentProfile(std::unique_ptr<FirewallProfile>& out) override {
        // Cleared first, so every failure leaves `out` empty.
        out.reset();
        ComPtr<INetFwProfile> profile;
        {
            // The manager and the policy are released as soon as the profile is had.
            ComPtr<INetFwMgr> manager;
            HRESULT hr = CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                                          reinterpret_cast<void**>(manager.GetAddressOf()));
            if (FAILED(hr)) return hr;
            ComPtr<INetFwPolicy> policy;
            if (FAILED(hr = manager->get_LocalPolicy(&policy))) return hr;
            if (FAILED(hr = policy->get_CurrentProfile(&profile))) return hr;
        }
        // A call that succeeds but gives no profile is still reported as a failure.
        if (!profile) return E_POINTER;
        out = std::make_unique<NetFwProfile>(std::move(profile));
        return S_OK;
    }

private:
    bool entered_ = false;
};

}  // namespace

// The caller owns the session and calls Begin before OpenCurrentProfile and End afterwards.
std::unique_ptr<FirewallSession> MakeNetFwSession() { return std::make_unique<NetFwSession>(); }
