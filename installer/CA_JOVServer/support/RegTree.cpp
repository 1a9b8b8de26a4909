// Registry tree operations of RegStorage: creating, copying, moving and
// deleting keys, sections and values, and the free functions that delete
// trees below an open key.
#include <vector>

#include "RegStorage.h"

namespace {

// RegDeleteKeyExA takes only these view bits from an access mask, so each delete passes
// accessFlags masked to them and deletes in the same view the key was opened in.
constexpr REGSAM kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// Joins with exactly one backslash: ("LM\Soft", "Sec") and ("LM\Soft\", "Sec") both give
// "LM\Soft\Sec", and an empty sub returns base unchanged, so JoinKeyPath(name, "") names the main
// key itself.
CConvString JoinKeyPath(const CConvString& base, const CConvString& sub) {
    CConvString out = base;
    if (sub.empty()) return out;
    if (out.empty() || out.back() != '\\') out += '\\';
    out += sub;
    return out;
}

}  // namespace

// An open section key is closed first, but never when it is the main key that serves as the
// section, so that SetSection and CreateKeys(FALSE) act on the new name; the result is true only
// when CreateKeys returns 0.
bool RegStorage::CreateSection(CConvString section_) {
    if (section_.empty()) return false;
    if (sectionKey != nullptr) {
        if (sectionKey != mainKey) RegCloseKey(sectionKey);
        sectionKey = nullptr;
        section.clear();
    }
    SetSection(section_);
    return CreateKeys(FALSE) == 0;
}

// When the section cannot be opened, 0 is returned as if there were nothing to delete; an empty
// value name is passed as null, which deletes the key's default value.
int RegStorage::DeleteValue(CConvString valueName_, CConvString section_) {
    if (readOnly) return ERROR_ACCESS_DENIED;
    SetSection(section_);
    if (sectionKey == nullptr) return 0;
    SetValueName(valueName_);
    return RegDeleteValueA(sectionKey, valueName.empty() ? nullptr : valueName.c_str());
}

int RegStorage::DeleteSection(CConvString section_) {
    if (readOnly) return ERROR_ACCESS_DENIED;
    // An empty name would name the main key itself.
    if (section_.empty()) return ERROR_INVALID_PARAMETER;
    // The held section handle is closed before its key is deleted; the name match ignores case, as
    // registry names do.
    if (sectionKey != nullptr && section_.CompareNoCase(section.c_str()) == 0) {
        if (sectionKey != mainKey) RegCloseKey(sectionKey);
        sectionKey = nullptr;
    }
    if (mainKey == nullptr) return ERROR_INVALID_HANDLE;
    // RegDeleteKeyExA fails on a key that still has sub keys, so the tree below the section is
    // removed first and the section itself only when that succeeds.
    LONG rc = DeleteRegistrySubKeys(mainKey, section_.c_str(), accessFlags);
    if (rc == ERROR_SUCCESS) rc = RegDeleteKeyExA(mainKey, section_.c_str(), accessFlags & kViewBits, 0);
    return rc;
}

