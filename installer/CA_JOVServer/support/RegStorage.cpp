// Registry storage: opening keys and sections, reading, writing and listing
// values. The tree operations (copy, move, delete) are in RegTree.cpp.
#include "RegStorage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr REGSAM kReadMask = KEY_READ;  // 0x20019

}  // namespace

// ---------------------------------------------------------------------------
// BaseStorage

BaseStorage::BaseStorage(const CConvString& name_) : name(name_) {}
BaseStorage::~BaseStorage() = default;
CConvString BaseStorage::GetName() const { return name; }
int BaseStorage::Open(const CConvString& path) {
    name = path;
    return 0;
}
int BaseStorage::SetSection(const CConvString& section_) {
    section = section_;
    return 0;
}
void BaseStorage::SetValueName(const CConvString& valueName_) { valueName = valueName_; }
CConvString BaseStorage::GetValueName() const { return valueName; }
CConvString BaseStorage::GetSection() const { return section; }
int BaseStorage::GetTag() const { return tag; }
void BaseStorage::SetTag(int value) { tag = value; }
bool BaseStorage::Flush() { return true; }
bool BaseStorage::AlwaysTrue(int) { return true; }
void BaseStorage::DoNothing() {}
// The base has no sections: deleting reports the path as not found, and copying below returns
// false.
int BaseStorage::DeleteSection(CConvString) { return ERROR_PATH_NOT_FOUND; }
bool BaseStorage::CopySection(const CConvString&, const CConvString&) { return false; }

// ---------------------------------------------------------------------------
// Key path helpers

HKEY RegRootFromKeyPath(const char* keyPath) {
    // Only the first two characters decide, in either case: lm\Software gives HKEY_LOCAL_MACHINE.
    // Null text, text shorter than two characters or any other pair gives null, which Open turns
    // into ERROR_INVALID_PARAMETER.
    if (keyPath == nullptr || keyPath[0] == 0 || keyPath[1] == 0) return nullptr;
    const char a = AsciiUpper(keyPath[0]);
    const char b = AsciiUpper(keyPath[1]);
    if (a == 'C' && b == 'R') return HKEY_CLASSES_ROOT;
    if (a == 'C' && b == 'U') return HKEY_CURRENT_USER;
    if (a == 'L' && b == 'M') return HKEY_LOCAL_MACHINE;
    if (a == 'U' && b == 'S') return HKEY_USERS;
    return nullptr;
}

// Drops the two-character root and one backslash after it: LM\Software\X gives Software\X, and LM
// alone gives empty. The root itself is not checked.
CConvString RegSubPathOf(const CConvString& keyPath) {
    if (keyPath.size() <= 2) return CConvString();
    return CConvString(keyPath.substr(keyPath[2] == '\\' ? 3 : 2));
}

CConvString NormaliseRegKeyPath(const CConvString& keyPath) {
    CConvString out;
    if (keyPath.size() < 2) return out;
    out += AsciiUpper(keyPath[0]);
    out += AsciiUpper(keyPath[1]);
    std::string level;
    auto flush = [&]() {
        if (!level.empty()) {
            out += '\\';
            out += level;
            level.clear();
        }
    };
    for (size_t i = 2; i < keyPath.size(); ++i) {
        const char c = keyPath[i];
        if (c == '\\') {
            flush();
        } else {
            level += AsciiLower(c);
        }
    }
    flush();
    return out;
}

// True when inner equals outer or lies below it, once both are normalised; the backslash check
// keeps LM\softwarex from counting as below LM\software. An empty path on either side gives false.
bool RegKeyPathAtOrBelow(const CConvString& inner, const CConvString& outer) {
    const CConvString a = NormaliseRegKeyPath(inner);
    const CConvString b = NormaliseRegKeyPath(outer);
    if (a.empty() || b.empty()) return false;
    if (a.size() < b.size() || a.compare(0, b.size(), b) != 0) return false;
    return a.size() == b.size() || a[b.size()] == '\\';
}

// ---------------------------------------------------------------------------
// RegStorage: construction and opening

