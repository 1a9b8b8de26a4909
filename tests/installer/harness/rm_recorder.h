// A stand-in Restart Manager for the tests of RestartManagerFixup.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RestartManager.h"

// Records what it is given; joining with an empty key fails with 87.
class RecordingRestartManager : public RestartManagerApi {
public:
    // One RegisterResources call as it arrived: the session it named and copies of its process and
    // service arrays, so a test can check them after the call returns.
    struct Registration {
        DWORD session;
        std::vector<RM_UNIQUE_PROCESS> processes;
        std::vector<std::wstring> services;
    };

    // Returned by HasFunctions; a test sets it to false to make the API look unavailable.
    bool functions = true;
    std::vector<std::wstring> joins;
    std::vector<DWORD> ends;
    std::vector<Registration> registrations;

    bool HasFunctions() const override { return functions; }
    // Every key is recorded, including keys whose join fails. A successful join gives 40 plus the
    // number of joins so far, so the first gives session 41 and the second 42.
    DWORD JoinSession(DWORD* session, const wchar_t* key) override {
        joins.push_back(key);
        // An empty key leaves *session untouched and returns ERROR_INVALID_PARAMETER.
        if (*key == L'\0') return ERROR_INVALID_PARAMETER;
        *session = 40 + static_cast<DWORD>(joins.size());
        return 0;
    }
    DWORD RegisterResources(DWORD session, UINT fileCount, LPCWSTR*, UINT processCount, RM_UNIQUE_PROCESS* processes,
                            UINT serviceCount, LPCWSTR* services) override {
        // Registering files fails the test, but the call still succeeds and is still recorded.
        EXPECT_EQ(fileCount, 0u);
        Registration r{session, {}, {}};
        for (UINT i = 0; i < processCount; ++i) r.processes.push_back(processes[i]);
        for (UINT i = 0; i < serviceCount; ++i) r.services.push_back(services[i]);
        registrations.push_back(r);
        return 0;
    }
    // Every session ended is recorded in order, and ending never fails.
    DWORD EndSession(DWORD session) override {
        ends.push_back(session);
        return 0;
    }
};
