// The support bundle: system information, the server's state and its logs
// and settings, written as files into a bundle folder under run and zipped
// into run\jovsvr-collect-<host>-<time>.zip. A failing piece does not stop
// the collection; it only turns the result into "some content failed".
#include "env.h"
#include "fileio.h"
#include "files.h"
#include "handle.h"
#include "installlock.h"
#include "ownfile.h"
#include "zipfile_win.h"
#include "jovsvr.h"
#include "path.h"
#include "process.h"
#include "processinfo.h"
#include "secretmask.h"
#include "text.h"
#include "zip.h"
#include "zipdeflate.h"

#include <windows.h>
#include <tlhelp32.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <thread>

namespace jovsvr {

namespace {

using jov::Error;
namespace out = jov::out;
namespace path = jov::path;

// The counters that typeperf samples, one per line.
constexpr const char* kPerfCounters[] = {
    "\\Processor Information(*)\\% Idle Time",
    "\\Processor Information(*)\\Interrupts/sec",
    "\\Processor Information(*)\\% Privileged Time",
    "\\Processor Information(*)\\% User Time",
    "\\Processor Information(*)\\% Processor Time",
    "\\Processor(*)\\% Processor Time",
    "\\Processor(*)\\% User Time",
    "\\Processor(*)\\% Privileged Time",
    "\\Processor(*)\\% DPC Time",
    "\\Processor(*)\\% Interrupt Time",
    "\\Processor(*)\\% Idle Time",
    "\\LogicalDisk(*)\\Current Disk Queue Length",
    "\\LogicalDisk(*)\\% Disk Time",
    "\\LogicalDisk(*)\\% Disk Read Time",
    "\\LogicalDisk(*)\\% Disk Write Time",
    "\\LogicalDisk(*)\\% Idle Time",
    "\\Memory\\Available Bytes",
    "\\Memory\\Committed Bytes",
    "\\Memory\\Commit Limit",
    "\\Memory\\Cache Bytes",
    "\\Memory\\Cache Bytes Peak",
    "\\Memory\\Pool Paged Resident Bytes",
};

// The computer's plain host name; "" when it cannot be had.
std::string hostName() {
    wchar_t buf[256];
    DWORD n = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {};
    return jov::narrow(std::wstring_view(buf, n));
}

// Local time as 2024-03-05_14.07.09.
std::string localStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u_%02u.%02u.%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return buf;
}

// The bundle folder being filled, held: every member is made in it as
// itself (a link or second name put at a member's name meanwhile is removed
// as itself, never written through).
const jov::own::Dir& bundleFolder() { return *supportFolder(); }

// Ends a member made in the bundle folder (with DELETE access): closed when
// `err` is empty, else removed through its handle, since a part written is
// no member.
Error finishMember(jov::own::File& f, Error err) {
    if (err) {
        jov::removeOpened(f.get());
        return err;
    }
    if (!f.handle.close()) return Error::lastError("close", f.path);
    return {};
}

// Makes the member `leaf` of the bundle folder with the content.
Error makeMember(const std::string& leaf, std::string_view content) {
    jov::own::File f = jov::own::make(bundleFolder(), leaf, DELETE);
    if (!f) return f.err;
    return finishMember(f, jov::fs::writeAll(f.get(), content, f.path));
}

// Writes a bundle member; a member that cannot be written marks the bundle
// as incomplete.
void writeMember(const std::string& leaf, std::string_view content) {
    if (Error e = makeMember(leaf, content)) {
        setCollectFailed();
        out::printErr("Collect failed on " + path::join({bundleFolder().path, leaf}) + ". Error: " + e.message());
    }
}

std::string listText(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) s += ' ';
        s += items[i];
    }
    return s + "]";
}

// What a tool printed, and whether its run failed.
struct ToolOutput {
    std::string text;
    bool failed = false;
};

