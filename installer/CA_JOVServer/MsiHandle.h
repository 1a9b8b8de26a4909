// An installer handle (record, view, database) closed when it goes out of scope.
#pragma once
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

class MsiHandle {
public:
    MsiHandle() = default;
    explicit MsiHandle(MSIHANDLE h) : h_(h) {}
    ~MsiHandle() { reset(); }
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    // For a call that hands a new handle out; the one held before is closed.
    MSIHANDLE* out() { reset(); return &h_; }
    MSIHANDLE get() const { return h_; }
    void reset() {
        if (h_) MsiCloseHandle(h_);
        h_ = 0;
    }

private:
    MSIHANDLE h_ = 0;
};
