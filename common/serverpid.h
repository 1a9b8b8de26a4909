// Which process is this installation's Java server: the one identity rule
// that the controller's status, start and stop and the service wrapper's
// check, adoption and stop all use. A process named by the PID file is the
// server when it runs and its image is the installation's own Java runtime
// (the program that start launches), not merely some java.exe; the file's
// times decide only where the process cannot be looked at.
#pragma once
#include "error.h"
#include "handle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jov::server {

// --- the rule, apart from any Win32 call ---

// The installation's Java folder: the configured one (JAVA_DIR) when it is
// set, else <root>\lib\jdk.
std::string javaFolder(std::string_view root, const std::optional<std::string>& configured);
// The installation's runtime image in that folder: <folder>\bin\java.exe.
std::string runtimeImage(std::string_view javaFolder);

// True when the process image is the runtime image itself (without regard
// to case or slash direction; both are full paths). A java.exe anywhere
// else, below the root or not, is not the server.
bool isServerImage(std::string_view runtime, std::string_view image);

// What could be learnt about the process a PID file names, and the
// verdict drawn from it. Times are in 100-nanosecond units (FILETIME).
struct PidFacts {
    int64_t fileWritten = 0;  // the PID file's last write
    int64_t bootTime = 0;     // the system's last boot
    enum class Open { Opened, Denied, Gone } open = Open::Gone;
    bool createdKnown = false;  // from the process itself or, when it cannot be opened, the process list
    int64_t created = 0;
    bool running = false;     // opened: it has not exited
    enum class Image { Read, Denied, Failed } image = Image::Failed;
    bool thisServer = false;  // read: this installation's runtime image
};
enum class PidVerdict { Server, NotServer, CannotInspect };
// Two seconds of allowance for the granularity of file and process times.
inline constexpr int64_t kPidTimeSlack = 2 * 10'000'000LL;
// A running process whose image is read is judged by that image alone:
// this installation's server is the server whatever the file's times say
// (a clock stepped back, a file restored with its old time). The times
// decide only for a process that cannot be opened, or whose image cannot
// be read: a file written before the last boot, or before its process was
// created (a reused id), is stale; otherwise it cannot be judged.
PidVerdict judgePid(const PidFacts& f);

// --- the Win32 side ---

int64_t fileTimeValue(const FILETIME& t);

// The documented head of a record of the system's process list
// (SystemProcessInformation), up to the process id: the SDKs' own
// declarations hide CreateTime among reserved fields. Pointer-sized fields
// make the id's offset differ between 32-bit and 64-bit builds.
struct ProcessRecordHead {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER WorkingSetPrivateSize;
    ULONG HardFaultCount;
    ULONG NumberOfThreadsHighWatermark;
    ULONGLONG CycleTime;
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER KernelTime;
    struct {
        USHORT Length, MaximumLength;
        PWSTR Buffer;
    } ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
};
// The creation time of process `pid` in a process list of `size` bytes as
// the system returns it; false when the list does not hold it.
bool processListCreationTime(const unsigned char* list, size_t size, uint32_t pid, int64_t& created);

// The final path of a file or folder: every spelling of it (a mapped or
// substituted drive, a link, a short name) gives the same text. "" when it
// cannot be had.
std::string finalPath(const std::string& p, bool folder);

// The process a PID file names, looked at and judged against the root.
struct PidInspection {
    PidVerdict verdict = PidVerdict::NotServer;
    bool opened = false;    // the process could be opened
    bool running = false;   // opened and not ended
    std::string image;      // full path of its executable; "" when unread
    UniqueHandle process;   // the opened process, with SYNCHRONIZE where granted
    bool canWait = false;   // `process` carries SYNCHRONIZE
    Error err;              // why it is not the server, or could not be looked at
};
// `runtime` is the installation's runtime image (runtimeImage); `fileWritten`
// the PID file's last write (the time against which a reused id shows). The
// process image is compared with the runtime by final paths where both can
// be had (any spelling of the root counts), else by their spellings.
PidInspection inspectPid(const std::string& runtime, long long pid, int64_t fileWritten);

} // namespace jov::server
