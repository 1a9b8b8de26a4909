// Empty registry levels of the product's key.
#include "RegistryCleanup.h"

#include <string>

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

void RemoveEmptyRegistryLevels(HKEY hive, const char* subPath, const char* regPathVersion, REGSAM viewFlags) {
    if (subPath == nullptr) subPath = "";
    if (regPathVersion == nullptr) regPathVersion = "";
    if (HasRelativeLevels(subPath) || HasRelativeLevels(regPathVersion)) return;
    // A made-up share root turns the key path into a folder path, whose
    // levels are then taken off one by one.
    CConvString text;
    text.Format("\\\\A\\X\\%s\\%s\\", subPath, regPathVersion);
    APath levels;
    if (levels.ParseFolder(text.c_str()) != 0) return;
    levels.MakeRelative();
    while (!levels.directories.empty()) {
        CConvString key = levels.GetFolder();
        if (!key.empty() && key[0] == '\\') key.erase(0, 1);
        TrimTrailingBackslashes(key);
        if (IsRegistryKeyEmpty(hive, key.c_str(), viewFlags, REGKEY_CHECK_ALL)) {
            // Deleted only as the empty key it was found to be, never as a tree.
            RegDeleteKeyExA(hive, key.c_str(), viewFlags & kViewBits, 0);
        }
        levels.RemoveLastDirectory();
    }
}
