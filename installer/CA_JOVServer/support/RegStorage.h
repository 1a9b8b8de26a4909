// Settings storage on the registry. A storage is opened on a key path made of
// a two-letter root code and a sub path ("LM\Software\..."); its sections are
// sub keys of that key. It reads, writes and lists typed values and copies,
// moves and deletes whole keys and sections.
#pragma once
#include <windows.h>

#include <list>

#include "ConvString.h"

// A small settings-store interface: a name, a current section, a current
// value name and a tag that the owner may use.
class BaseStorage {
public:
    explicit BaseStorage(const CConvString& name);
    virtual ~BaseStorage();

    virtual CConvString GetName() const;
    virtual int Open(const CConvString& path);
    virtual int SetSection(const CConvString& section);
    virtual void SetValueName(const CConvString& valueName);
    virtual CConvString GetValueName() const;
    virtual CConvString GetSection() const;
    virtual int GetTag() const;
    virtual void SetTag(int value);
    virtual bool Flush();
    virtual bool AlwaysTrue(int unused);
    virtual void DoNothing();
    virtual int DeleteSection(CConvString section);
    virtual bool CopySection(const CConvString& sourceSection, const CConvString& targetSection);

protected:
    CConvString name;
    CConvString section;
    CConvString valueName;
    int tag = 0;
};

class RegStorage : public BaseStorage {
public:
    // What a storage opened for writing asks of its keys (0x2001F), and the
    // longest key or value name the registry allows, in characters; the tree
    // operations use the same.
    static constexpr REGSAM kWriteMask = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
    static constexpr DWORD kNameChars = 16383;

    RegStorage(const CConvString& keyPath, BOOL readOnly, REGSAM accessFlags);
    RegStorage(const CConvString& keyPath, const RegStorage& other);
    RegStorage(const RegStorage&) = delete;
    RegStorage& operator=(const RegStorage&) = delete;
    ~RegStorage() override;

    int Open(const CConvString& keyPath) override;
    int SetSection(const CConvString& section) override;
    bool Flush() override;
    int DeleteSection(CConvString section) override;
    bool CopySection(const CConvString& sourceSection, const CConvString& targetSection) override;

    // The key path without its root code and the backslash after it.
    virtual CConvString GetKeyPathWithoutRoot() const;
    virtual int OpenWithOptions(const CConvString& keyPath, BOOL readOnly, REGSAM accessFlags);
    virtual int OpenLike(const CConvString& keyPath, const RegStorage& other);
    virtual void CloseSection();
    virtual int UseKeyAsSection();

    virtual DWORD GetDword(CConvString valueName, CConvString section, DWORD defaultValue);
    virtual int ReadDword(const CConvString& valueName, const CConvString& section, DWORD* out, int base);
    virtual int ReadQword(const CConvString& valueName, const CConvString& section, LONGLONG* out,
                          int base);
    // Returns the length of the output.
    virtual size_t GetString(CConvString& out, CConvString defaultValue, CConvString valueName,
                             CConvString section);
    virtual int QueryValueByValue(CConvString* text, BYTE** buffer, DWORD* size, DWORD* type,
                                  CConvString valueName, CConvString section);
    // Text form when text is given; raw form otherwise (the buffer is made
    // with new[] and freed by the caller with delete[]).
    virtual int QueryValue(CConvString* text, BYTE** buffer, DWORD* size, DWORD* type,
                           const CConvString& valueName, const CConvString& section);

    virtual bool CreateSection(CConvString section);
    virtual bool SetDword(DWORD value, const CConvString& valueName, const CConvString& section);
    virtual bool SetString(const CConvString& text, const CConvString& valueName,
                           const CConvString& section);
    virtual bool SetDword(const CConvString& valueName, const CConvString& section, DWORD value);
    virtual bool SetQword(ULONGLONG value, const CConvString& valueName, const CConvString& section);
    virtual bool SetValue(DWORD type, const void* data, DWORD size, const CConvString& valueName,
                          const CConvString& section);
    virtual int WriteValue(DWORD type, const void* data, DWORD size, const CConvString& valueName,
                           const CConvString& section);

