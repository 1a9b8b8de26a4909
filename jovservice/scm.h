// Owning wrapper for Service Control Manager handles.
#pragma once
#include "error.h"

#include <windows.h>

#include <string>
#include <utility>

namespace jovservice {

class ScHandle {
public:
    ScHandle() = default;
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ScHandle(ScHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    ScHandle& operator=(ScHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    ~ScHandle() { reset(); }
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(SC_HANDLE h = nullptr) {
        if (h_) CloseServiceHandle(h_);
        h_ = h;
    }

private:
    SC_HANDLE h_ = nullptr;
};

// Connects to the Service Control Manager of this computer.
jov::Error connectScm(DWORD access, ScHandle& scm);
// Opens the service; the error is the platform's (1060 when it does not exist).
jov::Error openService(const ScHandle& scm, const std::string& name, DWORD access, ScHandle& service);

} // namespace jovservice
