#include "files.h"

#include "console.h"
#include "fileio.h"
#include "handle.h"
#include "text.h"

#include <windows.h>
#include <winioctl.h>

#include <random>

namespace jov {

namespace {

UniqueHandle openForRead(const std::string& p, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return UniqueHandle(CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
}

// The layout of a symbolic-link reparse buffer (ntifs.h is not in the SDK).
struct SymlinkReparse {
    ULONG tag;
    USHORT dataLength, reserved;
    USHORT substOffset, substLength, printOffset, printLength;
    ULONG flags;
    WCHAR path[1];
};
constexpr ULONG kSymlinkRelative = 1;

} // namespace

Error Copy(const std::string& source, const std::string& destination) {
    UniqueHandle src = openForRead(source, FILE_FLAG_BACKUP_SEMANTICS);
    if (!src) return Error::lastError("open", source);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(src.get(), &info)) return Error::lastError("stat", source);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(src.get()) != FILE_TYPE_DISK)
        return Error(source + " is not a regular file");

    UniqueHandle dst(CreateFileW(widen(destination).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!dst) return Error::lastError("open", destination);

    std::string buf(64 * 1024, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(src.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            return Error::lastError("read", source);
        if (n == 0) break;
        DWORD done = 0;
        while (done < n) {
            DWORD w = 0;
            if (!WriteFile(dst.get(), buf.data() + done, n - done, &w, nullptr)) return Error::lastError("write", destination);
            if (w == 0) return Error("write " + destination + ": short write");
            done += w;
        }
    }
    if (!dst.close()) return Error::lastError("close", destination);
    return {};
}

Error CopySymLink(const std::string& source, const std::string& destination) {
    UniqueHandle h = openForRead(source, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!h) return Error::lastError("readlink", source);
    std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD n = 0;
    if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &n,
                         nullptr))
        return Error::lastError("readlink", source);
    const auto* rp = reinterpret_cast<const SymlinkReparse*>(buf.data());
    if (rp->tag != IO_REPARSE_TAG_SYMLINK) return Error("readlink " + source + ": not a symbolic link");
    const wchar_t* names = rp->path;
    std::wstring target(names + rp->printOffset / sizeof(wchar_t), rp->printLength / sizeof(wchar_t));
    if (target.empty()) {
        target.assign(names + rp->substOffset / sizeof(wchar_t), rp->substLength / sizeof(wchar_t));
        if (target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h.get(), &info);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    (void)kSymlinkRelative;
    if (!CreateSymbolicLinkW(widen(destination).c_str(), target.c_str(), flags))
        return Error::lastError("symlink", destination);
    return {};
}

void MemoryFileCopy(const std::string& source, const std::string& destination) {
    std::string content;
    if (Error e = fs::readFile(source, content)) {
        out::lineErr(out::joined("Error could not read ", source, "\n", e.message()));
        return;
    }
    if (Error e = fs::writeFile(destination, content))
        out::lineErr(out::joined("Error could not create ", destination, "\n", e.message()));
}

bool IsWritableFolder(const std::string& folder) {
    std::random_device rd;
    std::string name = folder + "\\.testfile-" + std::to_string(rd()) + std::to_string(GetCurrentProcessId());
    UniqueHandle h(CreateFileW(widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!h) return false;
    h.reset();
    DeleteFileW(widen(name).c_str());
    return true;
}

} // namespace jov
