// Process-list calls that fail, for the searches' ProcessListCalls: the
// systems the tests run on always give both lists.
#pragma once
#include <windows.h>

namespace failinglists {

inline HANDLE WINAPI NoSnapshot(DWORD, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
}

inline BOOL WINAPI NoProcessIds(DWORD*, DWORD, DWORD*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

} // namespace failinglists