// Runs argv[0] with standard output and error captured together. A run that
// cannot start or exits non-zero fails; its result is then whatever it
// printed, or the error's text when it printed nothing. Touches nothing but
// its own run, so that several can run at once.
ToolOutput captureTool(const std::vector<std::string>& argv) {
    // A tool may leave a process behind that holds its output (wmic leaves
    // explorer): the capture does not wait for it. The system's tools end by
    // themselves and run in no job of ours: what they leave is the system's
    // (under Wine, wmic starts the desktop's explorer, which a job would end
    // with every run, to be started anew by the next).
    jov::proc::StartInfo si;
    si.program = argv[0];
    si.args = argv;
    ToolOutput out;
    DWORD code = 0;
    Error e = jov::proc::runCaptured(std::move(si), out.text, code);
    if (!e && code != 0) e = Error(jov::proc::exitStatusText(code));
    if (e) {
        out.failed = true;
        if (out.text.empty()) out.text = e.message();
    }
    return out;
}

// A Java server report, with its secrets masked; one that exits non-zero is
// as incomplete as one that cannot start.
void serverReport(const std::string& file, const std::vector<std::string>& args) {
    Error err;
    if (JavaRun(file, args, err, true) != 0) setCollectFailed();
}

// --- the process list ---

// HTML-safe JSON text: "<", ">" and "&" as \u003c, \u003e and \u0026. They
// can stand only inside strings, so the dumped text is changed in place.
std::string htmlSafe(const std::string& json) {
    std::string s;
    s.reserve(json.size());
    for (char c : json) {
        switch (c) {
        case '<': s += "\\u003c"; break;
        case '>': s += "\\u003e"; break;
        case '&': s += "\\u0026"; break;
        default: s += c;
        }
    }
    return s;
}

std::string processText(uint32_t pid, uint32_t ppid) {
    ProcessDetails d = inspectProcess(pid);
    std::string cwd = d.cwdErr ? "Error: " + d.cwdErr.message() : d.cwd;
    // A command line may carry secrets in its -D options: the bundle leaves
    // the installation, they do not.
    std::string cmdline = d.cmdlineErr ? "Error: " + d.cmdlineErr.message() : jov::maskOptionText(d.cmdline);
    if (d.timeErr) cmdline = "Error: " + d.timeErr.message();
    try {
        nlohmann::ordered_json j;
        j["processId"] = static_cast<int32_t>(pid);
        j["processName"] = d.image;
        j["creationTime"] = d.timeErr ? int64_t{0} : d.createdMs;
        j["parentPid"] = static_cast<int32_t>(ppid);
        j["cwd"] = cwd;
        j["cmdLine"] = cmdline;
        return htmlSafe(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return "\tProcess #" + std::to_string(pid) + ":\tName: " + d.image + "\tParent #" + std::to_string(ppid) +
               "\tCreated: " + std::to_string(d.timeErr ? 0 : d.createdMs) + "\tCWD: " + cwd + "\tCmdLine: " + cmdline +
               "\n";
    }
}

Error processListText(std::string& text) {
    jov::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return Error::lastError("CreateToolhelp32Snapshot", "");
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    if (!Process32FirstW(snap.get(), &pe)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) return {};
        return Error::lastError("Process32First", "");
    }
    do {
        text += processText(pe.th32ProcessID, pe.th32ParentProcessID);
        pe.dwSize = sizeof pe;
    } while (Process32NextW(snap.get(), &pe));
    if (GetLastError() != ERROR_NO_MORE_FILES) return Error::lastError("Process32Next", "");
    return {};
}

// --- file listings and the archive ---

using jov::FolderEntry;

// A symbolic link or junction: something the bundle's walk must not follow.
// Every folder that is a reparse point counts, whatever its tag says (not
// every file system reports one).
bool isLink(const FolderEntry& e) {
    if (!e.isReparsePoint()) return false;
    return e.isDir() || IsReparseTagNameSurrogate(e.reparseTag);
}

