// A small manager of one Windows service: its configuration, and a stop
// request that is sent and not waited for. StopOldService stops the server's
// service before files are replaced and logs what happened.
#pragma once
#include <windows.h>

#include "ConvString.h"
#include "LogWrite.h"

class CMsiBaseCAParameters;

struct ServiceDefinition {
    ServiceDefinition() { Reset(); }
    // Every field to its default but the display name, which stays.
    void Reset();

    CConvString name;
    CConvString displayName;
    CConvString description;
    CConvString imagePath;
    DWORD desiredAccess = SERVICE_ALL_ACCESS;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    CConvString loadOrderGroup;
    CConvString tagId;         // decimal; empty for no tag
    CConvString dependencies;  // joined with ";"
    CConvString accountName;
};

template <class Ch>
class CSimpleServiceManager;

template <>
class CSimpleServiceManager<char> {
public:
    CSimpleServiceManager() : log(&ownLog) {}
    CSimpleServiceManager(const CSimpleServiceManager&) = delete;
    CSimpleServiceManager& operator=(const CSimpleServiceManager&) = delete;
    virtual ~CSimpleServiceManager() = default;

    // The configuration of the service named by `service.name` into `out`
    // (its desired access stays). 0 or the Windows error.
    DWORD GetServiceDefinition(ServiceDefinition& out);
    // Sends a stop request when the service runs. 0 also when it does not
    // exist or is not active; else the Windows error.
    DWORD Stop();

    LogWrite ownLog;
    LogWrite* log;
    ServiceDefinition service;
};

// Looks the service up and stops it when it runs. 0 (stopped, or not
// running), 2 when it cannot be looked up (it does not exist, or the service
// manager, the service or its configuration cannot be opened), else the
// error of the stop. `found` tells whether the look-up succeeded.
DWORD StopOldService(CMsiBaseCAParameters* context, CConvString serviceName, bool* found);
