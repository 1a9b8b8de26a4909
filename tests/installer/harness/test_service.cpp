// A Windows service for the service-manager tests, installed under a name of
// the test's own with its mode as the first argument of its command line:
//   normal   accepts a stop request and stops
//   refuse   accepts no controls: a stop request is refused
//   pending  answers a stop request with "stop pending" and stays there
// It ends by itself after ten minutes at the latest.
#include <windows.h>

#include <cstring>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status = {};
HANDLE g_stop = nullptr;
char g_mode[32] = "normal";

void report(DWORD state) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        (state == SERVICE_RUNNING && std::strcmp(g_mode, "refuse") != 0) ? SERVICE_ACCEPT_STOP : 0;
    g_status.dwWaitHint = state == SERVICE_STOP_PENDING ? 600000 : 0;
    SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        if (std::strcmp(g_mode, "pending") == 0) {
            report(SERVICE_STOP_PENDING);
        } else {
            report(SERVICE_STOP_PENDING);
            SetEvent(g_stop);
        }
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, char**) {
    g_handle = RegisterServiceCtrlHandlerExA("", handler, nullptr);
    if (g_handle == nullptr) return;
    g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, 600000);
    report(SERVICE_STOPPED);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::strncpy(g_mode, argv[1], sizeof g_mode - 1);
    }
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