RegStorage::RegStorage(const CConvString& keyPath, BOOL readOnly_, REGSAM accessFlags_)
    : BaseStorage(keyPath) {
    // The result of opening is dropped: a failed open shows only as a null main key, which later
    // reads report as an error and writes fill in through CreateKeys.
    OpenWithOptions(keyPath, readOnly_, accessFlags_);
}

RegStorage::RegStorage(const CConvString& keyPath, const RegStorage& other) : BaseStorage(keyPath) {
    // Options come first because Open builds its access mask from readOnly and accessFlags.
    TakeOptions(other);
    Open(keyPath);
}

RegStorage::~RegStorage() {
    // The section closes first: it may share the main key's handle after UseKeyAsSection, and
    // CloseSection then leaves that handle for this line to close once.
    CloseSection();
    if (mainKey != nullptr) RegCloseKey(mainKey);
    mainKey = nullptr;
}

void RegStorage::TakeOptions(const RegStorage& other) {
    readOnly = other.GetReadOnly();
    enumAllTypes = other.GetEnumAllTypes();
    enumDefaultValue = other.GetEnumDefaultValue();
    recursive = other.GetRecursive();
    accessFlags = other.GetAccessFlags();
    defaultValueAsText = other.GetDefaultValueAsText();
}

REGSAM RegStorage::OpenMask() const { return (readOnly ? kReadMask : kWriteMask) | accessFlags; }

CConvString RegStorage::SubPath() const { return RegSubPathOf(name); }

int RegStorage::Open(const CConvString& keyPath) {
    // An unknown root code leaves the storage as it was.
    HKEY root = RegRootFromKeyPath(keyPath.c_str());
    if (root == nullptr) return ERROR_INVALID_PARAMETER;
    // Root and path are stored before the open, so after a failed open they still name the new key
    // and CreateKeys can create it there. Closing old keys, when there are any, also forgets the
    // current section.
    rootKey = root;
    name = keyPath;
    if (mainKey != nullptr) CloseKeys();
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(rootKey, SubPath().c_str(), 0, OpenMask(), &key);
    mainKey = rc == ERROR_SUCCESS ? key : nullptr;
    return rc;
}

int RegStorage::OpenWithOptions(const CConvString& keyPath, BOOL readOnly_, REGSAM accessFlags_) {
    readOnly = readOnly_;
    accessFlags = accessFlags_;
    return Open(keyPath);
}

int RegStorage::OpenLike(const CConvString& keyPath, const RegStorage& other) {
    TakeOptions(other);
    return Open(keyPath);
}

CConvString RegStorage::GetKeyPathWithoutRoot() const { return SubPath(); }

// An empty section keeps the current section key and succeeds if any key is open; with no section
// key yet, reads after it still find none.
int RegStorage::SetSection(const CConvString& section_) {
    if (section_.empty()) {
        return (sectionKey != nullptr || mainKey != nullptr) ? 0 : ERROR_INVALID_PARAMETER;
    }
    // Naming the open section again reuses its key. Otherwise the old key closes before the new
    // open, and the name is recorded even when the open fails, so CreateKeys can later create that
    // section.
    if (sectionKey != nullptr && section_ == section) return 0;
    section = section_;
    if (sectionKey != nullptr && sectionKey != mainKey) RegCloseKey(sectionKey);
    sectionKey = nullptr;
    if (mainKey == nullptr) return ERROR_INVALID_HANDLE;
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(mainKey, section.c_str(), 0, OpenMask(), &key);
    if (rc == ERROR_SUCCESS) sectionKey = key;
    return rc;
}

bool RegStorage::Flush() {
    // Flushes the root key, not the opened key, and ignores the result.
    if (rootKey != nullptr) RegFlushKey(rootKey);
    return true;
}

void RegStorage::CloseSection() {
    if (sectionKey != nullptr && sectionKey != mainKey) RegCloseKey(sectionKey);
    sectionKey = nullptr;
    section.clear();
}

// The section then shares the main key's handle; CloseSection and SetSection check for this, so
// that handle is never closed through the section.
int RegStorage::UseKeyAsSection() {
    CloseSection();
    sectionKey = mainKey;
    return 0;
}

void RegStorage::Close() {
    accessFlags = 0;
    readOnly = 0;
    name.clear();
    CloseKeys();
    rootKey = nullptr;
}