// The bundle's own log: a line for each file the bundle left out, and why.
constexpr const char* kBundleLog = "collect.log";

void bundleLog(const std::string& line) {
    jov::own::File log =
        jov::own::openIn(bundleFolder(), kBundleLog, jov::own::Use::Append, FILE_APPEND_DATA, FILE_SHARE_READ);
    if (log) (void)jov::fs::writeAll(log.get(), line + "\r\n", log.path);
}

// Opens a file that the bundle reads, relative to its open folder. A file
// that is a link, has more than one hard link or is reached through a link
// is not read: it is named in the bundle's log and `h` stays empty. (A hard
// link or a link could make the bundle copy, under run, a file from
// anywhere.) `file` gets the file's path.
Error openBundleSource(const jov::own::Dir& folder, const std::string& leaf, jov::UniqueHandle& h, std::string& file) {
    jov::own::File f =
        jov::own::openIn(folder, leaf, jov::own::Use::Read, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    file = f.path;
    if (f.isLink()) {
        bundleLog("Skipped " + f.path + ": " + (f.linkWhy.empty() ? f.err.message() : f.linkWhy));
        return {};
    }
    if (!f) return f.err;
    h = std::move(f.handle);
    return {};
}

// Why an entry that is made only with its own list is not made: the list
// cannot be (read at once after the AdminOnlyList that has no descriptor).
Error listNotMade(const std::string& op, const std::string& path) {
    return Error(op + " " + path + ": its access list cannot be made: " +
                 Error::lastError("ConvertStringSecurityDescriptorToSecurityDescriptor", "").message());
}

// The archive file behind a small buffer; the first failure sticks.
class ArchiveFile : public jov::zip::Sink {
public:
    // `leaf` in the open run folder.
    Error create(const jov::own::Dir& run, const std::string& leaf) {
        path_ = path::join({run.path, leaf});
        // Made with the start lock's protected list of its own, never the
        // run folder's, which lets every user read: the bundle is for the
        // administrators (the system would not keep a list set later).
        const AdminOnlyList owners(settings().JOV_ROOT_DIR);
        if (!owners.descriptor()) return listNotMade("create", path_);
        // A new file, never one that is there already: that is another's.
        HANDLE raw = nullptr;
        const NTSTATUS st = jov::createRelative(run.get(), jov::widen(leaf), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                                FILE_CREATE, FILE_NON_DIRECTORY_FILE, raw, owners.descriptor());
        if (!NT_SUCCESS(st)) return Error::fromWin32("open", path_, RtlNtStatusToDosError(st));
        h_.reset(raw);
        return {};
    }
    // Removes the archive this run created, through its handle: whatever
    // may stand under its name by then is left alone.
    void discard() {
        if (!h_) return;
        jov::removeOpened(h_.get());
        h_.reset();
    }
    bool write(const void* data, size_t n) override {
        auto p = static_cast<const char*>(data);
        while (n > 0 && !err_) {
            if (used_ == 0 && n >= sizeof buf_) {
                // A whole buffer or more goes straight to the file.
                size_t k = n - n % sizeof buf_;
                writeOut(p, k);
                p += k;
                n -= k;
                continue;
            }
            size_t k = std::min(n, sizeof buf_ - used_);
            std::copy(p, p + k, buf_ + used_);
            used_ += k;
            p += k;
            n -= k;
            if (used_ == sizeof buf_) flush();
        }
        return !err_;
    }
    Error flush() {
        if (!err_ && used_ > 0) writeOut(buf_, used_);
        used_ = 0;
        return err_;
    }
    Error close() {
        if (h_ && !h_.close() && !err_) err_ = Error::lastError("close", path_);
        return err_;
    }
    const Error& error() const { return err_; }

private:
    void writeOut(const char* p, size_t n) {
        while (n > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), done = 0;
            if (!WriteFile(h_.get(), p, chunk, &done, nullptr)) {
                err_ = Error::lastError("write", path_);
                return;
            }
            if (done == 0) {
                err_ = Error("write " + path_ + ": short write");
                return;
            }
            p += done;
            n -= done;
        }
    }

    std::string path_;
    jov::UniqueHandle h_;
    char buf_[4096];
    size_t used_ = 0;
    Error err_;
};


