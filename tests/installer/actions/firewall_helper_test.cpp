// WindowsFirewallHelper: its rules over the recording stand-in, and a run
// against Wine's own firewall objects.
#include "FirewallRecorder.h"
#include "WindowsFirewallHelper.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

namespace {

using fwtest::FirewallState;
using fwtest::RecordingSession;

struct FirewallHelperRules : ::testing::Test {
    FirewallState state;
    RecordingSession session{state};
    WindowsFirewallHelper helper;
    void SetUp() override { ASSERT_EQ(helper.Initialize(session), S_OK); }
};

TEST_F(FirewallHelperRules, PortAddIsRefusedWhenOpenAndEnabled) {
    EXPECT_TRUE(helper.AddPort(8080, 6, L"Web"));
    EXPECT_EQ(state.ports.at({8080, 6}).name, "Web");
    // A second add of the same port adds nothing and fails after a successful
    // look-up, saying that the port is open already.
    state.events.clear();
    helper.lastHResult = E_FAIL;
    EXPECT_FALSE(helper.AddPort(8080, 6, L"Web again"));
    EXPECT_EQ(helper.lastHResult, S_OK);
    EXPECT_EQ(helper.lastWin32Error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(state.events, (std::vector<std::string>{"is port 8080/6"}));
    // The same number with another protocol is another port.
    EXPECT_TRUE(helper.AddPort(8080, 17, L"Udp"));
    // A listed but disabled port is added again.
    state.ports[{8080, 6}].enabled = false;
    EXPECT_TRUE(helper.AddPort(8080, 6, L"Again"));
    EXPECT_EQ(state.ports.at({8080, 6}).name, "Again");
}

TEST_F(FirewallHelperRules, EmptyNamesFailWithOutOfMemory) {
    EXPECT_FALSE(helper.AddPort(81, 6, L""));
    EXPECT_EQ(helper.lastHResult, E_OUTOFMEMORY);
    EXPECT_EQ(helper.lastWin32Error, 14u);
    EXPECT_TRUE(state.ports.empty());

    helper.lastHResult = S_OK;
    helper.lastWin32Error = 0;
    EXPECT_FALSE(helper.AddAuthorizedApplication(L"", L"C:\\a\\b.exe"));
    EXPECT_EQ(helper.lastHResult, E_OUTOFMEMORY);
    EXPECT_EQ(helper.lastWin32Error, 14u);

    helper.lastHResult = S_OK;
    EXPECT_FALSE(helper.AddAuthorizedApplication(L"App", L""));
    EXPECT_EQ(helper.lastHResult, E_OUTOFMEMORY);
    EXPECT_FALSE(helper.AddAuthorizedApplication(nullptr, L"C:\\a.exe"));
    EXPECT_TRUE(state.apps.empty());
}

TEST_F(FirewallHelperRules, RemovingAPortThatIsNotOpenSucceedsWithoutACall) {
    EXPECT_TRUE(helper.RemovePort(9000, 6));
    EXPECT_EQ(state.events, (std::vector<std::string>{"open profile", "is port 9000/6"}));
    state.ports[{9000, 6}] = {"x", true};
    EXPECT_TRUE(helper.RemovePort(9000, 6));
    EXPECT_TRUE(state.ports.empty());
    // A failed removal keeps its HRESULT.
    state.ports[{9000, 6}] = {"x", true};
    state.failures["RemovePort"] = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(helper.RemovePort(9000, 6));
    EXPECT_EQ(helper.lastHResult, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST_F(FirewallHelperRules, ApplicationAlreadyListedAndEnabledGives197) {
    EXPECT_TRUE(helper.AddAuthorizedApplication(L"Server", L"C:\\p\\s.exe"));
    EXPECT_FALSE(helper.AddAuthorizedApplication(L"Server", L"C:\\p\\s.exe"));
    EXPECT_EQ(helper.lastWin32Error, 197u);
    state.apps["C:\\p\\s.exe"].enabled = false;
    EXPECT_TRUE(helper.AddAuthorizedApplication(L"Server 2", L"C:\\p\\s.exe"));
    EXPECT_EQ(helper.lastWin32Error, 0u);
    EXPECT_TRUE(helper.RemoveAuthorizedApplication(L"C:\\p\\s.exe"));
    EXPECT_TRUE(state.apps.empty());
}

TEST_F(FirewallHelperRules, LookUpFailureIsNotAnOpenPort) {
    state.failures["GetPortEnabled"] = E_ACCESSDENIED;
    EXPECT_FALSE(helper.IsPortEnabled(1, 6));
    EXPECT_EQ(helper.lastHResult, E_ACCESSDENIED);
    // Nothing to remove when the port cannot be looked up.
    EXPECT_TRUE(helper.RemovePort(1, 6));
    // The add goes on and its own failure is kept.
    state.failures["AddPort"] = E_UNEXPECTED;
    EXPECT_FALSE(helper.AddPort(1, 6, L"n"));
    EXPECT_EQ(helper.lastHResult, E_UNEXPECTED);
}

TEST(FirewallHelper, NoProfileRefusesEverything) {
    FirewallState state;
    state.openResult = HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED);
    RecordingSession session(state);
    WindowsFirewallHelper helper;
    EXPECT_EQ(helper.Initialize(session), HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED));
    EXPECT_FALSE(helper.AddPort(1, 6, L"n"));
    EXPECT_FALSE(helper.RemovePort(1, 6));
    EXPECT_FALSE(helper.AddAuthorizedApplication(L"n", L"C:\\x.exe"));
    EXPECT_FALSE(helper.RemoveAuthorizedApplication(L"C:\\x.exe"));
    EXPECT_EQ(state.events, (std::vector<std::string>{"open profile"}));
}

TEST(FirewallHelper, ReleasesTheProfileWhenDestroyed) {
    FirewallState state;
    RecordingSession session(state);
    {
        WindowsFirewallHelper helper;
        ASSERT_EQ(helper.Initialize(session), S_OK);
    }
    EXPECT_EQ(state.events.back(), "release profile");
}

// Wine's legacy firewall objects: every port looks open and enabled (Item
// answers S_OK with an enabled port), so an add is refused after a successful
// look-up and a removal reaches Remove, which Wine does not implement. An
// application is found but not enabled; its add and removal answer S_OK and
// nothing is stored.
TEST(FirewallHelper, WineOwnObjects) {
    auto session = MakeNetFwSession();
    session->Begin();
    {
        WindowsFirewallHelper helper;
        HRESULT hr = helper.Initialize(*session);
        ASSERT_EQ(hr, S_OK) << std::hex << hr;
        EXPECT_TRUE(helper.IsPortEnabled(48123, 6));
        EXPECT_FALSE(helper.AddPort(48123, 6, L"jov test port"));
        EXPECT_EQ(helper.lastHResult, S_OK);
        EXPECT_FALSE(helper.RemovePort(48123, 6));
        EXPECT_EQ(helper.lastHResult, E_NOTIMPL);

        const wchar_t* app = L"C:\\windows\\system32\\cmd.exe";
        EXPECT_FALSE(helper.IsApplicationEnabled(app));
        EXPECT_TRUE(helper.AddAuthorizedApplication(L"jov test", app));
        EXPECT_FALSE(helper.IsApplicationEnabled(app));
        EXPECT_TRUE(helper.RemoveAuthorizedApplication(app));
    }
    session->End();
}

// The session leaves COM as it found it: on a thread whose apartment is
// already multithreaded its own CoInitialize fails, and its end must not
// take away the apartment that the thread entered itself. A probe call of
// CoInitializeEx answers S_FALSE while the thread is still in its apartment
// and S_OK when it was left.
TEST(FirewallSession, EndsOnlyTheApartmentItEntered) {
    constexpr DWORD kNone = ~0u;
    struct Case {
        const char* what;
        DWORD threadModel;  // what the thread entered first; kNone: nothing
        HRESULT probe;      // the answer of CoInitializeEx(model) after End
    } cases[] = {
        {"multithreaded thread", COINIT_MULTITHREADED, S_FALSE},
        {"apartment thread", COINIT_APARTMENTTHREADED, S_FALSE},
        {"thread without COM", kNone, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT probe = E_FAIL;
        std::thread([&] {
            const DWORD model = c.threadModel == kNone ? DWORD{COINIT_APARTMENTTHREADED} : c.threadModel;
            if (c.threadModel != kNone) CoInitializeEx(nullptr, c.threadModel);
            auto session = MakeNetFwSession();
            session->Begin();
            session->End();
            probe = CoInitializeEx(nullptr, model);
            if (SUCCEEDED(probe)) CoUninitialize();
            if (c.threadModel != kNone) CoUninitialize();
        }).join();
        EXPECT_EQ(probe, c.probe) << std::hex << probe;
    }
}

}  // namespace