void RegStorage::CloseKeys() {
    CloseSection();
    if (mainKey != nullptr) RegCloseKey(mainKey);
    mainKey = nullptr;
}

REGSAM RegStorage::Use32BitView() { return SetAccessFlags(KEY_WOW64_32KEY); }
REGSAM RegStorage::Use64BitView() { return SetAccessFlags(KEY_WOW64_64KEY); }

// Replaces all access flags, so choosing one view drops the other view and any other flag. The
// keys are closed and not reopened: until Open or CreateKeys runs, reads find no key.
REGSAM RegStorage::SetAccessFlags(REGSAM flags) {
    accessFlags = flags;
    CloseKeys();
    return accessFlags;
}

int RegStorage::EnableAllOptions(BOOL reopen) {
    enumAllTypes = 1;
    recursive = 1;
    enumDefaultValue = 1;
    defaultValueAsText = 1;
    CloseKeys();
    if (reopen) return Open(CConvString(name));
    return 0;
}

// Creates or opens the main key and then, unless mainOnly, the current section below it, always
// with the write mask whatever readOnly says. A key already open is kept, a leading backslash on
// the section is skipped, and a failure leaves that handle null and returns the error.
int RegStorage::CreateKeys(BOOL mainOnly) {
    if (mainKey == nullptr) {
        HKEY key = nullptr;
        const LONG rc = RegCreateKeyExA(rootKey, SubPath().c_str(), 0, nullptr, 0,
                                        kWriteMask | accessFlags, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) {
            mainKey = nullptr;
            return rc;
        }
        mainKey = key;
    }
    if (sectionKey == nullptr && !mainOnly) {
        const char* sub = section.c_str();
        if (*sub == '\\') ++sub;
        HKEY key = nullptr;
        const LONG rc = RegCreateKeyExA(mainKey, sub, 0, nullptr, 0, kWriteMask | accessFlags,
                                        nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) {
            sectionKey = nullptr;
            return rc;
        }
        sectionKey = key;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading values

namespace {

// A value read for the number getters: its type, and its data followed by a
// terminating zero (so that text data can be converted in place).
struct NumberValue {
    DWORD type = 0;
    std::vector<BYTE> data;
    const char* text() const { return reinterpret_cast<const char*>(data.data()); }
    // Copies at most sizeof(T) bytes, fewer when the data is shorter, leaving the rest zero;
    // data.size() - 1 leaves out the added zero. Called only for a type ReadNumberValue has
    // filled, so data holds at least that zero.
    template <class T>
    T as() const {
        T value{};
        std::memcpy(&value, data.data(), data.size() - 1 < sizeof(T) ? data.size() - 1 : sizeof(T));
        return value;
    }
};

// The first query gets only the type and size. A type other than text, DWORD or QWORD returns
// success with no data, so the callers leave their output untouched and still return 0.
LONG ReadNumberValue(HKEY key, const char* name, NumberValue& out) {
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &out.type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (out.type != REG_SZ && out.type != REG_DWORD && out.type != REG_QWORD) return ERROR_SUCCESS;
    // One byte more than the value needs, so text stored without its own terminator still ends in
    // zero.
    out.data.assign(size + 1, 0);
    DWORD got = size;
    rc = RegQueryValueExA(key, name, nullptr, nullptr, out.data.data(), &got);
    // Trimmed to the bytes actually returned plus the zero; if the value grew between the two
    // queries, the second query fails and its code is returned.
    if (rc == ERROR_SUCCESS) out.data.resize((got < size ? got : size) + 1);
    out.data.back() = 0;
    return rc;
}

// The common start of the number reads: section, value name, the value.
int ReadNumber(RegStorage& storage, const CConvString& valueName, const CConvString& section, NumberValue& out) {
    // SetSection's result is ignored: an empty section keeps the current key, and a failed one
    // leaves no key, which the next line catches. An empty value name becomes null, the key's
    // unnamed value.
    storage.SetSection(section);
    storage.SetValueName(valueName);
    if (storage.GetSectionKey() == nullptr) return ERROR_FUNCTION_FAILED;
    const CConvString name = storage.GetValueName();
    return ReadNumberValue(storage.GetSectionKey(), name.empty() ? nullptr : name.c_str(), out);
}

}  // namespace

// Text is parsed with strtol in the given base, so with base 16 the text 10 gives 16 and text
// without a number gives 0; a QWORD or other type leaves *out unchanged yet returns 0.
int RegStorage::ReadDword(const CConvString& valueName_, const CConvString& section_, DWORD* out,
                          int base) {
    NumberValue value;
    const int rc = ReadNumber(*this, valueName_, section_, value);
    if (rc != ERROR_SUCCESS) return rc;
    if (value.type == REG_SZ) {
        *out = static_cast<DWORD>(std::strtol(value.text(), nullptr, base));
    } else if (value.type == REG_DWORD) {
        *out = value.as<DWORD>();
    }
    return 0;
}

// A DWORD is widened through the signed LONG, so 0xFFFFFFFF reads as -1; any type besides text,
// DWORD and QWORD leaves *out unchanged.
int RegStorage::ReadQword(const CConvString& valueName_, const CConvString& section_, LONGLONG* out,
                          int base) {
    NumberValue value;
    const int rc = ReadNumber(*this, valueName_, section_, value);
    if (rc != ERROR_SUCCESS) return rc;
    if (value.type == REG_SZ) {
        *out = std::strtoll(value.text(), nullptr, base);
    } else if (value.type == REG_DWORD) {
        *out = static_cast<LONG>(value.as<DWORD>());
    } else if (value.type == REG_QWORD) {
        *out = static_cast<LONGLONG>(value.as<ULONGLONG>());
    }
    return 0;
}

// Text values are read as hexadecimal here. The default also comes back for a value of another
// type, since value then keeps its start value.
DWORD RegStorage::GetDword(CConvString valueName_, CConvString section_, DWORD defaultValue) {
    DWORD value = defaultValue;
    if (ReadDword(valueName_, section_, &value, 16) != 0) return defaultValue;
    return value;
}

int RegStorage::QueryValueByValue(CConvString* text, BYTE** buffer, DWORD* size, DWORD* type,
                                  CConvString valueName_, CConvString section_) {
    return QueryValue(text, buffer, size, type, valueName_, section_);
}

// With text null the raw data goes into a new[] buffer the caller frees with delete[]; otherwise
// the value comes back as text and *buffer is set null. A missing section gives
// ERROR_PATH_NOT_FOUND with type 0, a missing value the query's code and type.
int RegStorage::QueryValue(CConvString* text, BYTE** buffer, DWORD* size, DWORD* type,
                           const CConvString& valueName_, const CConvString& section_) {
    SetSection(section_);
    SetValueName(valueName_);
    if (sectionKey == nullptr) {
        if (type != nullptr) *type = 0;
        return ERROR_PATH_NOT_FOUND;
    }
    const char* vn = valueName.empty() ? nullptr : valueName.c_str();
    DWORD valueType = 0, dataSize = 0;
    LONG rc = RegQueryValueExA(sectionKey, vn, nullptr, &valueType, nullptr, &dataSize);
    if (rc != ERROR_SUCCESS) {
        if (type != nullptr) *type = valueType;
        return rc;
    }
    if (text == nullptr) {
        // Raw form: a buffer of data size + 1 bytes for the caller.
        if (size != nullptr) *size = dataSize + 1;
        if (buffer != nullptr) {
            *buffer = new BYTE[dataSize + 1];
            std::memset(*buffer, 0, dataSize + 1);
            if (size == nullptr) {
                rc = ERROR_INVALID_PARAMETER;
            } else {
                rc = RegQueryValueExA(sectionKey, vn, nullptr, nullptr, *buffer, size);
            }
        }
        if (type != nullptr) *type = valueType;
        return rc;
    }
    // Text form.
    switch (valueType) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // Three spare bytes and a forced zero at the end keep the text terminated even when the
        // stored string lacks one; only the text up to the first zero is kept, and REG_EXPAND_SZ
        // comes back unexpanded.
        std::vector<char> data(dataSize + 3, 0);
        DWORD got = dataSize + 3;
        rc = RegQueryValueExA(sectionKey, vn, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &got);
        data.back() = 0;
        text->assign(data.data());
        if (rc != ERROR_SUCCESS) text->clear();
        break;
    }
    case REG_DWORD: {
        DWORD value = 0, got = sizeof(value);
        rc = RegQueryValueExA(sectionKey, vn, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &got);
        // Numbers become unsigned decimal text: a DWORD 0xFFFFFFFF gives 4294967295.
        text->assign(rc == ERROR_SUCCESS ? std::to_string(static_cast<unsigned long>(value)) : std::string());
        break;
    }
    case REG_QWORD: {
        ULONGLONG value = 0;
        DWORD got = sizeof(value);
        rc = RegQueryValueExA(sectionKey, vn, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &got);
        text->assign(rc == ERROR_SUCCESS ? std::to_string(static_cast<unsigned long long>(value)) : std::string());
        break;
    }
    // Binary and other types give empty text and ERROR_INVALID_PARAMETER.
    default:
        text->clear();
        rc = ERROR_INVALID_PARAMETER;
        break;
    }
    if (size != nullptr) *size = text->empty() ? 0 : static_cast<DWORD>(text->size() + 1);
    if (buffer != nullptr) *buffer = nullptr;
    if (type != nullptr) *type = valueType;
    return rc;
}