// A bundle file as the archive's workers read it; keeps its read error.
class MemberFile : public jov::zip::Source {
public:
    // Empty `h_` with no error: a file the bundle does not read.
    Error open(const jov::own::Dir& folder, const std::string& leaf) { return openBundleSource(folder, leaf, h_, path_); }
    bool skipped() const { return !h_; }
    bool read(void* buf, size_t n, size_t& got) override {
        DWORD done = 0;
        if (!ReadFile(h_.get(), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &done, nullptr)) {
            err_ = Error::lastError("read", path_);
            return false;
        }
        got = done;
        return true;
    }
    const Error& error() const { return err_; }

private:
    std::string path_;
    jov::UniqueHandle h_;
    Error err_;
};

// The archive being written: its file, the zip writer and the workers that
// deflate the members.
struct BundleArchive {
    ArchiveFile file;
    jov::zip::Writer zip{file};
    jov::zip::ParallelWriter members{zip};

    // A zip error, with the file's own error where the archive file failed.
    Error fail(const jov::zip::Error& e) const {
        if (e.code == jov::zip::ErrorCode::Io && file.error()) return file.error();
        return Error(e.message);
    }
};

Error addMember(BundleArchive& archive, const jov::own::Dir& folder, const std::string& leaf, const std::string& member) {
    MemberFile in;
    if (Error e = in.open(folder, leaf)) return e;
    if (in.skipped()) return {};
    // No modification time: the date and time fields stay 0.
    if (auto e = archive.members.add(member, 0, 0, 0, in); !e.ok()) return in.error() ? in.error() : archive.fail(e);
    return {};
}

// Adds every file under `folder` (member names relative to the bundle
// folder, "/" separated) in lexical order. A folder that cannot be read is
// left out; links and junctions are never followed.
Error zipWalk(BundleArchive& archive, const jov::own::Dir& folder, const std::string& prefix) {
    std::vector<FolderEntry> entries;
    if (jov::own::list(folder, entries)) return {};
    for (const FolderEntry& e : entries) {
        if (isLink(e)) continue;
        if (prefix.empty() && e.name == jov::kBundleLockName) continue;  // the run's lock, no member
        const std::string member = prefix + e.name;
        if (!e.isDir()) {
            if (Error err = addMember(archive, folder, e.name, member)) return err;
            continue;
        }
        jov::own::Dir sub;
        Error why;
        if (jov::own::openSub(folder, e.name, sub, why) != jov::own::Outcome::Opened) continue;  // a link: not followed
        if (Error err = zipWalk(archive, sub, member + "/")) return err;
    }
    return {};
}

// "The server runs": status 0 of the PID-file check, taken once; its error
// is ignored and the PID file is left alone.
int serverStatus(long long& pid) {
    PidStatus st = JovCheckStatus();
    pid = st.pid;
    return st.status;
}

std::string getSystemPath() {
    wchar_t buf[MAX_PATH];
    std::string result;
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH) result = jov::narrow(std::wstring(buf, n));
    if (result.empty()) result = path::join({jov::env::getOr("windir"), "system32"});
    return result;
}

std::string getSystemApp(const std::string& exe, std::initializer_list<std::string_view> subfolders) {
    std::string p = getSystemPath();
    for (std::string_view s : subfolders) p = path::join({p, s});
    return path::join({p, exe});
}

void collectWrite(const std::string& fileName, std::string_view content) {
    if (IsDebugLevelAt(1)) out::line("Writing to " + path::join({settings().SUPPORT_PATH, fileName}));
    writeMember(fileName, content);
}

