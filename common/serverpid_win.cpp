#include "serverpid.h"

#include "ownfile.h"

#include "text.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace jov::server {

// The head of the record must lie where the system's own declaration puts
// its process id, in this build's width (80 bytes in for 64-bit code, 68
// for 32-bit code).
static_assert(offsetof(ProcessRecordHead, UniqueProcessId) == offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId));
static_assert(offsetof(ProcessRecordHead, CreateTime) == 32);
static_assert(sizeof(ProcessRecordHead) <= sizeof(SYSTEM_PROCESS_INFORMATION));

int64_t fileTimeValue(const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::string finalPath(const std::string& p, bool folder) {
    UniqueHandle h(CreateFileW(jov::widen(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    if (!h) return {};
    return jov::finalPathOf(h.get());
}

namespace {

// Whether the image is this installation's server: its runtime image,
// compared by what both are, not by how they are spelt. Only where a final
// path cannot be had are the spellings compared.
bool isThisServer(const std::string& runtime, const std::string& image) {
    const std::string finalRuntime = finalPath(runtime, false), finalImage = finalPath(image, false);
    if (!finalRuntime.empty() && !finalImage.empty()) return isServerImage(finalRuntime, finalImage);
    return isServerImage(runtime, image);
}


// The last boot: the earlier of the system's own record of it and the clock
// less the time since the boot. An estimate that came out late would make
// a file written after the boot look older than it.
int64_t bootTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t boot = fileTimeValue(now) - static_cast<int64_t>(GetTickCount64()) * 10000;
    // The record's layout (its SDK declaration hides the fields).
    struct {
        LARGE_INTEGER bootTime, currentTime, timeZoneBias;
        ULONG timeZoneId, reserved;
        ULONGLONG bootTimeBias, sleepTimeBias;
    } tod{};
    if (NtQuerySystemInformation(SystemTimeOfDayInformation, &tod, sizeof tod, nullptr) == 0 &&
        tod.bootTime.QuadPart > 0)
        boot = std::min<int64_t>(boot, tod.bootTime.QuadPart);
    return boot;
}

// The creation time of a process that cannot be opened, from the system's
// process list; false when the list cannot be read or does not hold it.
bool listedCreationTime(DWORD pid, int64_t& created) {
    std::vector<unsigned char> buf(1 << 18);
    for (int tries = 0;; ++tries) {
        ULONG need = 0;
        const NTSTATUS st =
            NtQuerySystemInformation(SystemProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
        if (st == 0) break;
        if (st != static_cast<NTSTATUS>(0xC0000004L) || tries > 4) return false;  // STATUS_INFO_LENGTH_MISMATCH
        buf.resize(std::max<size_t>(buf.size() * 2, need + 65536));
    }
    return processListCreationTime(buf.data(), buf.size(), pid, created);
}

} // namespace

bool processListCreationTime(const unsigned char* list, size_t size, uint32_t pid, int64_t& created) {
    for (size_t at = 0; at <= size && size - at >= sizeof(ProcessRecordHead);) {
        ProcessRecordHead rec;
        memcpy(&rec, list + at, sizeof rec);
        if (reinterpret_cast<ULONG_PTR>(rec.UniqueProcessId) == pid) {
            created = rec.CreateTime.QuadPart;
            return true;
        }
        if (rec.NextEntryOffset == 0) break;
        at += rec.NextEntryOffset;
    }
    return false;
}

PidInspection inspectPid(const std::string& runtime, long long pid, int64_t fileWritten) {
    PidInspection out;
    Error& err = out.err;
    PidFacts f;
    f.fileWritten = fileWritten;
    f.bootTime = bootTime();
    if (pid <= 0 || pid > 0xFFFFFFFFLL) {
        err = Error("no process with id " + std::to_string(pid));
        return out;
    }
    const DWORD id = static_cast<DWORD>(pid);
    bool canWait = true;
    HANDLE raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (!raw && GetLastError() == ERROR_ACCESS_DENIED) {
        canWait = false;
        raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    }
    UniqueHandle h(raw);
    std::string image;
    if (!h) {
        DWORD e = GetLastError();
        err = Error::fromWin32("OpenProcess", std::to_string(pid), e);
        if (e == ERROR_ACCESS_DENIED) {
            f.open = PidFacts::Open::Denied;
            f.createdKnown = listedCreationTime(id, f.created);
        }
    } else {
        f.open = PidFacts::Open::Opened;
        // An exited process stays visible while someone holds a handle to it.
        DWORD code = 0;
        f.running = canWait ? WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT
                            : GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
        FILETIME created, x, y, z;
        if (GetProcessTimes(h.get(), &created, &x, &y, &z)) {
            f.createdKnown = true;
            f.created = fileTimeValue(created);
        } else {
            f.createdKnown = listedCreationTime(id, f.created);
        }
        std::wstring buf(MAX_PATH, L'\0');
        for (;;) {
            DWORD size = static_cast<DWORD>(buf.size());
            if (QueryFullProcessImageNameW(h.get(), 0, buf.data(), &size)) {
                buf.resize(size);
                image = jov::narrow(buf);
                f.image = PidFacts::Image::Read;
                break;
            }
            DWORD e = GetLastError();
            if (e == ERROR_INSUFFICIENT_BUFFER && buf.size() < 32768) {
                buf.resize(buf.size() * 2);
                continue;
            }
            err = Error::fromWin32("QueryFullProcessImageName", std::to_string(pid), e);
            f.image = e == ERROR_ACCESS_DENIED ? PidFacts::Image::Denied : PidFacts::Image::Failed;
            break;
        }
        if (f.running && f.image == PidFacts::Image::Read) f.thisServer = isThisServer(runtime, image);
        out.opened = true;
        out.running = f.running;
        out.image = image;
        out.canWait = canWait;
        out.process = std::move(h);
    }
    out.verdict = judgePid(f);
    if (out.verdict == PidVerdict::NotServer && !err) err = Error("process " + std::to_string(pid) + " is not the server");
    return out;
}

} // namespace jov::server
