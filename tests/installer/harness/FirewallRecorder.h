// A recording stand-in for the legacy firewall: it keeps ports and
// applications in memory, writes every call it receives into one event list
// (profile releases and the end of the COM apartment included) and can be told
// to fail or to throw at a chosen operation.
#pragma once

#include "FirewallProfile.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

// A name or path as the firewall received it, in the ANSI code page of the
// process (the code page the library converted it from).
inline std::string Narrow(const wchar_t* text) {
    if (!text) return "(null)";
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

struct FirewallState {
    struct Entry {
        std::string name;
        bool enabled = true;
    };
    std::map<std::pair<ULONG, ULONG>, Entry> ports;
    std::map<std::string, Entry> apps;  // keyed by image path
    std::vector<std::string> events;
    std::map<std::string, HRESULT> failures;  // operation name -> HRESULT to answer
    std::string throwAt;                       // operation name that throws
    HRESULT openResult = S_OK;

    HRESULT Answer(const std::string& op) {
        if (op == throwAt) throw std::runtime_error("firewall stand-in fault in " + op);
        auto it = failures.find(op);
        return it == failures.end() ? S_OK : it->second;
    }
};

class RecordingProfile final : public FirewallProfile {
public:
    explicit RecordingProfile(FirewallState& state) : s_(state) {}
    ~RecordingProfile() override { s_.events.push_back("release profile"); }

    HRESULT GetPortEnabled(ULONG port, ULONG protocol, bool& found, bool& enabled) override {
        s_.events.push_back("is port " + std::to_string(port) + "/" + std::to_string(protocol));
        found = enabled = false;
        if (HRESULT hr = s_.Answer("GetPortEnabled"); FAILED(hr)) return hr;
        auto it = s_.ports.find({port, protocol});
        if (it == s_.ports.end()) return S_OK;
        found = true;
        enabled = it->second.enabled;
        return S_OK;
    }
    HRESULT AddPort(ULONG port, ULONG protocol, const wchar_t* name) override {
        s_.events.push_back("add port " + std::to_string(port) + "/" + std::to_string(protocol) + " " + Narrow(name));
        if (HRESULT hr = s_.Answer("AddPort"); FAILED(hr)) return hr;
        s_.ports[{port, protocol}] = {Narrow(name), true};
        return S_OK;
    }
    HRESULT RemovePort(ULONG port, ULONG protocol) override {
        s_.events.push_back("remove port " + std::to_string(port) + "/" + std::to_string(protocol));
        if (HRESULT hr = s_.Answer("RemovePort"); FAILED(hr)) return hr;
        s_.ports.erase({port, protocol});
        return S_OK;
    }
    HRESULT GetApplicationEnabled(const wchar_t* imagePath, bool& found, bool& enabled) override {
        s_.events.push_back("is app " + Narrow(imagePath));
        found = enabled = false;
        if (HRESULT hr = s_.Answer("GetApplicationEnabled"); FAILED(hr)) return hr;
        auto it = s_.apps.find(Narrow(imagePath));
        if (it == s_.apps.end()) return S_OK;
        found = true;
        enabled = it->second.enabled;
        return S_OK;
    }
    HRESULT AddApplication(const wchar_t* name, const wchar_t* imagePath) override {
        s_.events.push_back("add app " + Narrow(imagePath) + " " + Narrow(name));
        if (HRESULT hr = s_.Answer("AddApplication"); FAILED(hr)) return hr;
        s_.apps[Narrow(imagePath)] = {Narrow(name), true};
        return S_OK;
    }
    HRESULT RemoveApplication(const wchar_t* imagePath) override {
        s_.events.push_back("remove app " + Narrow(imagePath));
        if (HRESULT hr = s_.Answer("RemoveApplication"); FAILED(hr)) return hr;
        s_.apps.erase(Narrow(imagePath));
        return S_OK;
    }

private:
    FirewallState& s_;
};

class RecordingSession final : public FirewallSession {
public:
    explicit RecordingSession(FirewallState& state) : s_(state) {}
    void Begin() override { s_.events.push_back("begin"); }
    void End() override { s_.events.push_back("end"); }
    HRESULT OpenCurrentProfile(std::unique_ptr<FirewallProfile>& out) override {
        s_.events.push_back("open profile");
        out.reset();
        if (FAILED(s_.openResult)) return s_.openResult;
        out = std::make_unique<RecordingProfile>(s_);
        return S_OK;
    }

private:
    FirewallState& s_;
};

}  // namespace fwtest