std::string WritePerfCounters(const std::string& fileName) {
    std::string list;
    for (const char* c : kPerfCounters) {
        if (!list.empty()) list += '\n';
        list += c;
    }
    writeMember(fileName, list);
    return path::join({settings().SUPPORT_PATH, fileName});
}

void collectWriteProcessList(const std::string& fileName) {
    std::string text;
    if (Error e = processListText(text)) {
        setCollectFailed();
        text = e.message();
    }
    collectWrite(fileName, text);
}

// The command interpreter's argument list for a command (cmdRun): the
// program and each argument quoted when it holds a blank, each followed by
// a blank, as one text after "/c".
std::vector<std::string> cmdArgv(const std::string& program, const std::vector<std::string>& args) {
    std::string interpreter = jov::env::getOr("ComSpec");
    if (interpreter.empty()) interpreter = path::join({jov::env::getOr("windir"), "system32", "cmd.exe"});
    auto quoted = [](const std::string& s) { return s.find(' ') == std::string::npos ? s : "\"" + s + "\""; };
    std::string text = quoted(program) + " ";
    for (const std::string& a : args) text += quoted(a) + " ";
    return {interpreter, "/c", text};
}

// A program run directly (appRun).
std::vector<std::string> appArgv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The system tools' members. The tools do not depend on one another, so
// they run at once (each Wine or Windows start takes its time); their
// members are written in their order once all have ended.
void collectSystemTools(const std::string& counters) {
    struct Tool {
        const char* member;
        std::vector<std::string> argv;
        ToolOutput out;
    };
    Tool tools[] = {
        {"server.systeminfo", appArgv(getSystemApp("systeminfo.exe", {}), {}), {}},
        {"system.networkstationstats", cmdArgv("net", {"statistics", "workstation"}), {}},
        {"system.logicaldisk",
         appArgv(getSystemApp("wmic.exe", {"wbem"}),
                 {"logicaldisk", "get", "Compressed,", "Deviceid,", "DriveType,", "Description,", "FileSystem,", "FreeSpace"}),
         {}},
        {"system.typeperf", appArgv(getSystemApp("typeperf.exe", {}), {"-sc", "5", "-cf", counters}), {}},
    };
    if (IsDebugLevelAt(1))
        for (const Tool& t : tools) out::line(listText(t.argv));
    std::vector<std::thread> runs;
    for (Tool& t : tools) runs.emplace_back([&t] { t.out = captureTool(t.argv); });
    for (std::thread& r : runs) r.join();
    for (const Tool& t : tools) {
        if (t.out.failed) setCollectFailed();
        collectWrite(t.member, t.out.text);
    }
}

// One file of a log pattern: copied into the bundle folder, and read-only
// again when its source is. A part copied is no copy: it goes again.
Error copyMatchingFile(const jov::own::Dir& source, const std::string& leaf) {
    jov::UniqueHandle h;
    std::string from;
    if (Error err = openBundleSource(source, leaf, h, from)) return err;
    if (!h) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return Error::lastError("stat", from);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    if (Error err = jov::checkRegularFile(h.get(), from)) return err;
    jov::own::File to = jov::own::make(bundleFolder(), leaf, DELETE);
    if (!to) return to.err;
    Error err = jov::copyContent(h.get(), from, to.get(), to.path);
    // The permission bits: on Windows, whether the file is read-only.
    if (!err && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !jov::setReadOnlyOpened(to.get(), true))
        err = Error::lastError("chmod", to.path);
    return finishMember(to, std::move(err));
}

