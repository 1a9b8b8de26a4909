// A service of the test's own, run by the test service program with a mode
// (normal, refuse, pending); stopped, ended and deleted on destruction.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"

class TestService {
public:
    // The name is "castop<pid>_<tag>", or exactly `tag` when `exactName`.
    TestService(const std::string& tag, const std::string& mode, const char* dependencies = nullptr,
                const char* description = nullptr, bool exactName = false)
        : name_(exactName ? tag : "castop" + std::to_string(GetCurrentProcessId()) + "_" + tag) {
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        std::string command = "\"" + jovtest::hostPath(JOVTEST_CA_SERVICE_EXE) + "\" " + mode;
        service_ = CreateServiceA(manager_, name_.c_str(), ("JOV test service " + tag).c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  command.c_str(), nullptr, nullptr, dependencies, nullptr, nullptr);
        if (service_ == nullptr) {
            ADD_FAILURE() << "CreateService " << name_ << ": " << GetLastError();
            return;
        }
        if (description) {
            std::wstring text(description, description + std::strlen(description));
            SERVICE_DESCRIPTIONW d = {text.data()};
            EXPECT_TRUE(ChangeServiceConfig2W(service_, SERVICE_CONFIG_DESCRIPTION, &d)) << GetLastError();
        }
    }
    ~TestService() {
        if (service_ == nullptr) return;
        SERVICE_STATUS_PROCESS status = state();
        if (status.dwCurrentState != SERVICE_STOPPED) {
            // The process is held from here: once it has ended, its id may
            // already name another test's process.
            HANDLE p = status.dwProcessId ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId)
                                          : nullptr;
            SERVICE_STATUS s;
            // A service that refuses the request, or stays stopping, is ended.
            bool asked = ControlService(service_, SERVICE_CONTROL_STOP, &s) != 0;
            if (!(asked && waitFor(SERVICE_STOPPED, 10000)) && p) {
                TerminateProcess(p, 0);
                WaitForSingleObject(p, 10000);
            }
            if (p) CloseHandle(p);
        }
        DeleteService(service_);
        CloseServiceHandle(service_);
        CloseServiceHandle(manager_);
    }

    const std::string& name() const { return name_; }
    void start() {
        ASSERT_TRUE(StartServiceA(service_, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(waitFor(SERVICE_RUNNING, 60000)) << "state " << state().dwCurrentState;
    }
    SERVICE_STATUS_PROCESS state() const {
        SERVICE_STATUS_PROCESS s = {};
        DWORD needed = 0;
        QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed);
        return s;
    }
    bool waitFor(DWORD wanted, DWORD ms) const {
        for (DWORD waited = 0; waited <= ms; waited += 100) {
            if (state().dwCurrentState == wanted) return true;
            Sleep(100);
        }
        return false;
    }

private:
    std::string name_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};
