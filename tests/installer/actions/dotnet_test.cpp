// CheckForDotNet over registry fixtures of the framework's setup keys, written
// in the 32-bit view that the delivered (32-bit) library reads. The key is a
// fixed machine key, so all cases run one after another in one test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "msitest.h"

namespace {

// Registry path below HKEY_LOCAL_MACHINE under which every fixture value is written and which
// clearNdp deletes; a Value's key such as "v4\\Full" becomes a subkey of it.
constexpr const char* kNdp = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

// One registry value of a fixture; write takes the key, name and data from it and opens the key in
// the value's own view.
struct Value {
    std::string key;    // below NDP
    std::string name;   // "" is the key's default value
    std::string text;   // REG_SZ, or a number written as REG_DWORD when dword is set
    bool dword = false;
    // The 32-bit view by default, so an entry built with dw or sz lands where the 32-bit library
    // looks; only the "only in the 64-bit view" case sets KEY_WOW64_64KEY, to show that such a
    // value is not seen.
    REGSAM view = KEY_WOW64_32KEY;
};

// Both helpers leave view at its default; dw stores the number as decimal text, which write turns
// back into a DWORD, e.g. 1 becomes "1" and then the REG_DWORD 1.
Value dw(const std::string& key, const std::string& name, DWORD v) { return {key, name, std::to_string(v), true}; }
Value sz(const std::string& key, const std::string& name, const std::string& v) { return {key, name, v, false}; }

// Deletes the whole NDP tree in both views, so no value from an earlier case, or one left in the
// other view, reaches the next case; a parent key that cannot be opened is skipped.
void clearNdp()
{
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY parent = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\NET Framework Setup", 0, KEY_ALL_ACCESS | view,
                          &parent) == ERROR_SUCCESS) {
            RegDeleteTreeA(parent, "NDP");
            RegCloseKey(parent);
        }
    }
}

// Creates the value's key, with any missing parent keys, in the value's own view and sets one
// value; ASSERT_EQ in a void helper returns only from write, though the test is still marked
// failed.
void write(const Value& v)
{
    std::string path = std::string(kNdp) + "\\" + v.key;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | v.view, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    if (v.dword) {
        DWORD n = std::stoul(v.text);
        // An empty name passes nullptr, which sets the key's default value, as the "DePrecated"
        // entry under v4.0 needs.
        RegSetValueExA(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&n),
                       sizeof n);
    } else {
        // The size counts the terminating null, so the REG_SZ data is stored with it.
        RegSetValueExA(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(v.text.c_str()), static_cast<DWORD>(v.text.size() + 1));
    }
    RegCloseKey(key);
}

// Each case builds its registry from an empty NDP tree, sets its inputs on a fresh package and
// lists the properties it expects; cases() adds the rest.
struct DotNetCase {
    const char* name;
    std::vector<Value> registry;
    std::map<std::string, std::string> inputs;    // package properties
    std::map<std::string, std::string> expected;  // properties after the call ("" = empty or not set)
};

// Read alone, these give three versions joined by ';', the type list
// "2.0=Setup;3.0=Setup;3.5=Setup" and the maximum 3.5.30729.4926; the first three cases differ
// only in the minimum they set over them.
const std::vector<Value> kSetupLines = {
    dw("v2.0.50727", "Install", 1), sz("v2.0.50727", "Version", "2.0.50727.4927"),
    dw("v3.0", "Install", 1),       sz("v3.0", "Version", "3.0.30729.4926"),
    dw("v3.5", "Install", 1),       sz("v3.5", "Version", "3.5.30729.4926"),
};

