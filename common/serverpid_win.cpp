#include "serverpid.h"

#include "layout.h"
#include "linereader.h"
#include "ownfile.h"
#include "path.h"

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

// Whether the image is this installation's server: one of its runtimes,
// compared by what both are, not by how they are spelt. Only where a final
// path cannot be had are the spellings compared.
bool isThisServer(const Runtimes& runtimes, const std::string& image) {
    const std::string finalImage = finalPath(image, false);
    for (const std::string& runtime : runtimes.images) {
        // Without the image's final path no runtime's is needed.
        const std::string finalRuntime = finalImage.empty() ? std::string() : finalPath(runtime, false);
        if (!finalRuntime.empty() ? isServerImage(finalRuntime, finalImage) : isServerImage(runtime, image))
            return true;
    }
    return false;
}

std::string runFile(const char* name) { return jov::path::join({jov::layout::kRunFolder, name}); }

// Opens a file of the run folder as itself for reading, every sharing mode
// allowed; a holder that shares no reading is waited out for at most
// `waitMs` (`onWait` is called once when the wait begins).
jov::own::File openRunFile(const std::string& root, const char* name, unsigned long waitMs,
                           const std::function<void()>& onWait = {}) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (bool told = false;; told = true) {
        jov::own::File f = jov::own::open(root, runFile(name), jov::own::Use::Read, GENERIC_READ, jov::kShareAll);
        if (f.outcome != jov::own::Outcome::Failed || f.err.code() != ERROR_SHARING_VIOLATION ||
            GetTickCount64() >= deadline)
            return f;
        if (!told && onWait) onWait();
        Sleep(100);
    }
}

// Reads a small file of the run folder whole (see openRunFile); false when
// it cannot be, `missing` telling a file that is not there.
bool readRunFile(const std::string& root, const char* name, std::string& text, bool& missing) {
    jov::own::File f = openRunFile(root, name, kPidShareWaitMs);
    missing = f.outcome == jov::own::Outcome::Missing;
    bool whole = true;
    return f && !jov::own::readAll(f.handle.get(), f.path, 64 * 1024, text, whole) && whole;
}

// Writes a small file of the run folder anew, as itself.
Error writeRunFile(const std::string& root, const char* name, const std::string& text) {
    jov::own::File f = jov::own::open(root, runFile(name), jov::own::Use::Rewrite, GENERIC_WRITE, FILE_SHARE_READ);
    if (!f) return f.err;
    DWORD n = 0;
    if (!text.empty() &&
        (!WriteFile(f.handle.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n != text.size()))
        return Error::lastError("write", f.path);
    if (!f.handle.close()) return Error::lastError("close", f.path);
    return {};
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

bool processCreated(HANDLE process, int64_t& created) {
    FILETIME c, x, y, z;
    if (!GetProcessTimes(process, &c, &x, &y, &z)) return false;
    created = fileTimeValue(c);
    return true;
}

Runtimes serverRuntimes(const std::string& root) {
    Runtimes r;
    std::string text;
    bool missing = false;
    if (readRunFile(root, jov::layout::kRuntimeRecordName, text, missing)) {
        const std::string recorded = runtimeFromRecord(text);
        if (!recorded.empty()) r.images.push_back(recorded);
    } else if (!missing) {
        r.complete = false;
    }
    r.images.push_back(runtimeImage(javaFolder(root, std::nullopt)));
    return r;
}

Error writeRuntimeRecord(const std::string& root, const std::string& image) {
    return writeRunFile(root, jov::layout::kRuntimeRecordName, runtimeRecordText(image));
}

Handover readHandover(const std::string& root) {
    std::string text;
    bool missing = false;
    if (!readRunFile(root, jov::layout::kHandoverName, text, missing)) return {};
    return parseHandover(text);
}

Error writeHandover(const std::string& root, const Handover& h) {
    return writeRunFile(root, jov::layout::kHandoverName, handoverText(h));
}

PidFileRead readPidFile(const std::string& root, unsigned long shareWaitMs, const std::function<void()>& onWait) {
    PidFileRead r;
    jov::own::File f = openRunFile(root, jov::layout::kPidFileName, shareWaitMs, onWait);
    r.path = f.path;
    r.err = f.err;
    if (f.outcome == jov::own::Outcome::Missing) {
        r.kind = PidFileRead::Kind::Missing;
        return r;
    }
    if (f.isLink()) {
        r.kind = PidFileRead::Kind::Link;
        return r;
    }
    if (!f) {
        r.heldUnshared = f.err.code() == ERROR_SHARING_VIOLATION;
        return r;
    }
    LARGE_INTEGER size{};
    FILETIME c, a, written;
    if (!GetFileSizeEx(f.handle.get(), &size) || !GetFileTime(f.handle.get(), &c, &a, &written)) {
        r.err = Error::lastError("read", f.path);
        return r;
    }
    if (size.QuadPart == 0) {
        r.kind = PidFileRead::Kind::Empty;
        return r;
    }
    // The time of the write that this reading sees.
    r.written = fileTimeValue(written);
    jov::LineReader reader(f.handle.get(), kMaxPidLine + 1);
    for (std::string line; reader.next(line);) {
        if (reader.lastWasCut()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            r.firstLine = line;
            break;
        }
    }
    r.kind = PidFileRead::Kind::Read;
    return r;
}

PidInspection inspectPid(const Runtimes& runtimes, long long pid, int64_t fileWritten) {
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
        f.createdKnown = processCreated(h.get(), f.created) || listedCreationTime(id, f.created);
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
        if (f.running && f.image == PidFacts::Image::Read) {
            f.thisServer = isThisServer(runtimes, image);
            if (!f.thisServer && !runtimes.complete && jov::equalsNoCase(jov::path::base(image), "java.exe"))
                f.image = PidFacts::Image::Unjudged;
        }
        out.opened = true;
        out.running = f.running;
        out.image = image;
        out.canWait = canWait;
        out.process = std::move(h);
    }
    out.createdKnown = f.createdKnown;
    out.created = f.created;
    out.verdict = judgePid(f);
    if (out.verdict == PidVerdict::NotServer && !err) err = Error("process " + std::to_string(pid) + " is not the server");
    return out;
}

} // namespace jov::server