int RegStorage::DeleteKeyIfEmpty() {
    if (rootKey == nullptr) return ERROR_INVALID_PARAMETER;
    // The storage's own handles are released before the key is tested and deleted; a key that
    // cannot be opened is still passed to the delete, whose error (such as ERROR_FILE_NOT_FOUND)
    // is returned.
    CloseKeys();
    const CConvString sub = RegSubPathOf(name);
    HKEY key = nullptr;
    if (RegOpenKeyExA(rootKey, sub.c_str(), 0, accessFlags | KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD subKeys = 0, values = 0;
        const LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        // A key whose contents cannot be learnt is not taken for empty.
        if (rc != ERROR_SUCCESS || subKeys != 0 || values != 0) return ERROR_NOT_EMPTY;
    }
    // Deleted in the view in which it was opened.
    return RegDeleteKeyExA(rootKey, sub.c_str(), accessFlags & kViewBits, 0);
}

bool RegStorage::DeleteKey(BOOL all) {
    if (readOnly) return false;
    int count = 0;
    // Only with all are the sections and then the main key's own values removed; without it the
    // key is deleted only if it was already empty.
    CConvString* sections = EnumSectionsArray(&count);
    if (all) {
        for (int i = 0; i < count; ++i) DeleteSection(sections[i]);
    }
    delete[] sections;
    if (all) DeleteRegistryValues(rootKey, RegSubPathOf(name).c_str(), accessFlags);
    const int rc = DeleteKeyIfEmpty();
    // A key that is already gone counts as deleted.
    return rc == 0 || rc == ERROR_FILE_NOT_FOUND;
}

bool RegStorage::CopySection(const CConvString& sourceSection, const CConvString& targetSection) {
    return CopySectionTo(sourceSection, *this, targetSection);
}

// Each value is copied with its type and bytes unchanged; a failing value clears ok and sets the
// thread's last error, but the remaining values are still copied. An empty section name makes the
// main key serve as the section on that side.
bool RegStorage::CopySectionTo(const CConvString& sourceSection, RegStorage& target,
                               const CConvString& targetSection) {
    bool ok = true;
    if (sourceSection.empty()) UseKeyAsSection();
    if (targetSection.empty()) target.UseKeyAsSection();

    std::list<CConvString> names;
    EnumValueNames(names, sourceSection);
    for (const CConvString& valueName_ : names) {
        BYTE* data = nullptr;
        DWORD size = 0, type = 0;
        int rc = QueryValue(nullptr, &data, &size, &type, valueName_, sourceSection);
        if (rc != 0) {
            ok = false;
            SetLastError(static_cast<DWORD>(rc));
        } else {
            rc = target.WriteValue(type, data, size, valueName_, targetSection);
            if (rc != 0) {
                ok = false;
                SetLastError(static_cast<DWORD>(rc));
            }
        }
        delete[] data;
    }

    if (recursive) {
        RegStorage source(JoinKeyPath(name, sourceSection), *this);
        // The target section is created before its sub keys are copied, so an empty section still
        // appears; CreateSection refuses an empty name, in which case the target's main keys are
        // created instead.
        if (!target.CreateSection(targetSection)) target.CreateKeys(TRUE);
        std::list<CConvString> subKeys;
        // Only when the source section has sub keys is a destination storage opened on the
        // target's full path; each sub key is copied under its own name into it, and the nested
        // calls go one level deeper each time.
        if (source.EnumSections(subKeys) > 0) {
            RegStorage destination(JoinKeyPath(target.GetName(), targetSection), target);
            for (const CConvString& sub : subKeys) {
                if (!source.CopySectionTo(sub, destination, sub)) ok = false;
            }
        }
    } else if (sectionKey != nullptr) {
        // Without recursion, an open source section is still mirrored as an empty target section
        // when it held no values.
        target.CreateSection(targetSection);
    }
    return ok;
}

bool RegStorage::CopyKeyToEx(const CConvString& destination, REGSAM destinationFlags) {
    if (destination.empty()) return false;
    // Within one view a key cannot be copied onto itself or into its own tree.
    if (destinationFlags == accessFlags && RegKeyPathAtOrBelow(destination, name)) return false;
    // Copying moves the current section, so it is saved here and restored after the target
    // storage's handles are closed at the end of the block.
    const CConvString remembered = GetSection();
    bool ok = true;
    {
        RegStorage target(destination, FALSE, destinationFlags);
        // The recursive form copies the main key as a section, its values included, and the whole
        // tree; otherwise each direct section's values are copied one level deep and the main
        // key's own values stay behind. Writing ok as CopySectionTo(...) && ok keeps copying after
        // a failure.
        if (recursive) {
            ok = CopySectionTo(CConvString(), target, CConvString());
        } else {
            std::list<CConvString> sections;
            EnumSections(sections);
            for (const CConvString& s : sections) ok = CopySectionTo(s, target, s) && ok;
        }
    }
    SetSection(remembered);
    return ok;
}

bool RegStorage::CopyKeyTo(const CConvString& destination) { return CopyKeyToEx(destination, accessFlags); }

bool RegStorage::MoveKeyToEx(const CConvString& destination, REGSAM destinationFlags, BOOL keepSource) {
    // A destination at or below the source would be deleted with it (views
    // share keys such as those below HKEY_CURRENT_USER, so in any view).
    if (destination.empty() || RegKeyPathAtOrBelow(destination, name)) return false;
    // A move takes the whole tree, the key's own values included.
    const BOOL wasRecursive = recursive;
    // Recursion is forced only for the copy and is restored before the result is checked, so the
    // caller's setting survives a failure.
    recursive = 1;
    const bool copied = CopyKeyToEx(destination, destinationFlags);
    recursive = wasRecursive;
    if (!copied) return false;
    // The source is deleted only after a full copy, and a failed delete does not fail the move;
    // the storage is then reopened writable on the destination, and the move's result is whether
    // that open returned 0.
    if (!keepSource) DeleteKey(TRUE);
    return OpenWithOptions(destination, FALSE, destinationFlags) == 0;
}

bool RegStorage::MoveKeyTo(const CConvString& destination, BOOL keepSource) {
    // No view flag: the 32-bit view, as the delivered library sees it.
    return MoveKeyToEx(destination, KEY_WOW64_32KEY, keepSource);
}

// ---------------------------------------------------------------------------
// Free functions

LONG DeleteRegistrySubKeys(HKEY parent, const char* subKey, REGSAM accessFlags) {
    // Each pass reopens subKey and takes the child at index 0, empties it by recursion and deletes
    // it; the next child then moves to index 0, so ERROR_NO_MORE_ITEMS means no child is left and
    // is reported as success. Any other error ends the walk with that code, and recursion depth
    // equals the tree's depth.
    std::vector<char> buffer(RegStorage::kNameChars + 1);
    for (;;) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(parent, subKey, 0, accessFlags | RegStorage::kWriteMask, &key);
        if (rc != ERROR_SUCCESS) return rc;
        DWORD chars = RegStorage::kNameChars;
        rc = RegEnumKeyExA(key, 0, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_SUCCESS) {
            const std::string child(buffer.data(), chars);
            rc = DeleteRegistrySubKeys(key, child.c_str(), accessFlags);
            if (rc == ERROR_SUCCESS) rc = RegDeleteKeyExA(key, child.c_str(), accessFlags & kViewBits, 0);
        }
        RegCloseKey(key);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
    }
}