std::vector<DotNetCase> cases()
{
    // The properties every case checks; any one a case does not list must be empty or unset after
    // the call.
    const char* all[] = {"FoundDotNetVersionList", "FoundDotNetVersionWithTypeList", "MaxDotNetVersionList",
                         "DotNet4FullProfile", "DotNet4ClientProfile", "DotNetVersionOK", "DotNetVersionType",
                         "ERROR_MinimumDotNetVersion"};
    std::vector<DotNetCase> list = {
        {"three setup lines, no minimum",
         kSetupLines,
         {},
         {{"FoundDotNetVersionList", "2.0.50727.4927;3.0.30729.4926;3.5.30729.4926"},
          {"FoundDotNetVersionWithTypeList", "2.0=Setup;3.0=Setup;3.5=Setup"},
          {"MaxDotNetVersionList", "3.5.30729.4926"},
          {"DotNetVersionOK", "3.5.30729.4926"}}},
        {"minimum above the maximum",
         kSetupLines,
         {{"MinimumDotNetVersion", "4.0"}},
         {{"FoundDotNetVersionList", "2.0.50727.4927;3.0.30729.4926;3.5.30729.4926"},
          {"FoundDotNetVersionWithTypeList", "2.0=Setup;3.0=Setup;3.5=Setup"},
          {"MaxDotNetVersionList", "3.5.30729.4926"}}},
        {"bad minimum",
         kSetupLines,
         {{"MinimumDotNetVersion", "v4.0"}},
         {{"FoundDotNetVersionList", "2.0.50727.4927;3.0.30729.4926;3.5.30729.4926"},
          {"FoundDotNetVersionWithTypeList", "2.0=Setup;3.0=Setup;3.5=Setup"},
          {"MaxDotNetVersionList", "3.5.30729.4926"},
          {"ERROR_MinimumDotNetVersion", "MinimumDotNetVersion property value is bad"}}},
        {"lone client profile excluded",
         {dw("v4\\Client", "Install", 1), sz("v4\\Client", "Version", "4.0.30319")},
         {{"DotNetExclude4ClientProfile", "1"}},
         {{"FoundDotNetVersionWithTypeList", "4.0=Client"}, {"DotNet4ClientProfile", "4.0.30319"}}},
        {"lone client profile counted",
         {dw("v4\\Client", "Install", 1), sz("v4\\Client", "Version", "4.0.30319")},
         {{"DotNetExclude4ClientProfile", "0"}},
         {{"FoundDotNetVersionList", "4.0.30319"},
          {"FoundDotNetVersionWithTypeList", "4.0=Client"},
          {"MaxDotNetVersionList", "4.0.30319"},
          {"DotNet4ClientProfile", "4.0.30319"},
          {"DotNetVersionOK", "4.0.30319"}}},
        {"full profile, a deprecated line and a line without Version",
         {dw("v1.1.4322", "Install", 1), sz("v4.0", "", "DePrecated"), dw("v4.0", "Install", 1),
          dw("v4\\Full", "Install", 1), sz("v4\\Full", "Version", "4.8.09032"), dw("v4\\Client", "Install", 1),
          sz("v4\\Client", "Version", "4.8.09032")},
         {{"MinimumDotNetVersion", "4.5"}},
         {{"FoundDotNetVersionList", "1.1.4322;4.8.09032"},
          {"FoundDotNetVersionWithTypeList", "1.1=Setup;4.8=Full"},
          {"MaxDotNetVersionList", "4.8.9032"},
          {"DotNet4FullProfile", "4.8.09032"},
          {"DotNetVersionOK", "4.8.9032"},
          {"DotNetVersionType", "Full"}}},
        {"a later full 4.0 turns the client entries into full ones",
         {dw("v4\\Client", "Install", 1), sz("v4\\Client", "Version", "4.0.30319"), dw("v4.0\\Full", "Install", 1),
          sz("v4.0\\Full", "Version", "4.0.30319")},
         {},
         {{"FoundDotNetVersionList", "4.0.30319;4.0.30319"},
          {"FoundDotNetVersionWithTypeList", "4.0=Full;4.0=Full"},
          {"MaxDotNetVersionList", "4.0.30319"},
          {"DotNet4FullProfile", "4.0.30319"},
          {"DotNetVersionOK", "4.0.30319"}}},
        {"setup key probe and zero probes",
         {dw("v3.0", "Install", 0), dw("v3.0\\Setup", "InstallSuccess", 1), sz("v3.0\\Setup", "Version", "3.0.4506.30"),
          sz("v3.5", "Install", "0")},
         {},
         {{"FoundDotNetVersionList", "3.0.4506.30"},
          {"FoundDotNetVersionWithTypeList", "3.0=Setup"},
          {"MaxDotNetVersionList", "3.0.4506.30"},
          {"DotNetVersionOK", "3.0.4506.30"}}},
        {"only in the 64-bit view: not seen",
         {{"v4\\Full", "Install", "1", true, KEY_WOW64_64KEY}, {"v4\\Full", "Version", "4.8.09032", false, KEY_WOW64_64KEY}},
         {{"MinimumDotNetVersion", "2.0"}},
         {}},
        {"no setup key at all", {}, {}, {}},
    };
    // emplace keeps a value the case already lists and adds "" for every other property; e.g. "no
    // setup key at all" ends up expecting all eight empty.
    for (DotNetCase& c : list)
        for (const char* p : all)
            c.expected.emplace(p, "");  // every other property empty or not set
    return list;
}

TEST(CheckForDotNet, RegistryFixtures)
{
    // One loaded library serves all cases.
    msitest::Library dll;
    for (const DotNetCase& c : cases()) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote before this case's values go in.
        clearNdp();
        for (const Value& v : c.registry)
            write(v);
        msitest::Package pkg;
        for (const auto& [name, value] : c.inputs)
            pkg.property(name, value);
        MSIHANDLE h = pkg.open();
        // The call returns 0 in every case, a bad minimum included, which shows up only in
        // ERROR_MinimumDotNetVersion.
        EXPECT_EQ(dll.call("CheckForDotNet", h), 0u);
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(pkg.get(name), value) << name;
    }
    // Deletes the last case's tree, so the test leaves no NDP key in either view.
    clearNdp();
}

} // namespace