// The default is used when the query fails or the type has no text form; a stored empty string
// still wins over it. Returns the length of `out`.
size_t RegStorage::GetString(CConvString& out, CConvString defaultValue, CConvString valueName_,
                             CConvString section_) {
    CConvString text;
    DWORD type = 0;
    const int rc = QueryValue(&text, nullptr, nullptr, &type, valueName_, section_);
    const bool textType = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_DWORD || type == REG_QWORD;
    if (rc != 0 || !textType) {
        out = defaultValue;
    } else {
        out = text;
    }
    return out.size();
}

// ---------------------------------------------------------------------------
// Writing values

bool RegStorage::SetDword(DWORD value, const CConvString& valueName_, const CConvString& section_) {
    return WriteValue(REG_DWORD, &value, sizeof(value), valueName_, section_) == 0;
}

bool RegStorage::SetDword(const CConvString& valueName_, const CConvString& section_, DWORD value) {
    return SetDword(value, valueName_, section_);
}

bool RegStorage::SetString(const CConvString& text, const CConvString& valueName_,
                           const CConvString& section_) {
    return WriteValue(REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1), valueName_, section_) == 0;
}

bool RegStorage::SetQword(ULONGLONG value, const CConvString& valueName_, const CConvString& section_) {
    return WriteValue(REG_QWORD, &value, sizeof(value), valueName_, section_) == 0;
}

