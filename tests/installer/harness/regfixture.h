// Registry fixtures for the storage tests: a key of its own per test below
// HKLM\Software\JovTest (both views), removed again afterwards, and plain
// registry calls to set up and inspect keys without the code under test.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace regtest {

constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;

// HKLM\Software\JovTest\<test>_<pid>: the sub path (no root) of a test.
inline std::string UniqueBase(const char* prefix = "Software\\JovTest") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "_" + info->name() : "free";
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';
    }
    return std::string(prefix) + "\\" + name + "_" + std::to_string(GetCurrentProcessId());
}

// The Wow6432Node form of a sub path below Software: where the 32-bit view
// of HKLM\Software\... lies in the 64-bit registry.
inline std::string Wow(const std::string& sub) {
    return std::string("Software\\Wow6432Node").append(sub.substr(std::string("Software").size()));
}

inline bool Exists(HKEY root, const std::string& sub, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline void Create(HKEY root, const std::string& sub, REGSAM view) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr))
        << sub;
    RegCloseKey(key);
}

inline void Put(HKEY root, const std::string& sub, REGSAM view, const char* name, DWORD type, const void* data,
                DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr))
        << sub;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

inline void PutString(HKEY root, const std::string& sub, REGSAM view, const char* name, const std::string& text,
                      DWORD type = REG_SZ) {
    Put(root, sub, view, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

inline void PutDword(HKEY root, const std::string& sub, REGSAM view, const char* name, DWORD value) {
    Put(root, sub, view, name, REG_DWORD, &value, sizeof(value));
}

// Type and bytes of a value; type REG_NONE with no bytes and false when absent.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    std::string text() const {
        std::string s(bytes.begin(), bytes.end());
        while (!s.empty() && s.back() == 0) s.pop_back();
        return s;
    }
};

inline bool Get(HKEY root, const std::string& sub, REGSAM view, const char* name, Value& out) {
    out = Value();
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        out.bytes.resize(size);
        rc = RegQueryValueExA(key, name, nullptr, &type, out.bytes.data(), &size);
        out.bytes.resize(size);
        out.type = type;
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

inline std::vector<std::string> SubKeys(HKEY root, const std::string& sub, REGSAM view) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return names;
    char buffer[256];
    for (DWORD i = 0;; ++i) {
        DWORD chars = sizeof(buffer);
        if (RegEnumKeyExA(key, i, buffer, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(buffer, chars);
    }
    RegCloseKey(key);
    return names;
}

inline void RemoveTree(HKEY root, const std::string& sub) {
    for (REGSAM view : {k32, k64}) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
            RegDeleteTreeA(key, nullptr);
            RegCloseKey(key);
            RegDeleteKeyExA(root, sub.c_str(), view, 0);
        }
    }
}

// A key of its own below HKLM\Software\JovTest for each test, in both views.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = UniqueBase();
        RemoveTree(HKEY_LOCAL_MACHINE, base);
    }
    void TearDown() override { RemoveTree(HKEY_LOCAL_MACHINE, base); }

    // The sub path of a key below the test's own.
    std::string Sub(const std::string& rel) const { return rel.empty() ? base : base + "\\" + rel; }
    // Its key path as a storage names it.
    std::string Path(const std::string& rel) const { return std::string("LM\\").append(Sub(rel)); }

    std::string base;
};

}  // namespace regtest
