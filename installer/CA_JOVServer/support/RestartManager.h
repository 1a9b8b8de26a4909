// The Restart Manager as the custom actions use it: joining the installer's
// session and registering services and processes with it. The system's
// library is loaded at run time; the actions see only this interface, so
// that a stand-in can take its place.
#pragma once
#include <windows.h>

#include <restartmanager.h>

class RestartManagerApi {
public:
    virtual ~RestartManagerApi() = default;
    // The three functions below are available.
    virtual bool HasFunctions() const = 0;
    virtual DWORD JoinSession(DWORD* session, const wchar_t* key) = 0;
    virtual DWORD RegisterResources(DWORD session, UINT fileCount, LPCWSTR* files, UINT processCount,
                                    RM_UNIQUE_PROCESS* processes, UINT serviceCount, LPCWSTR* services) = 0;
    virtual DWORD EndSession(DWORD session) = 0;
};

// Rstrtmgr.dll, loaded when constructed and freed when destroyed.
class RestartManagerLibrary : public RestartManagerApi {
public:
    RestartManagerLibrary();
    ~RestartManagerLibrary() override;
    RestartManagerLibrary(const RestartManagerLibrary&) = delete;
    RestartManagerLibrary& operator=(const RestartManagerLibrary&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    bool HasFunctions() const override;
    DWORD JoinSession(DWORD* session, const wchar_t* key) override;
    DWORD RegisterResources(DWORD session, UINT fileCount, LPCWSTR* files, UINT processCount,
                            RM_UNIQUE_PROCESS* processes, UINT serviceCount, LPCWSTR* services) override;
    DWORD EndSession(DWORD session) override;

private:
    using JoinFn = DWORD(WINAPI*)(DWORD*, const WCHAR[]);
    using EndFn = DWORD(WINAPI*)(DWORD);
    using RegisterFn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]);

    HMODULE module_ = nullptr;
    JoinFn join_ = nullptr;
    EndFn end_ = nullptr;
    RegisterFn register_ = nullptr;
};
