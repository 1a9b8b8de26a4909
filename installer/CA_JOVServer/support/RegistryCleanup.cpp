// Empty registry levels of the product's key.
#include "RegistryCleanup.h"

#include <string>
#include <vector>

#include "APath.h"
#include "ConvString.h"

namespace {

constexpr REGSAM kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

bool HasRelativeLevels(const char* text) {
    std::string level;
    for (const char* p = text;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (level == "." || level == "..") return true;
            level.clear();
            if (*p == 0) return false;
        } else {
            level += *p;
        }
    }
}

}  // namespace

bool IsRegistryKeyEmpty(HKEY root, const char* subKey, REGSAM viewFlags, int check) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, (viewFlags & kViewBits) | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD subKeys = 0, values = 0;
    const LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    switch (check) {
    case REGKEY_CHECK_SUBKEYS:
        return subKeys == 0;
    case REGKEY_CHECK_VALUES:
        return values == 0;
    default:
        return subKeys == 0 && values == 0;
    }
}

namespace {

using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);

// Deletes the key the handle is open on (opened with DELETE): the very key
// that was checked, never one that a name leads to now.
LONG DeleteOpenKey(HKEY key) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto deleteKey = ntdll != nullptr ? reinterpret_cast<NtDeleteKeyFn>(
                                            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")))
                                      : nullptr;
    if (deleteKey == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    return deleteKey(key) >= 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A key opened with REG_OPTION_OPEN_LINK is a registry link when it holds
// the link's target value.
bool IsRegistryLink(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    const LONG rc = RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size);
    return (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && type == REG_LINK;
}

}  // namespace

void RemoveEmptyRegistryLevels(HKEY hive, const char* subPath, const char* regPathVersion, REGSAM viewFlags,
                               const RegistryNote& note) {
    if (subPath == nullptr) subPath = "";
    if (regPathVersion == nullptr) regPathVersion = "";
    if (HasRelativeLevels(subPath) || HasRelativeLevels(regPathVersion)) return;
    // A made-up share root turns the key path into a folder path, whose
    // levels are then taken one by one.
    CConvString text;
    text.Format("\\\\A\\X\\%s\\%s\\", subPath, regPathVersion);
    APath levels;
    if (levels.ParseFolder(text.c_str()) != 0) return;
    levels.MakeRelative();
    // Each level is opened relative to the one above it without following a
    // link (REG_OPTION_OPEN_LINK): a level that is a link is left, with what
    // lies below it, and its target is never looked at.
    struct Level {
        HKEY key;
        CConvString path;
        bool deletable;
    };
    std::vector<Level> opened;
    HKEY parent = hive;
    CConvString path;
    for (const CConvString& name : levels.directories) {
        if (!path.empty()) path += "\\";
        path += name;
        HKEY key = nullptr;
        const REGSAM access = (viewFlags & kViewBits) | KEY_QUERY_VALUE;
        // A level that may not be deleted (Software itself, for one) is still
        // passed through.
        bool deletable = RegOpenKeyExA(parent, name.c_str(), REG_OPTION_OPEN_LINK, access | DELETE, &key) ==
                         ERROR_SUCCESS;
        if (!deletable && RegOpenKeyExA(parent, name.c_str(), REG_OPTION_OPEN_LINK, access, &key) != ERROR_SUCCESS)
            break;
        if (IsRegistryLink(key)) {
            RegCloseKey(key);
            if (note) {
                CConvString line;
                line.Format("Velmor Setup Wizard::Registry key %s is a link; left in place.", path.c_str());
                note(line);
            }
            break;
        }
        opened.push_back({key, path, deletable});
        parent = key;
    }
    // From the deepest level up: each one that holds neither values nor sub
    // keys is deleted through its own handle.
    for (auto level = opened.rbegin(); level != opened.rend(); ++level) {
        DWORD subKeys = 0, values = 0;
        const LONG rc = RegQueryInfoKeyA(level->key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                         nullptr, nullptr, nullptr, nullptr);
        if (level->deletable && rc == ERROR_SUCCESS && subKeys == 0 && values == 0) DeleteOpenKey(level->key);
        RegCloseKey(level->key);
    }
}