// Copies the files directly in `source` whose names match `pattern` into
// the bundle folder. A file that cannot be copied (held open without sharing,
// say) does not keep the others out and does not make the bundle
// incomplete: the bundle's log names it with its error (and so does
// standard error), and no part of it stays in the bundle. A source folder
// that cannot be listed is returned as the error, and copies nothing.
Error CopyMatchingFilesToDirectory(const jov::own::Dir& source, const std::string& pattern) {
    // Only what lies directly in the source: a file of that name in a
    // subfolder (an archived log) is no match.
    std::vector<FolderEntry> entries;
    if (Error e = jov::own::list(source, entries)) return e;
    Error first;
    for (const FolderEntry& e : entries) {
        if (e.isDir()) continue;
        bool matched = false;
        if (Error err = jov::matchPattern(pattern, e.name, matched)) return err;
        if (!matched) continue;
        const std::string from = path::join({source.path, e.name});
        if (Error err = copyMatchingFile(source, e.name)) {
            bundleLog("Skipped " + from + ": " + err.message());
            out::lineErr("Collect skipped " + from + ". Error: " + err.message());
            if (!first) first = err;
        }
    }
    return first;
}

// A settings file copied with the value of every secret key masked, and
// the secrets of option texts and addresses in its other values: the bundle
// leaves the installation, its passwords do not.
Error copySettings(const jov::own::Dir& conf, const std::string& leaf) {
    jov::UniqueHandle h;
    std::string from;
    if (Error err = openBundleSource(conf, leaf, h, from)) return err;
    if (!h) return {};
    std::string text;
    char buf[16384];
    DWORD n = 0;
    for (;;) {
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return Error::lastError("read", from);
        if (n == 0) break;
        text.append(buf, n);
    }
    // Text that is not 8-bit (UTF-16) has keys the masking cannot read: it
    // is left out rather than bundled with its secrets.
    if (!jov::isEightBitText(text)) {
        bundleLog("Skipped " + from + ": not 8-bit text (UTF-16?), so its secret values could not be masked");
        return {};
    }
    if (Error e = makeMember(leaf, jov::maskSettingsAndOptions(text))) {
        bundleLog("Skipped " + from + ": " + e.message());
        return e;
    }
    return {};
}

Error ZipFolderTree(const jov::own::Dir& folder, const jov::own::Dir& run, const std::string& archiveName) {
    auto archive = std::make_unique<BundleArchive>();
    if (Error e = archive->file.create(run, archiveName)) {
        out::lineErr("Zip Creation - " + e.message());
        return e;
    }
    Error err = zipWalk(*archive, folder, "");
    // The archive counts only when its end is written and the file is whole on disk.
    if (!err)
        if (auto e = archive->members.flush(); !e.ok()) err = archive->fail(e);
    if (!err)
        if (auto e = archive->zip.finish(); !e.ok()) err = archive->fail(e);
    if (Error e = archive->file.flush(); e && !err) err = e;
    if (err)
        archive->file.discard();  // a broken archive is no bundle: it goes
    else if (Error e = archive->file.close())
        err = e;
    if (err) out::lineErr("Zip Creation - " + err.message());
    return err;
}

} // namespace

