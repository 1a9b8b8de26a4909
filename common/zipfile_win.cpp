/*
 * Moves bytes between Windows files and the zip code: FileReader serves positioned reads of one
 * file, and FileSink writes whole buffers to a handle it was given. A reader gets its handle from
 * open, which goes by path, or from reopen, which opens a second handle relative to another
 * reader's. Both end in adopt, which takes the handle and caches the size that readAt bounds every
 * read by. A failed read or write keeps its Windows error for lastError.
 */
#include "zipfile_win.h"

#include "text.h"

#include <winternl.h>

// Documented with the driver kit rather than winternl.h.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext,
                                     PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                     PULONG key);

#include <algorithm>

namespace jov::zip {

jov::Error FileReader::open(const std::string& path) {
    UniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) return jov::Error::lastError("open", path);
    return adopt(std::move(h), path);
}

jov::Error FileReader::reopen(const FileReader& other, const std::string& name) {
    // An empty name relative to other's handle makes NtCreateFile open the very file that handle
    // refers to, not whatever the path names now.
    UNICODE_STRING empty{0, 0, nullptr};
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &empty, 0, other.h_.get(), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE raw = nullptr;
    // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes every read on the new handle
    // finish before the call returns.
    const NTSTATUS st = NtCreateFile(&raw, GENERIC_READ | SYNCHRONIZE, &attrs, &io, nullptr, 0, FILE_SHARE_READ,
                                     FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(st)) return jov::Error::fromWin32("open", name, RtlNtStatusToDosError(st));
    return adopt(UniqueHandle(raw), name);
}

jov::Error FileReader::adopt(UniqueHandle h, const std::string& path) {
    h_ = std::move(h);
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(h_.get(), &n)) {
        jov::Error e = jov::Error::lastError("stat", path);
        h_.reset();
        return e;
    }
    size_ = static_cast<uint64_t>(n.QuadPart);
    return {};
}

bool FileReader::readAt(uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    // The size is cached by adopt, so reads stop at the size the file had then; reading at or past
    // it, or asking for zero bytes, gives got 0 without a system call.
    if (offset >= size_ || n == 0) return true;
    // A read at an offset without an OVERLAPPED: ReadFile with one also
    // posts a completion for every read, which under Wine costs a server
    // round trip each time.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    IO_STATUS_BLOCK io{};
    // The length is capped at 1 GiB, so a request of 3 GiB returns at most 1 GiB and the caller
    // must read again.
    const ULONG want = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    const NTSTATUS st = NtReadFile(h_.get(), nullptr, nullptr, nullptr, &io, buf, want, &at, nullptr);
    // The end of the file counts as an end (got 0), not as a failure.
    if (st == static_cast<NTSTATUS>(0xC0000011L) /* STATUS_END_OF_FILE */) return true;
    if (!NT_SUCCESS(st)) {
        lastError_ = RtlNtStatusToDosError(st);
        return false;
    }
    got = static_cast<size_t>(io.Information);
    return true;
}

bool FileSink::write(const void* data, size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(h_, p, chunk, &done, nullptr)) {
            lastError_ = GetLastError();
            return false;
        }
        // A write that succeeds with no bytes would loop forever, so it fails, leaving lastError_
        // as it was.
        if (done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

} // namespace jov::zip
