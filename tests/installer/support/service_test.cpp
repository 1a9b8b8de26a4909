// The service manager: reading a service's configuration and the stop of a
// service before files change, with services of the test's own (a running
// one, a stopped one, one that refuses to stop and one that stays in "stop
// pending").
#include <gtest/gtest.h>

#include <string>

#include "MsiBaseCAParameters.h"
#include "ServiceManager.h"
#include "test_service.h"
#include "msitest.h"

namespace {


// pkg is declared before handle, and handle before context, because each initializer uses the
// member declared before it. log captures the messages that count searches.
struct Context {
    Context() : handle(pkg.open()), context(handle, "JOVServer_PrivilegedStopApps") {}
    msitest::Package pkg;
    MSIHANDLE handle;
    msitest::LogCapture log;
    CMsiBaseCAParameters context;

    int count(const std::string& part) const {
        int n = 0;
        // Counts the captured lines containing part, so a test can require a message exactly once.
        for (const std::string& line : log.lines()) n += line.find(part) != std::string::npos;
        return n;
    }
};

// The full success line, including the double space and the trailing CRLF.
std::string StoppedLine(const std::string& name) {
    return "Velmor Setup Wizard Service " + name +
           "  stopped successfully - after install you can manually start the service if port is different from "
           "this installation.\r\n";
}

TEST(StopOldService, UnknownServiceIsNotFound) {
    Context c;
    bool found = true;
    // An unknown service gives 2 and clears found. The look-up failure is logged once, and the
    // name appears in no other line.
    EXPECT_EQ(StopOldService(&c.context, "castop_no_such_service", &found), 2u);
    EXPECT_FALSE(found);
    EXPECT_TRUE(c.log.has("Velmor Setup Wizard Cannot locate old service castop_no_such_service.\r\n")) << c.log.all();
    EXPECT_EQ(c.count("castop_no_such_service"), 1) << c.log.all();
}

TEST(StopOldService, NameThatCannotBeLookedUpIsNotFound) {
    // The look-up fails with another error than "does not exist" (the name
    // is not a valid one): still not found, and nothing is stopped.
    const std::string names[] = {"", "castop\\no_such", "castop/no_such"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CSimpleServiceManager<char> manager;
        manager.service.name = name;
        ServiceDefinition out;
        // The look-up is called directly to show that its error is neither success nor
        // ERROR_SERVICE_DOES_NOT_EXIST. StopOldService still reports 2.
        const DWORD lookup = manager.GetServiceDefinition(out);
        EXPECT_NE(lookup, 0u);
        EXPECT_NE(lookup, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        Context c;
        bool found = true;
        EXPECT_EQ(StopOldService(&c.context, name, &found), 2u) << "look-up error " << lookup;
        EXPECT_FALSE(found);
        EXPECT_TRUE(c.log.has("Velmor Setup Wizard Cannot locate old service " + name + ".\r\n")) << c.log.all();
        EXPECT_EQ(c.count("Velmor Setup Wizard"), 1) << c.log.all();
        // No manager message appears, because the stop is never attempted once the look-up fails.
        EXPECT_EQ(c.count("CSimpleServiceManager"), 0) << c.log.all();
    }
}

TEST(StopOldService, RunningServiceIsAskedToStop) {
    TestService service("run", "normal");
    service.start();
    Context c;
    bool found = false;
    EXPECT_EQ(StopOldService(&c.context, service.name(), &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(c.log.has("Velmor Setup Wizard Found old service " + service.name() + ". Attempting to stop it...\r\n"))
        << c.log.all();
    EXPECT_TRUE(c.log.has(StoppedLine(service.name()))) << c.log.all();
    // The service must actually reach SERVICE_STOPPED within 30 seconds, not just be asked to
    // stop.
    EXPECT_TRUE(service.waitFor(SERVICE_STOPPED, 30000));
}

TEST(StopOldService, StoppedServiceIsLeftAlone) {
    TestService service("idle", "normal");
    Context c;
    bool found = false;
    // A service that was never started still gives 0 and the success line, and it stays stopped.
    EXPECT_EQ(StopOldService(&c.context, service.name(), &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(c.log.has(StoppedLine(service.name()))) << c.log.all();
    EXPECT_EQ(service.state().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST(StopOldService, RefusedStopIsReported) {
    TestService service("refuse", "refuse");
    service.start();
    Context c;
    bool found = false;
    DWORD result = StopOldService(&c.context, service.name(), &found);
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_TRUE(found);
    EXPECT_TRUE(c.log.has("CSimpleServiceManager::StopThisService Warning: Could not stop Service " + service.name() +
                          " ().\r\n"))
        << c.log.all();
    // The last error is logged in hex as 0x41C, and the final message gives the same code in
    // decimal, 1052, the value of ERROR_INVALID_SERVICE_CONTROL.
    EXPECT_TRUE(c.log.contains("Last Error = 0x41C, ")) << c.log.all();
    EXPECT_TRUE(c.log.has("Velmor Setup Wizard Unable to stop the service " + service.name() +
                          " - you must manually stop the service and run the install again. Error 1052.\r\n"))
        << c.log.all();
    EXPECT_EQ(service.state().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST(StopOldService, StopPendingIsNotAskedAgain) {
    TestService service("pending", "pending");
    service.start();
    {
        Context first;
        bool found = false;
        // The first call sends the stop, and this service then stays in stop pending.
        EXPECT_EQ(StopOldService(&first.context, service.name(), &found), 0u);
    }
    ASSERT_TRUE(service.waitFor(SERVICE_STOP_PENDING, 30000));
    Context c;
    bool found = false;
    EXPECT_EQ(StopOldService(&c.context, service.name(), &found), 0u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(c.log.has(StoppedLine(service.name()))) << c.log.all();
    // The second call reports success without sending a second stop request, so no "Could not
    // stop" warning is logged.
    EXPECT_FALSE(c.log.contains("Could not stop")) << c.log.all();
}

TEST(ServiceDefinition, ConfigurationIsRead) {
    // Dependencies are passed as a double-null-terminated list.
    TestService service("config", "normal", "castopDepA\0castopDepB\0", "Runs the JOV test server for a while");
    CSimpleServiceManager<char> manager;
    manager.service.name = service.name();
    ServiceDefinition out;
    // Preset to 0x1234 to show that GetServiceDefinition leaves desiredAccess unwritten.
    out.desiredAccess = 0x1234;
    EXPECT_EQ(manager.GetServiceDefinition(out), 0u);
    EXPECT_EQ(out.name, service.name());
    EXPECT_EQ(out.displayName, "JOV test service config");
    // Wine keeps no dependencies (neither CreateServiceA nor
    // ChangeServiceConfigW stores them), so their ";" join cannot be shown.
    EXPECT_EQ(out.description, "Runs the JOV test server for a while");
    EXPECT_NE(out.imagePath.find("normal"), std::string::npos) << out.imagePath;
    EXPECT_EQ(out.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(out.serviceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(out.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(out.tagId, "");
    EXPECT_EQ(out.desiredAccess, 0x1234u) << "left as it was";

    manager.service.name = "castop_no_such_service";
    EXPECT_EQ(manager.GetServiceDefinition(out), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(ServiceDefinition, ResetDefaults) {
    ServiceDefinition d;
    d.name = "x";
    d.displayName = "kept";
    d.startType = 2;
    // Reset clears name but keeps displayName. It sets the numeric fields to the values checked
    // below and imagePath to the running module's path.
    d.Reset();
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.displayName, "kept");
    EXPECT_EQ(d.startType, 3u);
    EXPECT_EQ(d.desiredAccess, 0xF01FFu);
    EXPECT_EQ(d.serviceType, 0x110u);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_EQ(d.imagePath, self);
}

} // namespace