bool RegStorage::SetValue(DWORD type, const void* data, DWORD size, const CConvString& valueName_,
                          const CConvString& section_) {
    return WriteValue(type, data, size, valueName_, section_) == 0;
}

int RegStorage::WriteValue(DWORD type, const void* data, DWORD size, const CConvString& valueName_,
                           const CConvString& section_) {
    if (readOnly) return ERROR_ACCESS_DENIED;
    // A number written to the unnamed value as text is read from the data:
    // never more bytes than the caller gave.
    const bool numberAsText = valueName_.empty() && defaultValueAsText && (type == REG_DWORD || type == REG_QWORD);
    // For example a DWORD with a size of 2 is refused before any key is touched; null data passes
    // and is written as 0 below.
    if (numberAsText && data != nullptr && size < (type == REG_DWORD ? sizeof(DWORD) : sizeof(ULONGLONG)))
        return ERROR_INVALID_PARAMETER;
    SetSection(section_);
    SetValueName(valueName_);
    // Missing keys are created, using the section name SetSection recorded even when it could not
    // open it.
    if (sectionKey == nullptr) {
        const int rc = CreateKeys(FALSE);
        if (rc != 0) return rc;
    }
    const BYTE* bytes = static_cast<const BYTE*>(data);
    if (!valueName.empty()) {
        return RegSetValueExA(sectionKey, valueName.c_str(), 0, type, bytes, size);
    }
    // The unnamed value.
    std::string text;
    // Numbers in the unnamed value are stored as signed decimal REG_SZ text, so a DWORD 0xFFFFFFFF
    // becomes -1; other than numbers, only string types are accepted.
    if (defaultValueAsText) {
        if (type == REG_DWORD || type == REG_QWORD) {
            if (data == nullptr) {
                text = "0";
            } else if (type == REG_DWORD) {
                LONG v = 0;
                std::memcpy(&v, data, sizeof(v));
                text = std::to_string(v);
            } else {
                LONGLONG v = 0;
                std::memcpy(&v, data, sizeof(v));
                text = std::to_string(v);
            }
            return RegSetValueExA(sectionKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1));
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
        return RegSetValueExA(sectionKey, nullptr, 0, type, bytes, size);
    }
    // Without the option a number in the unnamed value becomes an empty string, and any other type
    // is written as given.
    if (type == REG_DWORD || type == REG_QWORD) {
        return RegSetValueExA(sectionKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    }
    return RegSetValueExA(sectionKey, nullptr, 0, type, bytes, size);
}

// ---------------------------------------------------------------------------
// Listing

int RegStorage::EnumValueNames(std::list<CConvString>& names, const CConvString& section_) {
    // The list is cleared first and stays empty for a section that cannot be opened. The unnamed
    // value is listed only with enumDefaultValue, and then an empty name is appended even when the
    // key has none; without enumAllTypes only text, expandable text and DWORD values are listed.
    names.clear();
    SetSection(section_);
    if (sectionKey == nullptr) return 0;
    std::vector<char> buffer(kNameChars + 1);
    bool listedDefault = false;
    for (DWORD index = 0;; ++index) {
        DWORD chars = kNameChars;
        DWORD type = 0;
        const LONG rc = RegEnumValueA(sectionKey, index, buffer.data(), &chars, nullptr, &type, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        const CConvString valueName_(buffer.data(), chars);
        if (valueName_.empty() && !enumDefaultValue) continue;
        if (!enumAllTypes && type != REG_SZ && type != REG_EXPAND_SZ && type != REG_DWORD) continue;
        if (valueName_.empty()) listedDefault = true;
        names.push_back(valueName_);
    }
    if (enumDefaultValue && !listedDefault) names.push_back(CConvString());
    return static_cast<int>(names.size());
}

// The array is made with new[] and belongs to the caller; none is made for zero names, and count
// may be null.
CConvString* RegStorage::EnumValueNamesArray(int* count, const CConvString& section_) {
    std::list<CConvString> names;
    const int n = EnumValueNames(names, section_);
    if (count != nullptr) *count = n;
    if (n == 0) return nullptr;
    CConvString* array = new CConvString[n];
    int i = 0;
    for (const auto& s : names) array[i++] = s;
    return array;
}

// Lists the subkeys of the main key, whatever section is current.
int RegStorage::EnumSections(std::list<CConvString>& names) {
    names.clear();
    if (mainKey == nullptr) return 0;
    std::vector<char> buffer(kNameChars + 1);
    for (DWORD index = 0;; ++index) {
        DWORD chars = kNameChars;
        if (RegEnumKeyExA(mainKey, index, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(buffer.data(), chars);
    }
    return static_cast<int>(names.size());
}

// count must not be null, and the new[] array belongs to the caller. The first loop only counts
// subkeys and the second fills the array; if a subkey disappears in between, the remaining slots
// stay empty while count keeps the first total.
CConvString* RegStorage::EnumSectionsArray(int* count) {
    *count = 0;
    if (mainKey == nullptr) return nullptr;
    std::vector<char> buffer(kNameChars + 1);
    int n = 0;
    for (;; ++n) {
        DWORD chars = kNameChars;
        if (RegEnumKeyExA(mainKey, static_cast<DWORD>(n), buffer.data(), &chars, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            break;
        }
    }
    if (n == 0) return nullptr;
    CConvString* array = new CConvString[n];
    *count = n;
    for (int i = 0; i < n; ++i) {
        DWORD chars = kNameChars;
        if (RegEnumKeyExA(mainKey, static_cast<DWORD>(i), buffer.data(), &chars, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            break;
        }
        array[i].assign(buffer.data(), chars);
    }
    return array;
}
