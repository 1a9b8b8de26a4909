// Folder fixtures for the folder-walk and folder-operation tests: a folder of
// its own per test on drive C:, removed again afterwards.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <initializer_list>
#include <string>

#include "harness.h"
#include "wintext.h"

namespace foldertest {

// a\b without the operator+ forms that GCC 12 warns about.
inline std::string Join(const std::string& a, const std::string& b) {
    std::string out = a;
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out.append(b);
}

// The parts one after another, for the same reason.
inline std::string Cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out.append(p);
    return out;
}

inline FILETIME Time(WORD year, WORD month, WORD day) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = 10;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

inline bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

inline void SetTimes(const std::string& path, const FILETIME& creation, const FILETIME& write) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    ASSERT_TRUE(SetFileTime(h, &creation, &write, &write));
    CloseHandle(h);
}

inline bool Times(const std::string& path, FILETIME& creation, FILETIME& write) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    creation = data.ftCreationTime;
    write = data.ftLastWriteTime;
    return true;
}

// Whether the ANSI code page holds the name exactly (it comes back the
// same from the conversion there and back).
inline bool HasAnsiForm(const std::wstring& name) {
    const int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, &narrow[0], n, nullptr, nullptr);
    std::wstring back(narrow.size(), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, &back[0], static_cast<int>(back.size()));
    return std::wstring(back.c_str()) == name;
}

