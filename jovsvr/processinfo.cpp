/*
 * Reads what the system reports about a process by id: the executable path and creation time come
 * from handle queries, and the working folder and command line from the parameter block read out
 * of the process's memory. inspectProcess opens the process, fills ProcessDetails and passes the
 * handle to readParameters. readParameters picks the native or WOW64 layout, follows the PEB to
 * the parameters and reads two UNICODE_STRINGs through readUnicodeString and readMemory. Failures
 * are kept per field in timeErr, cwdErr and cmdlineErr, so one failed read does not stop the
 * others.
 */
#include "processinfo.h"

#include "handle.h"
#include "text.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>

namespace jovsvr {

namespace {

// The layouts read from the other process. Offsets are those of the
// process environment block and RTL_USER_PROCESS_PARAMETERS for native
// 64-bit processes and for 32-bit processes under WOW64.
struct Layout {
    size_t pointerSize;
    size_t paramsInPeb;      // PEB.ProcessParameters
    size_t cwdInParams;      // RTL_USER_PROCESS_PARAMETERS.CurrentDirectory.DosPath
    size_t cmdlineInParams;  // RTL_USER_PROCESS_PARAMETERS.CommandLine
};
constexpr Layout kNative{8, 0x20, 0x38, 0x70};
constexpr Layout kWow64{4, 0x10, 0x24, 0x40};

constexpr PROCESSINFOCLASS kProcessWow64Information = static_cast<PROCESSINFOCLASS>(26);

jov::Error readMemory(HANDLE process, uint64_t address, void* buf, size_t n) {
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), buf, n, &got))
        return jov::Error::lastError("ReadProcessMemory", "");
    // A read that returns fewer bytes than asked counts as a failure, so callers never use a
    // half-filled buffer.
    if (got != n) return jov::Error::fromWin32("ReadProcessMemory", "", ERROR_PARTIAL_COPY);
    return {};
}

jov::Error readPointer(HANDLE process, const Layout& l, uint64_t address, uint64_t& value) {
    // Zeroing first matters for the 4-byte WOW64 pointer: only the low four bytes are written, and
    // the high ones must stay zero.
    value = 0;
    return readMemory(process, address, &value, l.pointerSize);  // little-endian: the low bytes
}

// A UNICODE_STRING of the other process: USHORT Length, USHORT MaximumLength,
// then (aligned to a pointer) the buffer's address.
jov::Error readUnicodeString(HANDLE process, const Layout& l, uint64_t address, std::string& text) {
    uint16_t length = 0;
    if (jov::Error e = readMemory(process, address, &length, sizeof length)) return e;
    uint64_t buffer = 0;
    // The buffer address follows the two USHORTs padded to pointer size, so it lies 8 bytes in
    // natively and 4 under WOW64.
    if (jov::Error e = readPointer(process, l, address + l.pointerSize, buffer)) return e;
    // Length counts bytes, so 20 bytes give 10 characters.
    std::wstring w(length / sizeof(wchar_t), L'\0');
    if (!w.empty())
        if (jov::Error e = readMemory(process, buffer, w.data(), w.size() * sizeof(wchar_t))) return e;
    text = jov::narrow(w);
    return {};
}

jov::Error readParameters(HANDLE process, ProcessDetails& d) {
    Layout layout = kNative;
    uint64_t peb = 0;
    ULONG_PTR wow64Peb = 0;
    // A nonzero answer is the address of a 32-bit PEB, so the target runs under WOW64 and the
    // 32-bit offsets apply; otherwise the native PEB from the basic information is used.
    NTSTATUS st = NtQueryInformationProcess(process, kProcessWow64Information, &wow64Peb, sizeof wow64Peb, nullptr);
    if (st >= 0 && wow64Peb != 0) {
        layout = kWow64;
        peb = wow64Peb;
    } else {
        PROCESS_BASIC_INFORMATION info{};
        st = NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, nullptr);
        if (st < 0) return jov::Error::fromWin32("NtQueryInformationProcess", "", RtlNtStatusToDosError(st));
        peb = reinterpret_cast<uintptr_t>(info.PebBaseAddress);
    }
    uint64_t params = 0;
    if (jov::Error e = readPointer(process, layout, peb + layout.paramsInPeb, params)) return e;
    if (params == 0) return jov::Error::fromWin32("process parameters", "", ERROR_PARTIAL_COPY);
    d.cwdErr = readUnicodeString(process, layout, params + layout.cwdInParams, d.cwd);
    d.cmdlineErr = readUnicodeString(process, layout, params + layout.cmdlineInParams, d.cmdline);
    // The working folder is kept with a closing backslash; only a drive's root shows it.
    if (!d.cwdErr && d.cwd.size() > 3 && d.cwd.back() == '\\') d.cwd.pop_back();
    return {};
}

} // namespace

ProcessDetails inspectProcess(uint32_t pid) {
    ProcessDetails d;
    // The memory reads need VM read access; when that is refused, a query-only handle still yields
    // image and times, and cwd and cmdline carry the first open's error.
    jov::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    jov::Error openErr;
    if (!h) {
        openErr = jov::Error::lastError("OpenProcess", std::to_string(pid));
        h.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    }
    if (!h) {
        d.timeErr = d.cwdErr = d.cmdlineErr = openErr;
        return d;
    }

    std::wstring image(32768, L'\0');
    DWORD n = static_cast<DWORD>(image.size());
    // n goes in as the buffer size and comes back as the characters written, so substr drops the
    // unused zeros; on failure image stays "".
    if (QueryFullProcessImageNameW(h.get(), 0, image.data(), &n)) d.image = jov::narrow(image.substr(0, n));

    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) {
        ULARGE_INTEGER t;
        t.LowPart = created.dwLowDateTime;
        t.HighPart = created.dwHighDateTime;
        constexpr uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
        // Example: kUnixEpoch plus 10,000,000 units of 100 ns gives 1000 ms.
        d.createdMs = (static_cast<int64_t>(t.QuadPart) - static_cast<int64_t>(kUnixEpoch)) / 10000;
    } else {
        d.timeErr = jov::Error::lastError("GetProcessTimes", std::to_string(pid));
    }

    if (openErr) {
        d.cwdErr = d.cmdlineErr = openErr;
    } else if (jov::Error e = readParameters(h.get(), d)) {
        d.cwdErr = d.cmdlineErr = e;
    }
    return d;
}

} // namespace jovsvr
