// The installer log binds msi.dll through the installer's folder in the
// registry and falls back to loading it by name. Runs in the whole-install
// tests' own prefix, where changing HKLM touches no other test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "LogWrite.h"

namespace {

// The Installer key under HKEY_LOCAL_MACHINE whose InstallerLocation value the bind reads; only
// that one value is changed and put back by the test.
const char kKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Installer";

// Saves InstallerLocation and puts it back at the end.
class InstallerLocation {
public:
    // Opens the key, creating it if needed, with read and write access, and records whether
    // InstallerLocation existed, with its type, bytes and size, so that the destructor can put
    // back exactly what was there.
    InstallerLocation()
    {
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD size = sizeof saved_;
        // The size goes in as the buffer's capacity and comes back as the number of bytes stored;
        // that count is kept in size_ for the restore.
        had_ = RegQueryValueExA(key_, "InstallerLocation", nullptr, &type_, saved_, &size) == ERROR_SUCCESS;
        size_ = size;
    }
    // Writes the saved value back with its old type and bytes, or deletes the value if there was
    // none before, so the cases leave HKLM as it was.
    ~InstallerLocation()
    {
        if (had_)
            RegSetValueExA(key_, "InstallerLocation", 0, type_, saved_, size_);
        else
            RegDeleteValueA(key_, "InstallerLocation");
        RegCloseKey(key_);
    }
    // Writes the terminating NUL too (size plus one); the type can be changed so that the same
    // text can be stored as REG_EXPAND_SZ.
    void setText(const std::string& text, DWORD type = REG_SZ)
    {
        ASSERT_EQ(RegSetValueExA(key_, "InstallerLocation", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    // Stores a four-byte REG_DWORD, used for the case where the value is not text at all.
    void setNumber(DWORD value)
    {
        ASSERT_EQ(RegSetValueExA(key_, "InstallerLocation", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }
    void remove() { RegDeleteValueA(key_, "InstallerLocation"); }

private:
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD type_ = 0, size_ = 0;
    BYTE saved_[1024] = {};
};

// Each case changes InstallerLocation and then expects a fresh MsiLogWrite to bind, either through
// the folder the value names or by loading msi.dll by name.
TEST(MsiBind, InstallerFolderOrByName)
{
    InstallerLocation location;
    char system[MAX_PATH + 1] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    struct Case {
        const char* what;
        void (*set)(InstallerLocation&, const std::string&);
    };
    // Missing, empty, numeric, nonexistent-folder and 700-character values, the last longer than
    // MAX_PATH, give no usable folder; the expandable-text and system-folder cases name the folder
    // that holds msi.dll.
    const Case cases[] = {
        {"missing", [](InstallerLocation& l, const std::string&) { l.remove(); }},
        {"empty", [](InstallerLocation& l, const std::string&) { l.setText(""); }},
        {"not REG_SZ", [](InstallerLocation& l, const std::string&) { l.setNumber(7); }},
        {"expandable text", [](InstallerLocation& l, const std::string& sys) { l.setText(sys, REG_EXPAND_SZ); }},
        {"folder without msi.dll", [](InstallerLocation& l, const std::string&) { l.setText("C:\\no\\such\\folder"); }},
        {"longer than a path", [](InstallerLocation& l, const std::string&) { l.setText(std::string(700, 'x')); }},
        {"system folder", [](InstallerLocation& l, const std::string& sys) { l.setText(sys); }},
    };
    for (const Case& c : cases) {
        // Cases are not reset between runs; each setter overwrites or deletes the value itself.
        c.set(location, system);
        MsiLogWrite log;
        EXPECT_TRUE(log.Bind()) << c.what;
        EXPECT_TRUE(log.IsBound()) << c.what;
        EXPECT_NE(log.pMsiProcessMessage, nullptr) << c.what;
        EXPECT_TRUE(log.Bind(0)) << "a second bind keeps the module: " << c.what;
    }
}

} // namespace
