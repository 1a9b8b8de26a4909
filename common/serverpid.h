// Which process is this installation's Java server: the one identity rule
// that the controller's status, start and stop and the service wrapper's
// check, adoption and stop all use. A process named by the PID file is the
// server when it runs, its image is the installation's own Java runtime
// (the program that start launched, or the default one), not merely some
// java.exe, and it was created no later than the file was written: a
// process that took the id of a stale file later is never the server.
// What counts as the runtime is the same for every caller: the record that
// start leaves in the run folder and the default, never the caller's own
// JAVA_DIR.
#pragma once
#include "error.h"
#include "handle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What counts as the installation's runtime: the image that start last
// launched (its record, run\jovsvr.runtime) and the default one
// (<root>\lib\jdk\bin\java.exe).
struct Runtimes {
    std::vector<std::string> images;
    // False when a record stands in the run folder but cannot be read: a
    // java.exe that is not the default one cannot then be ruled out.
    bool complete = true;
};
// The runtime a record names: its first line, when that is an absolute
// path whose file name is java.exe; "" otherwise.
std::string runtimeFromRecord(std::string_view text);
std::string runtimeRecordText(std::string_view image);

// What could be learnt about the process a PID file names, and the
// verdict drawn from it. Times are in 100-nanosecond units (FILETIME).
struct PidFacts {
    int64_t fileWritten = 0;  // the PID file's last write
    int64_t bootTime = 0;     // the system's last boot
    enum class Open { Opened, Denied, Gone } open = Open::Gone;
    bool createdKnown = false;  // from the process itself or, when it cannot be opened, the process list
    int64_t created = 0;
    bool running = false;     // opened: it has not exited
    // Read: the image path was read; Unjudged: read, a java.exe, but what
    // counts as the runtime is not wholly known (Runtimes::complete).
    enum class Image { Read, Unjudged, Denied, Failed } image = Image::Failed;
    bool thisServer = false;  // read: this installation's runtime image
};
enum class PidVerdict { Server, NotServer, CannotInspect };
// Two seconds of allowance for the granularity of file and process times.
inline constexpr int64_t kPidTimeSlack = 2 * 10'000'000LL;
// A process is the server only when it runs, its image is this
// installation's runtime and it was created no later than the file was
// written (within the allowance): the server writes the file after it has
// started, so a process created later took the id of a stale file. A
// process whose age cannot be had, or that cannot be opened, or whose image
// cannot be read, cannot be judged unless the times show the file stale (a
// file written before the last boot, or before the process was created).
PidVerdict judgePid(const PidFacts& f);

// The hand-over note, run\jovsvr.handover: what the controller's stop or
// restart (under the start lock) did to a running server, for the service
// that supervises it. Written before the stop command runs, and for a
// restart again once the new server has been launched (or has failed to
// be). A server is named by its id and its creation time, so that an id
// taken again later is never that server.
struct Handover {
    enum class Kind { None, Stop, Restart } kind = Kind::None;
    uint32_t pid = 0;
    int64_t created = 0;
    // Restart only: whether the new server is launched yet.
    enum class Next { Pending, Started, Failed } next = Next::Pending;
    uint32_t newPid = 0;
    int64_t newCreated = 0;
    bool names(uint32_t p, int64_t c) const { return kind != Kind::None && pid == p && created == c; }
};
// One line: "stop <pid> <created>", "restart <pid> <created>" and then
// " <new pid> <new created>" or " failed"; "" for None.
std::string handoverText(const Handover& h);
// None for anything else.
Handover parseHandover(std::string_view text);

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

// The creation time of an open process (FILETIME units); false when it
// cannot be had.
bool processCreated(HANDLE process, int64_t& created);

// The runtimes of the installation at `root` (its record read as itself,
// every sharing mode allowed).
Runtimes serverRuntimes(const std::string& root);
// Records `image` (a full path) as the runtime that start launches.
Error writeRuntimeRecord(const std::string& root, const std::string& image);
// The hand-over note as it stands (None when missing or unreadable), and
// its writing (None writes an empty note).
Handover readHandover(const std::string& root);
Error writeHandover(const std::string& root, const Handover& h);

// The PID file read as itself with every sharing mode. A holder that shares
// no reading is waited out for at most `shareWaitMs` (polling; `onWait` is
// called once when the wait begins), then named.
struct PidFileRead {
    enum class Kind { Missing, Link, Unreadable, Empty, Read } kind = Kind::Unreadable;
    std::string path;   // the file's full path
    Error err;          // Link, Unreadable: why
    bool heldUnshared = false;  // Unreadable: another process holds it and shares no reading
    int64_t written = 0;        // the last write that the reading saw
    std::string firstLine;      // the first non-empty line ("" when none, or one too long)
};
inline constexpr unsigned long kPidShareWaitMs = 5000;
inline constexpr size_t kMaxPidLine = 64 * 1024;
PidFileRead readPidFile(const std::string& root, unsigned long shareWaitMs, const std::function<void()>& onWait = {});

// The process a PID file names, looked at and judged against the root.
struct PidInspection {
    PidVerdict verdict = PidVerdict::NotServer;
    bool opened = false;    // the process could be opened
    bool running = false;   // opened and not ended
    std::string image;      // full path of its executable; "" when unread
    UniqueHandle process;   // the opened process, with SYNCHRONIZE where granted
    bool canWait = false;   // `process` carries SYNCHRONIZE
    bool createdKnown = false;
    int64_t created = 0;    // its creation time, when known
    Error err;              // why it is not the server, or could not be looked at
};
// `runtimes`: what counts as the installation's runtime; `fileWritten` the
// PID file's last write (the time against which a reused id shows). The
// process image is compared with each runtime by final paths where both can
// be had (any spelling of the root counts), else by their spellings.
PidInspection inspectPid(const Runtimes& runtimes, long long pid, int64_t fileWritten);

} // namespace jov::server
