/*
 * Reads one Windows service's configuration from the service control manager and sends that
 * service a stop request, for an installer that has to stop an old server service before it
 * replaces files. Each method opens its own service manager and service handles with only the
 * rights it needs. The handles are scoped, so they close on every return path. StopOldService puts
 * the name into a manager, reads the configuration first, and calls Stop only when that read
 * succeeds. Each outcome is logged to the installer context's log.
 */
#include "ServiceManager.h"

#include <vector>

#include "MsiBaseCAParameters.h"
#include "ScopedResource.h"

namespace {

using ScHandle = ScopedServiceHandle;

} // namespace

// The image path becomes the running process's executable, read through GetModuleFileNameW with a
// null module.
void ServiceDefinition::Reset() {
    name.clear();
    description.clear();
    wchar_t image[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, image, MAX_PATH);
    imagePath = CConvString(image);
    desiredAccess = SERVICE_ALL_ACCESS;
    serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    startType = SERVICE_DEMAND_START;
    errorControl = SERVICE_ERROR_NORMAL;
    loadOrderGroup.clear();
    tagId.clear();
    dependencies.clear();
    accountName.clear();
}

DWORD CSimpleServiceManager<char>::GetServiceDefinition(ServiceDefinition& out) {
    // Reading the configuration needs no more than these rights.
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    ScHandle handle(OpenServiceA(manager.get(), service.name.c_str(), SERVICE_QUERY_CONFIG));
    if (!handle) return GetLastError();

    DWORD needed = 0;
    // The first call has no buffer, so it fails and sets `needed` to the size the configuration
    // takes.
    QueryServiceConfigW(handle.get(), nullptr, 0, &needed);
    // If `needed` stays 0, the buffer still holds one bare structure, so `config` always points at
    // real memory.
    std::vector<BYTE> buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(handle.get(), config, static_cast<DWORD>(buffer.size()), &needed))
        return GetLastError();

    out.name = service.name;
    out.displayName = CConvString(config->lpDisplayName);
    out.imagePath = CConvString(config->lpBinaryPathName);
    out.loadOrderGroup = CConvString(config->lpLoadOrderGroup);
    out.accountName = CConvString(config->lpServiceStartName);
    out.dependencies.clear();
    // lpDependencies is a list of strings, each ended by a null, with an empty string after the
    // last one. For example "Tcpip\0Afd\0\0" becomes "Tcpip;Afd".
    for (const wchar_t* d = config->lpDependencies; d != nullptr && *d != L'\0'; d += wcslen(d) + 1) {
        if (!out.dependencies.empty()) out.dependencies += ";";
        out.dependencies += CConvString(d);
    }
    out.tagId.clear();
    // A tag of 0 means the service has no tag and leaves the text empty. A tag of 3 becomes "3".
    if (config->dwTagId != 0) out.tagId.Format("%d", static_cast<int>(config->dwTagId));
    out.serviceType = config->dwServiceType;
    out.startType = config->dwStartType;
    out.errorControl = config->dwErrorControl;

    // The first buffer fits most descriptions; a longer one gets the size
    // the service manager asks for.
    std::vector<BYTE> text(2048);
    needed = 0;
    BOOL described = QueryServiceConfig2W(handle.get(), SERVICE_CONFIG_DESCRIPTION, text.data(),
                                          static_cast<DWORD>(text.size()), &needed);
    // Retries only when the service manager reports needing more than the 2048 bytes already
    // given.
    if (!described && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > text.size()) {
        text.resize(needed);
        described = QueryServiceConfig2W(handle.get(), SERVICE_CONFIG_DESCRIPTION, text.data(), needed, &needed);
    }
    // If the description cannot be read, out.description keeps what it held and the call still
    // returns 0.
    if (described) out.description = CConvString(reinterpret_cast<SERVICE_DESCRIPTIONW*>(text.data())->lpDescription);
    return 0;
}

