// A thread that nobody joins, started with the system's own call.
//
// std::thread(...).detach() is not used for this: with mingw-w64's
// winpthreads, a thread detached before it has begun to run can find its
// bookkeeping already released, and the process then faults in the thread's
// start (seen under load). A Win32 thread owns its function object itself.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

namespace jov {

// Runs `fn` on a new thread; false (and `fn` not run) when it cannot start.
inline bool startDetached(std::function<void()> fn) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            (*f)();
            return 0;
        },
        owned.get(), 0, nullptr);
    if (!h) return false;
    owned.release();
    CloseHandle(h);
    return true;
}

} // namespace jov
