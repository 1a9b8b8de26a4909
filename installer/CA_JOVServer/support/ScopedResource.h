// An owned system resource (a kernel, service-manager or policy handle, a
// block from LocalAlloc): released once, when the owner goes out of scope.
#pragma once
#include <windows.h>

#include <type_traits>
#include <utility>

// `Release` frees the value; the null value (and, for kernel handles,
// INVALID_HANDLE_VALUE) means none.
template <class T, auto Release>
class ScopedResource {
public:
    ScopedResource() = default;
    explicit ScopedResource(T value) : value_(Valid(value) ? value : T{}) {}
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;
    ScopedResource(ScopedResource&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, T{});
        }
        return *this;
    }
    ~ScopedResource() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != T{}; }
    // For the calls that hand the resource out through a pointer.
    T* out() {
        reset();
        return &value_;
    }
    void reset() {
        if (value_ != T{}) Release(value_);
        value_ = T{};
    }

private:
    static bool Valid(T value) {
        if constexpr (std::is_same_v<T, HANDLE>) return value != INVALID_HANDLE_VALUE;
        return true;
    }
    T value_{};
};

using ScopedKernelHandle = ScopedResource<HANDLE, CloseHandle>;
using ScopedServiceHandle = ScopedResource<SC_HANDLE, CloseServiceHandle>;
template <class T>
using ScopedLocal = ScopedResource<T, LocalFree>;
