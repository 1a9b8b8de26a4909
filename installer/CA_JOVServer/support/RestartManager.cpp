/*
 * Rstrtmgr.dll is loaded at construction, and RmJoinSession, RmEndSession and RmRegisterResources
 * are looked up by name; each wrapper forwards to its pointer or returns ERROR_PROC_NOT_FOUND when
 * the lookup failed, so callers may test HasFunctions once or handle that code on each call. The
 * library stays loaded until destruction, keeping the pointers valid for the object's lifetime.
 */
#include "RestartManager.h"

namespace {

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

RestartManagerLibrary::RestartManagerLibrary() : module_(LoadLibraryA("Rstrtmgr.dll")) {
    // When the library cannot be loaded, all three pointers stay null, and HasFunctions reports
    // false.
    if (module_ == nullptr) return;
    join_ = Resolve<JoinFn>(module_, "RmJoinSession");
    end_ = Resolve<EndFn>(module_, "RmEndSession");
    register_ = Resolve<RegisterFn>(module_, "RmRegisterResources");
}

RestartManagerLibrary::~RestartManagerLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

bool RestartManagerLibrary::HasFunctions() const {
    return join_ != nullptr && end_ != nullptr && register_ != nullptr;
}

DWORD RestartManagerLibrary::JoinSession(DWORD* session, const wchar_t* key) {
    return join_ ? join_(session, key) : ERROR_PROC_NOT_FOUND;
}

DWORD RestartManagerLibrary::RegisterResources(DWORD session, UINT fileCount, LPCWSTR* files, UINT processCount,
                                               RM_UNIQUE_PROCESS* processes, UINT serviceCount, LPCWSTR* services) {
    return register_ ? register_(session, fileCount, files, processCount, processes, serviceCount, services)
                     : ERROR_PROC_NOT_FOUND;
}

DWORD RestartManagerLibrary::EndSession(DWORD session) {
    return end_ ? end_(session) : ERROR_PROC_NOT_FOUND;
}
