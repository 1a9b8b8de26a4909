// The server's service "jovservice" when it will not stop: the stop of the
// installation goes on with the processes, and RestartManagerFixup hands the
// service to the Restart Manager (a recording stand-in). These tests install
// a service of that very name, so they run here, one after another in a
// prefix of their own.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apptree.h"
#include "rm_recorder.h"
#include "test_service.h"
#include "StopApps.h"
#include "msitest.h"

namespace {

struct Session {
    explicit Session(const std::string& root) {
        pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
        pkg.property("QBN_BROWSE_HOME_ROOT_64", root);
        pkg.property("MsiRestartManagerSessionKey", "key-2");
        handle = pkg.open();
        pkg.cost();
    }
    msitest::Package pkg;
    MSIHANDLE handle = 0;
};

// A started service "jovservice" (as `mode` has it) and the fixup run for
// an installation folder in which nothing runs.
struct FixupWithNothingRunning {
    explicit FixupWithNothingRunning(const char* mode) : service("jovservice", mode, nullptr, nullptr, true) {
        service.start();
        session.emplace(empty.root() + "\\");
        RunRestartManagerFixup(session->handle, &rm);
    }
    TestService service;
    jovtest::FixtureRoot empty{"castop-rm", false};
    msitest::LogCapture log;
    RecordingRestartManager rm;
    std::optional<Session> session;
};

const char kUnable[] =
    "Velmor Setup Wizard Unable to stop the service jovservice - you must manually stop the service and run the "
    "install again. Error 1052.\r\n";

TEST(ServiceThatWillNotStop, RestartManagerGetsTheServiceAndTheProcesses) {
    TestService service("jovservice", "refuse", nullptr, nullptr, true);
    service.start();
    apptree::Tree tree({"inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    RecordingRestartManager rm;
    EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm), 0u);

    EXPECT_TRUE(log.has(kUnable)) << log.all();
    ASSERT_EQ(rm.joins.size(), 2u) << "one session for the service, one for the processes";
    ASSERT_EQ(rm.registrations.size(), 2u);
    EXPECT_EQ(rm.registrations[0].services, std::vector<std::wstring>{L"jovservice"});
    EXPECT_TRUE(rm.registrations[0].processes.empty());
    ASSERT_EQ(rm.registrations[1].processes.size(), 1u);
    EXPECT_EQ(rm.registrations[1].processes[0].dwProcessId, tree.child("inst\\bin\\jovsvr.exe").pid());
    EXPECT_EQ(rm.ends.size(), 2u);
    EXPECT_TRUE(log.has(" Adding service shutdown to restart manager session.")) << log.all();
    EXPECT_TRUE(log.has(" RmRegisterResource jovservice [service] = 0\r\n")) << log.all();
    EXPECT_TRUE(tree.child("inst\\bin\\jovsvr.exe").running());
}

TEST(ServiceThatWillNotStop, OnlyTheServiceIsRegisteredWhenNothingRuns) {
    FixupWithNothingRunning run("refuse");
    ASSERT_EQ(run.rm.joins.size(), 1u);
    ASSERT_EQ(run.rm.registrations.size(), 1u);
    EXPECT_EQ(run.rm.registrations[0].services, std::vector<std::wstring>{L"jovservice"});
}

TEST(ServiceThatWillNotStop, PrivilegedStopGoesOnWithTheProcesses) {
    TestService service("jovservice", "refuse", nullptr, nullptr, true);
    service.start();
    apptree::Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
    StopInstallationProcesses(context);
    EXPECT_TRUE(log.has(kUnable)) << log.all();
    EXPECT_EQ(tree.child("inst\\lib\\jdk\\bin\\java.exe").exitCode(), 1467u);
    EXPECT_EQ(tree.child("inst\\bin\\jovsvr.exe").exitCode(), 1467u);
}

TEST(ServiceThatWillNotStop, ARunningServiceThatStopsNeedsNoRegistration) {
    FixupWithNothingRunning run("normal");
    EXPECT_TRUE(run.rm.joins.empty());
    EXPECT_TRUE(run.log.has("Velmor Setup Wizard Found old service jovservice. Attempting to stop it...\r\n"))
        << run.log.all();
    EXPECT_TRUE(run.service.waitFor(SERVICE_STOPPED, 30000));
}

} // namespace
