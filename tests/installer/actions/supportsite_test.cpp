// VisitSupportSite: the shell's "open" of the package's support address,
// seen through a recorder registered as the handler of https addresses.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "msitest.h"

namespace {

// Checks that VisitSupportSite opens only a web address. The test registers a copy of the
// launch-child program as the machine-wide https open command. It then runs the action through the
// library three times, with URL_VisitSupportSite unset, set to that program's own path, and set to
// an https address. Each call must return 0. The test polls the browser.record file beside the
// copy and expects exactly one launch, carrying the https address. HttpsHandler keeps the key's
// previous default value for its lifetime and puts it back afterwards.
const char kCommandKey[] = "Software\\Classes\\https\\shell\\open\\command";

// Points the https handler at a program for the test's lifetime.
class HttpsHandler {
public:
    explicit HttpsHandler(const std::string& command) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCommandKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        char old[2048] = {};
        // One byte is held back, so a stored value without a terminator still ends on the zeroed
        // last byte of old.
        DWORD size = sizeof old - 1, type = 0;
        // had_ records whether a default value existed. The destructor uses it to choose between
        // restoring old_ and deleting the value it set.
        had_ = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
        old_ = old;
        // The size counts the terminating NUL, which a REG_SZ value is stored with.
        RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1));
        RegCloseKey(key);
    }
    ~HttpsHandler() {
        HKEY key = nullptr;
        // If the key can no longer be opened, nothing is restored or deleted.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCommandKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
        if (had_)
            RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()),
                           static_cast<DWORD>(old_.size() + 1));
        else
            RegDeleteValueA(key, nullptr);
        RegCloseKey(key);
    }

private:
    bool had_ = false;
    std::string old_;
};

UINT Visit(const msitest::Library& dll, const std::string& address) {
    msitest::Package pkg;
    // An empty address leaves the property absent rather than setting it to an empty string.
    if (!address.empty()) pkg.property("URL_VisitSupportSite", address);
    MSIHANDLE h = pkg.open();
    return dll.call("VisitSupportSite", h);
}

TEST(VisitSupportSite, OpensOnlyAWebAddress) {
    jovtest::FixtureRoot fixture("castop-site", false);
    std::string browser = fixture.path("browser.exe");
    jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), browser);
    fixture.write("browser.script", "exit:0\n");
    // The quotes keep a path with spaces as one argument, and the shell puts the opened address in
    // place of %1.
    HttpsHandler handler("\"" + browser + "\" \"%1\"");
    msitest::Library dll;

    // Nothing to open, and a program's path, which the shell would run.
    EXPECT_EQ(Visit(dll, ""), 0u);
    // A path to an executable is something the shell would run, so the action must not hand it
    // over, yet it still reports success.
    EXPECT_EQ(Visit(dll, browser), 0u);
    EXPECT_EQ(Visit(dll, "https://support.example.com/jov?topic=install"), 0u);

    std::string record;
    // Polls every 100 ms for up to 600 rounds (60 s) until the record holds "end\n". The file may
    // not exist yet on the first rounds.
    for (int i = 0; i < 600 && record.find("end\n") == std::string::npos; ++i) {
        Sleep(100);
        if (fixture.exists("browser.record")) record = fixture.read("browser.record");
    }
    EXPECT_NE(record.find("https://support.example.com/jov?topic=install"), std::string::npos) << record;
    // The extra half second gives a late second launch time to append to the record before the
    // launches are counted.
    Sleep(500);
    record = fixture.read("browser.record");
    size_t runs = 0;
    // Each occurrence of "cmdline=" is counted as one launch. A count of one means neither the
    // empty address nor the program path started anything.
    for (size_t at = record.find("cmdline="); at != std::string::npos; at = record.find("cmdline=", at + 1)) ++runs;
    EXPECT_EQ(runs, 1u) << record;
}

} // namespace