    // Arrays made with new[], owned by the caller (delete[]); null when empty.
    virtual CConvString* EnumValueNamesArray(int* count, const CConvString& section);
    virtual int EnumValueNames(std::list<CConvString>& names, const CConvString& section);
    virtual CConvString* EnumSectionsArray(int* count);
    virtual int EnumSections(std::list<CConvString>& names);

    virtual void Close();
    virtual void CloseKeys();

    virtual bool MoveKeyTo(const CConvString& destination, BOOL keepSource);
    virtual bool MoveKeyToEx(const CConvString& destination, REGSAM destinationFlags, BOOL keepSource);
    virtual bool CopyKeyTo(const CConvString& destination);
    virtual bool CopyKeyToEx(const CConvString& destination, REGSAM destinationFlags);
    virtual bool CopySectionTo(const CConvString& sourceSection, RegStorage& target,
                               const CConvString& targetSection);
    virtual bool DeleteKey(BOOL all);
    virtual int DeleteValue(CConvString valueName, CConvString section);

    virtual BOOL GetReadOnly() const { return readOnly; }
    virtual HKEY GetRootKey() const { return rootKey; }
    virtual REGSAM Use32BitView();
    virtual REGSAM Use64BitView();
    virtual REGSAM SetAccessFlags(REGSAM flags);
    virtual REGSAM GetAccessFlags() const { return accessFlags; }
    virtual BOOL GetEnumAllTypes() const { return enumAllTypes; }
    virtual void SetEnumAllTypes(BOOL flag) { enumAllTypes = flag; }
    virtual BOOL GetRecursive() const { return recursive; }
    virtual void SetRecursive(BOOL flag) { recursive = flag; }
    virtual BOOL GetEnumDefaultValue() const { return enumDefaultValue; }
    virtual void SetEnumDefaultValue(BOOL flag) { enumDefaultValue = flag; }
    virtual BOOL GetDefaultValueAsText() const { return defaultValueAsText; }
    virtual void SetDefaultValueAsText(BOOL flag) { defaultValueAsText = flag; }
    virtual int EnableAllOptions(BOOL reopen);

    int CreateKeys(BOOL mainOnly);
    int DeleteKeyIfEmpty();

    HKEY GetMainKey() const { return mainKey; }
    HKEY GetSectionKey() const { return sectionKey; }

private:
    REGSAM OpenMask() const;
    CConvString SubPath() const;
    void TakeOptions(const RegStorage& other);

    BOOL readOnly = 0;
    BOOL enumAllTypes = 1;
    BOOL enumDefaultValue = 0;
    BOOL defaultValueAsText = 0;
    BOOL recursive = 0;
    HKEY rootKey = nullptr;
    HKEY mainKey = nullptr;
    HKEY sectionKey = nullptr;
    REGSAM accessFlags = 0;
};

// Root key of a two-letter root code ("CR", "CU", "LM", "US", any case) at the
// start of a key path; null when there is none.
HKEY RegRootFromKeyPath(const char* keyPath);

// The sub path of a key path: without the root code and one backslash after it.
CConvString RegSubPathOf(const CConvString& keyPath);

// A key path in a form that compares: upper-case root code, one backslash
// between levels, none at the end, the levels lower-cased.
CConvString NormaliseRegKeyPath(const CConvString& keyPath);

// True when the key path `inner` names `outer` or a key below it (after
// normalisation).
bool RegKeyPathAtOrBelow(const CConvString& inner, const CConvString& outer);

// Deletes every key below parent\subKey (depth first); subKey itself stays.
LONG DeleteRegistrySubKeys(HKEY parent, const char* subKey, REGSAM accessFlags);
// Deletes parent\subKey with everything below it, in the view of accessFlags.
LONG DeleteRegistryKeyTree(HKEY parent, const char* subKey, REGSAM accessFlags);
// Deletes every value of parent\subKey; always 1.
int DeleteRegistryValues(HKEY parent, const char* subKey, REGSAM accessFlags);