inline bool IsDirectory(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A Unix symbolic link at the Windows path `link` (its folder must exist) to
// the file or folder `target`. Wine shows a link to a folder as a folder
// with a reparse point, and a link to a file as a plain file that it opens,
// and deletes, as its target.
inline bool UnixLink(const std::string& link, const std::string& target) {
    const size_t cut = link.rfind('\\');
    if (cut == std::string::npos) return false;
    const std::string folder = jovtest::unixPath(link.substr(0, cut));
    const std::string to = jovtest::unixPath(target);
    if (folder.empty() || to.empty()) return false;
    return jovtest::runUnix({"/bin/ln", "-s", to, folder + "/" + link.substr(cut + 1)}) == 0;
}

// Removes a link that UnixLink made, as a link: a Windows removal would act
// on its target.
inline void RemoveUnixLink(const std::string& link) {
    const size_t cut = link.rfind('\\');
    if (cut == std::string::npos) return;
    const std::string folder = jovtest::unixPath(link.substr(0, cut));
    if (!folder.empty()) jovtest::runUnix({"/bin/rm", "-f", folder + "/" + link.substr(cut + 1)});
}

// C:\jovtest-cafiles\<suite>_<test>_<pid>, empty at the start of each test.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()).append("_").append(info->name());
        for (char& c : name) {
            if (c == '/' || c == '\\') c = '_';
        }
        base = Join("C:\\jovtest-cafiles", name.append("_").append(std::to_string(GetCurrentProcessId())));
        jovtest::removeTree(base);
        jovtest::makeDirs(base);
    }
    void TearDown() override {
        // Links go as links: a Windows folder removal on a Unix link would
        // remove its (empty) target and leave the link.
        const std::string unix = jovtest::unixPath(base);
        if (unix.find("/jovtest-cafiles/") != std::string::npos) jovtest::runUnix({"/bin/rm", "-rf", unix});
        jovtest::removeTree(base);
    }

    std::string At(const std::string& rel) const { return Join(base, rel); }
    // The "\\?\" form of a fixture path: trees deeper than MAX_PATH.
    std::wstring Long(const std::string& rel) const { return L"\\\\?\\" + jovtest::widen(At(rel)); }
    // The folder `rel`, made level by level with "\\?\" paths.
    void LongDir(const std::string& rel) const {
        for (size_t at = rel.find('\\'); at != std::string::npos; at = rel.find('\\', at + 1))
            CreateDirectoryW(Long(rel.substr(0, at)).c_str(), nullptr);
        CreateDirectoryW(Long(rel).c_str(), nullptr);
    }
    // A file at `rel` below folders made the same way.
    void LongFile(const std::string& rel, const std::string& content = "x") const {
        const size_t at = rel.rfind('\\');
        if (at != std::string::npos) LongDir(rel.substr(0, at));
        HANDLE h = CreateFileW(Long(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        DWORD written = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
    }
    bool LongHas(const std::string& rel) const { return GetFileAttributesW(Long(rel).c_str()) != INVALID_FILE_ATTRIBUTES; }
    void File(const std::string& rel, const std::string& content = "x") const { jovtest::writeFile(At(rel), content); }
    void Dir(const std::string& rel) const { jovtest::makeDirs(At(rel)); }
    bool Has(const std::string& rel) const { return jovtest::fileExists(At(rel)); }

    // A Unix symbolic link at `rel` to the folder `target` (both fixture
    // paths); Wine shows it as a folder with a reparse point.
    bool Link(const std::string& rel, const std::string& target) const { return UnixLink(At(rel), At(target)); }

    std::string base;
};

// A folder directly in the drive root that is the test's own
// (C:\jovtest-top-<pid>-<n>), removed with all it holds: a folder above an
// installation root that the test may hold open without keeping other tests
// of the prefix from theirs.
class TopFolder {
public:
    TopFolder() {
        static std::atomic<int> counter{0};
        path_ = Cat({"C:\\jovtest-top-", std::to_string(GetCurrentProcessId()), "-", std::to_string(++counter)});
        jovtest::removeTree(path_);
        jovtest::makeDirs(path_);
    }
    ~TopFolder() { jovtest::removeTree(path_); }
    TopFolder(const TopFolder&) = delete;
    TopFolder& operator=(const TopFolder&) = delete;

    const std::string& path() const { return path_; }
    // The folder itself for an empty `rel`.
    std::string At(const std::string& rel) const { return rel.empty() ? path_ : Join(path_, rel); }
    void File(const std::string& rel, const std::string& content = "x") const { jovtest::writeFile(At(rel), content); }

private:
    std::string path_;
};

// A folder held open as any reader of the installation may hold it: to be
// read, sharing nothing.
class HeldOpen {
public:
    explicit HeldOpen(const std::string& folder)
        : handle_(CreateFileW(jovtest::widen(folder).c_str(), FILE_LIST_DIRECTORY | GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~HeldOpen() {
        if (held()) CloseHandle(handle_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// A free drive letter that names a folder (a link in the prefix's dosdevices
// folder) for as long as the object lives: a drive root whose content is a
// fixture's own. letter() is 0 when no letter could be had.
class FixtureDrive {
public:
    explicit FixtureDrive(const std::string& folder) {
        char prefix[MAX_PATH] = {};
        if (GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH) == 0) return;
        for (char c = 'q'; c <= 'v' && letter_ == 0; ++c) {
            const std::string name = std::string(1, c).append(":");
            char target[MAX_PATH];
            if (QueryDosDeviceA(name.c_str(), target, MAX_PATH) != 0) continue;
            // ln refuses a link that another test (or another drive of this
            // one) made meanwhile: the next letter is tried. Without -n it
            // would follow such a link to a folder and make its own inside.
            device_ = std::string(prefix).append("/dosdevices/").append(name);
            if (jovtest::runUnix({"/bin/ln", "-sn", jovtest::unixPath(folder), device_}) == 0) letter_ = c;
        }
    }
    ~FixtureDrive() {
        if (letter_ != 0) jovtest::runUnix({"/bin/rm", "-f", device_});
    }
    FixtureDrive(const FixtureDrive&) = delete;
    FixtureDrive& operator=(const FixtureDrive&) = delete;

    char letter() const { return letter_; }
    // Wine reads the drive letters anew at most once a second, and names a
    // path through the letter of the deepest folder that one stands for:
    // waits (within a bound) until the final path of `path`, at or below
    // the drive's folder, is given through this letter.
    bool AwaitFinalPathThroughLetter(const std::string& path) const {
        for (int i = 0; i < 200 && letter_ != 0; ++i) {
            HANDLE h = CreateFileW(jovtest::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h == INVALID_HANDLE_VALUE) return false;
            wchar_t final[MAX_PATH + 8] = {};
            const DWORD n = GetFinalPathNameByHandleW(h, final, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            CloseHandle(h);
            if (n > 4 && n < MAX_PATH && towupper(final[4]) == towupper(static_cast<wchar_t>(letter_))) return true;
            Sleep(50);
        }
        return false;
    }
    // "Q:\" and the like.
    std::string root() const { return std::string(1, letter_).append(":\\"); }

private:
    char letter_ = 0;
    std::string device_;
};

// A program started from the tree: the stand-in server, told to wait.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& exe) {
        std::string script = exe.substr(0, exe.find_last_of('\\'));
        jovtest::writeFile(Join(script, "standin.ini"), "none.sleep_ms=300000\r\n");
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        std::string cmd = Cat({"\"", exe, "\""});
        if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi_)) {
            return;
        }
        // It is running its own image once it has written its record.
        const std::string record = Join(script, "last-none.txt");
        for (int i = 0; i < 600 && !jovtest::fileExists(record); ++i) Sleep(50);
    }
    ~RunningProgram() { Stop(); }
    void Stop() {
        if (pi_.hProcess != nullptr) {
            TerminateProcess(pi_.hProcess, 1);
            WaitForSingleObject(pi_.hProcess, 30000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
            pi_ = PROCESS_INFORMATION{};
        }
    }
    bool started() const { return pi_.hProcess != nullptr; }

private:
    PROCESS_INFORMATION pi_{};
};

// The deletions and renames recorded for the next restart, "|" between the
// texts.
inline std::string PendingRenames() {
    HKEY key = nullptr;
    std::string out;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return out;
    }
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        out.resize(size);
        RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(out.data()),
                         &size);
        out.resize(size);
    }
    RegCloseKey(key);
    std::replace(out.begin(), out.end(), '\0', '|');
    return out;
}

}  // namespace foldertest