LONG DeleteRegistryKeyTree(HKEY parent, const char* subKey, REGSAM accessFlags) {
    const LONG rc = DeleteRegistrySubKeys(parent, subKey, accessFlags);
    if (rc != ERROR_SUCCESS) return rc;
    // Only after every sub key is gone can subKey itself be deleted.
    return RegDeleteKeyExA(parent, subKey, accessFlags & kViewBits, 0);
}

int DeleteRegistryValues(HKEY parent, const char* subKey, REGSAM accessFlags) {
    std::vector<char> buffer(RegStorage::kNameChars + 1);
    for (;;) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, subKey, 0, accessFlags | RegStorage::kWriteMask, &key) != ERROR_SUCCESS) break;
        DWORD chars = RegStorage::kNameChars;
        // Like the sub key walk, each pass enumerates the value at index 0 and deletes it; the
        // loop stops when enumeration fails (ERROR_NO_MORE_ITEMS once the key is empty) or an open
        // or delete fails.
        LONG rc = RegEnumValueA(key, 0, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_SUCCESS) {
            HKEY second = nullptr;
            if (RegOpenKeyExA(parent, subKey, 0, accessFlags | RegStorage::kWriteMask, &second) != ERROR_SUCCESS) {
                RegCloseKey(key);
                break;
            }
            const std::string valueName(buffer.data(), chars);
            rc = RegDeleteValueA(second, valueName.empty() ? nullptr : valueName.c_str());
            RegCloseKey(second);
        }
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) break;
    }
    return 1;
}