Outcome docollect(const std::vector<std::string>& args) {
    bool heapDump = false, skipThreadDump = false;
    for (const std::string& a : args) {
        if (a == "--include-heap-dump") heapDump = true;
        else if (a == "--skip-thread-dump") skipThreadDump = true;
        else return failErr(kExitWrongArgs, "Unknown collect command option: " + a);
    }

    Settings& s = settings();
    // A bundle folder and archive of this run's own, held by its lock until
    // the archive is written: another run of the same second takes the next
    // name, and no clean-up removes the folder meanwhile. The folder is held
    // open; everything of the bundle is made in it.
    std::string name;
    jov::UniqueHandle lock;
    jov::own::Dir run, bundle;
    Error why;
    if (jov::own::openDir(s.JOV_ROOT_DIR, "run", run, why, true) != jov::own::Outcome::Opened)
        return exitWith(kExitCollectFolder, "ERR: " + why.message());
    // The folder is made with the archive's protected list, inherited by
    // everything made in it (the captures, the copies, the JVM's heap dump),
    // never the run folder's, which lets every user read: what the bundle
    // holds is for the administrators while it is made too. Without its
    // list no folder is made.
    const std::string base = "jovsvr-collect-" + hostName() + "-" + localStamp();
    const AdminOnlyList folderList(s.JOV_ROOT_DIR, ListFor::FolderAndContents);
    if (!folderList.descriptor())
        return exitWith(kExitCollectFolder, "ERR: " + listNotMade("mkdir", path::join({run.path, base})).message());
    if (Error e = jov::claimBundleFolder(run, base, name, lock, bundle, folderList.descriptor()))
        return exitWith(kExitCollectFolder, "ERR: " + e.message());
    s.SUPPORT_PATH = path::join({s.JOV_RUN_DIR, name});
    bundle.path = s.SUPPORT_PATH;
    setSupportFolder(&bundle);
    struct Release {
        ~Release() { setSupportFolder(nullptr); }
    } release;
    const std::string target = path::join({s.JOV_RUN_DIR, name}) + ".zip";
    long long pid = 0;
    const bool serverRuns = serverStatus(pid) == 0;
    if (IsDebugLevelAt(1)) out::line("SUPPORT_PATH = " + s.SUPPORT_PATH);

    out::line("Collecting System Information...");
    std::string version;
    if (Outcome o = doversion(version); o.code != kExitOk) return o;
    collectWrite("server.version", version);
    // typeperf reads the counter file: it is written before the tools run.
    collectSystemTools(WritePerfCounters("system.perfcounterfile"));
    collectWriteProcessList("system.processes");

    if (serverRuns) {
        out::line("Collecting Running JOV Server Information...");
        const std::string id = std::to_string(pid);
        if (!skipThreadDump) JcmdRun("Java.Thread.print", {id, "Thread.print"});
        JcmdRun("Java.VM.system_prop", {id, "VM.system_properties"});
        JcmdRun("Java.VM.flags", {id, "VM.flags"});
        JcmdRun("Java.VM.uptime", {id, "VM.uptime"});
        JcmdRun("Java.GC.class_histogram", {id, "GC.class_histogram"});
        // The dump itself goes beside jcmd's captured answer, under another name.
        if (heapDump)
            JcmdRun("Java.GC.heap_dump", {id, "GC.heap_dump", path::join({s.SUPPORT_PATH, "Java.GC.heap_dump.hprof"})});
        serverReport("server.jovdb", {"util", "collect.jovdb"});
        serverReport("server.status", {"util", "collect.serverstatus"});
    }

    // Logs and settings: whatever of them exists; missing ones are no
    // failure, a log that exists but cannot be copied is.
    (void)CopyMatchingFilesToDirectory(run, "hs_err_*.log");
    jov::own::Dir logs, conf;
    if (jov::own::openDir(s.JOV_ROOT_DIR, "logs", logs, why) == jov::own::Outcome::Opened)
        for (const char* pattern : {"jovsvr*.log", "gc.txt*", "jhiccup*.hlog"}) (void)CopyMatchingFilesToDirectory(logs, pattern);
    out::line("Collecting JOV Server settings...");
    if (jov::own::openDir(s.JOV_ROOT_DIR, "data\\conf", conf, why) == jov::own::Outcome::Opened)
        (void)copySettings(conf, "server.properties");

    out::line("Creating " + target + "...");
    if (ZipFolderTree(bundle, run, name + ".zip")) {
        // The folder stays for whoever wants to zip it by hand.
        return exitWith(kExitCollectArchive, "Support information file: " + target + " failed.\n");
    }
    lock.reset();  // the bundle is whole: its folder may go with the others
    collectCleanup();
    if (s.collectFAILED)
        return exitWith(kExitCollectIncomplete,
                        "Support information file: " + target + " created but some content failed.\n");
    return exitWith(kExitOk, "Support information file: " + target + " created successfully.\n");
}

} // namespace jovsvr
