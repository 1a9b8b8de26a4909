// A lock and a condition of the platform's own. Under Wine the runtime's
// std::mutex and std::condition_variable take a trip to the Wine server for
// every hand-over between threads (tens of microseconds); these do not.
#pragma once

#include <windows.h>

namespace jov {

// Meets the standard's BasicLockable, so std::lock_guard and
// std::unique_lock take it.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* get() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Waits, with `lock` held, until `ready` holds; false when `timeoutMs`
    // (INFINITE: no limit) passed first.
    template <typename Ready>
    bool wait(Lock& lock, DWORD timeoutMs, Ready ready) {
        const ULONGLONG start = GetTickCount64();
        while (!ready()) {
            DWORD left = INFINITE;
            if (timeoutMs != INFINITE) {
                const ULONGLONG spent = GetTickCount64() - start;
                if (spent >= timeoutMs) return false;
                left = static_cast<DWORD>(timeoutMs - spent);
            }
            SleepConditionVariableSRW(&cond_, lock.get(), left, 0);
        }
        return true;
    }
    template <typename Ready>
    void wait(Lock& lock, Ready ready) {
        wait(lock, INFINITE, ready);
    }
    void notify() { WakeConditionVariable(&cond_); }
    void notifyAll() { WakeAllConditionVariable(&cond_); }

private:
    CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
};

}  // namespace jov