DWORD CSimpleServiceManager<char>::Stop() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        DWORD error = GetLastError();
        log->Write("CSimpleServiceManager::Stop::OpenSCManager failed. ");
        log->WriteLastError(error);
        log->Write("CSimpleServiceManager::Stop::OpenServiceHandles failed. ");
        log->WriteLastError(error);
        return error;
    }
    ScHandle handle(OpenServiceA(manager.get(), service.name.c_str(),
                                 SERVICE_INTERROGATE | SERVICE_QUERY_STATUS | SERVICE_STOP));
    if (!handle) {
        DWORD error = GetLastError();
        log->Write("CSimpleServiceManager::Stop::OpenServiceHandles failed. ");
        log->WriteLastError(error);
        return error;
    }

    SERVICE_STATUS status = {};
    // Interrogation asks the running service to report its current state into `status`.
    if (!ControlService(handle.get(), SERVICE_CONTROL_INTERROGATE, &status)) {
        DWORD error = GetLastError();
        // A service that is gone or not active counts as stopped, so the result is 0.
        if (error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_NOT_ACTIVE) return 0;
        // A service that is starting or stopping takes no interrogation; its
        // state comes from the service manager instead.
        if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && QueryServiceStatus(handle.get(), &status) &&
            status.dwCurrentState != SERVICE_RUNNING)
            return 0;
        LogPrintf(*log, "CSimpleServiceManager::StopThisService Information about Service %s (%s) is unavailable.\r\n",
                  service.name.c_str(), service.displayName.c_str());
        log->WriteLastError(error);
        return error;
    }
    // Only a running service gets a stop. Paused or pending states return 0 without one.
    if (status.dwCurrentState != SERVICE_RUNNING) return 0;

    // The request is only sent and is not waited on. `status` gets whatever state the service
    // reports at that moment.
    if (!ControlService(handle.get(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        LogPrintf(*log, "CSimpleServiceManager::StopThisService Warning: Could not stop Service %s (%s).\r\n",
                  service.name.c_str(), service.displayName.c_str());
        log->WriteLastError(error);
        return error;
    }
    return 0;
}

DWORD StopOldService(CMsiBaseCAParameters* context, CConvString serviceName, bool* found) {
    CSimpleServiceManager<char> manager;
    ServiceDefinition definition;
    definition.name = serviceName;
    // GetServiceDefinition reads the name from manager.service. The filled configuration goes into
    // `definition`.
    manager.service = definition;
    manager.log = &context->log;

    // A service that cannot be looked up (the service manager or the service
    // does not open, or its configuration cannot be read) is not taken for
    // found: nothing is stopped, and the callers never hand on a service
    // they did not find.
    DWORD lookup = manager.GetServiceDefinition(definition);
    if (lookup != 0) {
        *found = false;
        LogPrintf(context->log, "Velmor Setup Wizard Cannot locate old service %s.\r\n", serviceName.c_str());
        // Every look-up error comes out as ERROR_FILE_NOT_FOUND (2). The underlying Windows error
        // is not logged.
        return ERROR_FILE_NOT_FOUND;
    }
    *found = true;
    LogPrintf(context->log, "Velmor Setup Wizard Found old service %s. Attempting to stop it...\r\n",
              serviceName.c_str());
    // Stop opens the service manager and service handles again, with stop rights this time.
    DWORD result = manager.Stop();
    if (result != 0)
        LogPrintf(context->log,
                  "Velmor Setup Wizard Unable to stop the service %s - you must manually stop the service and run "
                  "the install again. Error %d.\r\n",
                  serviceName.c_str(), static_cast<int>(result));
    else
        LogPrintf(context->log,
                  "Velmor Setup Wizard Service %s  stopped successfully - after install you can manually start the "
                  "service if port is different from this installation.\r\n",
                  serviceName.c_str());
    // 0 covers both a sent stop request and a service that was not running.
    return result;
}
