#include "extract_windows.h"

#include "console.h"
#include "fsutil_windows.h"
#include "jovpatch.h"
#include "longpath.h"
#include "path.h"
#include "text.h"

#include <winternl.h>

#include <algorithm>

namespace jovpatch {

namespace out = jov::out;
namespace path = jov::path;
using jov::Error;
using jov::fs::longPath;
using jov::widen;

namespace {

constexpr size_t kOpenFolders = 1024;  // kept open at most; then they are opened again
constexpr size_t kQueued = 256;        // files handed over and not yet begun

// The entry's permission as Windows can keep it: read-only or not.
bool entryReadOnly(const jov::zip::Entry& e) {
    switch (e.versionMadeBy >> 8) {
    case 3:   // Unix
    case 19: {  // OS X
        uint32_t mode = e.externalAttrs >> 16;
        return mode != 0 && (mode & 0200) == 0;
    }
    case 0:    // FAT
    case 11:   // NTFS
    case 14:   // VFAT
        return (e.externalAttrs & FILE_ATTRIBUTE_READONLY) != 0;
    default: return false;
    }
}

// NtCreateFile of `leaf` relative to the open folder `root`.
NTSTATUS createRelative(HANDLE root, const std::wstring& leaf, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, HANDLE& out) {
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(leaf.c_str());
    name.Length = static_cast<USHORT>(leaf.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    out = nullptr;
    return NtCreateFile(&out, access, &attrs, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

Error FolderCache::ensure(const std::string& dir, Folder& out) {
    const std::string key = foldCase(dir);
    {
        std::lock_guard<std::mutex> g(lock_);
        if (auto it = open_.find(key); it != open_.end()) {
            out = it->second;
            return {};
        }
    }
    auto h = std::make_shared<jov::UniqueHandle>();
    const std::string parent = path::dir(dir);
    if (parent == dir || parent.size() <= base_.size()) {
        // The base itself (or above it): opened by its whole path.
        const std::wstring w = widen(longPath(dir));
        h->reset(CreateFileW(w.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr));
        if (!*h) {
            if (Error e = makeDirsLong(dir)) return e;
            h->reset(CreateFileW(w.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (!*h) return Error::lastError("mkdir", dir);
        }
    } else {
        Folder up;
        if (Error e = ensure(parent, up)) return e;
        HANDLE raw = nullptr;
        const NTSTATUS st = createRelative(up->get(), widen(path::base(dir)), kFolderAccess, kShareAll, FILE_OPEN_IF,
                                           FILE_DIRECTORY_FILE, raw);
        if (!NT_SUCCESS(st)) return Error::fromWin32("mkdir", dir, RtlNtStatusToDosError(st));
        h->reset(raw);
    }
    std::lock_guard<std::mutex> g(lock_);
    if (open_.size() >= kOpenFolders) open_.clear();  // handles close with their last user
    out = open_.emplace(key, std::move(h)).first->second;
    return {};
}

bool createInFolder(HANDLE folder, const std::string& leaf, const std::string& dest, jov::UniqueHandle& h,
                    Error& err) {
    HANDLE raw = nullptr;
    const NTSTATUS st =
        createRelative(folder, widen(leaf), FILE_GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, raw);
    if (NT_SUCCESS(st)) {
        h.reset(raw);
        return true;
    }
    // Something stands there (a file, a folder, a link): the path-based
    // creation decides what to do with it.
    if (st == static_cast<NTSTATUS>(0xC0000035L) /* STATUS_OBJECT_NAME_COLLISION */ ||
        st == static_cast<NTSTATUS>(0xC00000BAL) /* STATUS_FILE_IS_A_DIRECTORY */)
        return false;
    err = Error::fromWin32("open", dest, RtlNtStatusToDosError(st));
    return true;
}

Error createEntryFile(const std::string& dest, jov::UniqueHandle& h) {
    const std::wstring w = widen(longPath(dest));
    // Most files are new; CREATE_NEW never follows a link that stands there.
    h.reset(CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return {};
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return Error::fromWin32("open", dest, err);
    DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
        if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (!((a & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(w.c_str()))) DeleteFileW(w.c_str());
        } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
            makeWritable(w);
        }
    }
    h.reset(CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return Error::lastError("open", dest);
    return {};
}

void discard(jov::UniqueHandle& file, const std::string& dest) {
    file.reset();
    const std::wstring w = widen(longPath(dest));
    makeWritable(w);
    DeleteFileW(w.c_str());
}

Error streamEntry(jov::zip::EntryReader& reader, const jov::zip::Entry& entry, jov::UniqueHandle& file,
                  const std::string& dest, std::vector<char>& buf) {
    jov::zip::FileSink sink(file.get());
    for (;;) {
        size_t got = 0;
        if (jov::zip::Error ze = reader.read(buf.data(), buf.size(), got); !ze.ok()) return Error(ze.message);
        if (got == 0) break;
        if (!sink.write(buf.data(), got)) return Error::fromWin32("write", dest, sink.lastError());
    }
    if (entryReadOnly(entry)) {
        // Through the open handle; times of zero stay as they are.
        FILE_BASIC_INFO info{};
        info.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
        if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof info)) {
            if (!file.close()) return Error::lastError("close", dest);
            setReadOnly(widen(longPath(dest)), true);
            return {};
        }
    }
    if (!file.close()) return Error::lastError("close", dest);
    return {};
}

// --- Extractor ---

Extractor::Extractor(const std::string& zipPath, FolderCache& folders, size_t base)
    : zipPath_(zipPath), folders_(folders), base_(base) {
    // More threads than this only wait on one another: Wine resolves names
    // relative to a folder under one lock, and its server is one thread.
    const unsigned n = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < n; ++t) workers_.emplace_back([this] { work(); });
}

Extractor::~Extractor() { (void)finish(); }

bool Extractor::submit(FileJob job) {
    // Waking a thread is a server round trip under Wine: the walk waits
    // for room only when the queue is full, and then until half of it is
    // free; a worker is woken only when one is waiting.
    std::unique_lock<std::mutex> g(lock_);
    auto clear = [&] {
        if (aloneInFlight_) return false;
        if (job.alone) return queue_.empty() && active_ == 0;
        return !inFlight_.conflicts(job.place, base_);
    };
    if (!stop_ && !clear()) {
        submitWaits_ = Wait::Others;
        room_.wait(g, [&] { return stop_ || clear(); });
    }
    if (!stop_ && queue_.size() >= kQueued) {
        submitWaits_ = Wait::Room;
        room_.wait(g, [&] { return queue_.size() <= kQueued / 2 || stop_; });
    }
    submitWaits_ = Wait::None;
    if (stop_) return false;
    inFlight_.add(job.place, base_);
    aloneInFlight_ = job.alone;
    queue_.push_back(std::move(job));
    if (waiting_ > 0) ready_.notify_one();
    return true;
}

void Extractor::wait() {
    std::unique_lock<std::mutex> g(lock_);
    idle_.wait(g, [&] { return (queue_.empty() || stop_) && active_ == 0; });
}

std::optional<Failure> Extractor::finish() {
    {
        std::lock_guard<std::mutex> g(lock_);
        closing_ = true;
        ready_.notify_all();
    }
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    std::lock_guard<std::mutex> g(lock_);
    return failure_;
}

void Extractor::fail(uint64_t index, int code, std::string message) {
    std::lock_guard<std::mutex> g(lock_);
    if (index < failedIndex_) {
        failedIndex_ = index;
        failure_ = Failure{code, std::move(message)};
    }
    stop_ = true;
    room_.notify_all();
    ready_.notify_all();
}

void Extractor::work() {
    jov::zip::FileReader in;
    const Error openErr = in.open(zipPath_);
    jov::zip::EntryReader reader;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        FileJob job;
        {
            std::unique_lock<std::mutex> g(lock_);
            if (queue_.empty() && !closing_ && !stop_) {
                ++waiting_;
                if (submitWaits_ != Wait::None) room_.notify_one();
                if (active_ == 0) idle_.notify_all();
                ready_.wait(g, [&] { return !queue_.empty() || closing_ || stop_; });
                --waiting_;
            }
            // Jobs are taken in order, so once one has failed every earlier
            // one has been begun: the rest are dropped.
            if (stop_) {
                queue_.clear();
                room_.notify_all();
                if (active_ == 0) idle_.notify_all();
                ready_.wait(g, [&] { return closing_; });
                return;
            }
            if (queue_.empty()) return;  // closing
            job = std::move(queue_.front());
            queue_.pop_front();
            ++active_;
            if (submitWaits_ == Wait::Room && queue_.size() <= kQueued / 2) room_.notify_one();
        }
        run(job, in, openErr, reader, buf);
        std::lock_guard<std::mutex> g(lock_);
        --active_;
        inFlight_.remove(job.place, base_);
        if (job.alone) aloneInFlight_ = false;
        if (submitWaits_ == Wait::Others) room_.notify_one();
        if (active_ == 0 && (queue_.empty() || stop_)) idle_.notify_all();
    }
}

void Extractor::run(FileJob& job, jov::zip::FileReader& in, const Error& openErr, jov::zip::EntryReader& reader,
                    std::vector<char>& buf) {
    if (stop_) return;
    FolderCache::Folder folder;
    if (Error e = folders_.ensure(path::dir(job.dest), folder)) {
        fail(job.index, kExitMkDir, "ERROR: MkDir " + e.message());
        return;
    }
    jov::UniqueHandle h;
    Error createErr;
    if (!createInFolder(folder->get(), path::base(job.dest), job.dest, h, createErr))
        createErr = createEntryFile(job.dest, h);
    if (createErr) {
        fail(job.index, kExitPackages, "ERROR: DstFile Open " + createErr.message());
        return;
    }
    const jov::zip::Error ze = openErr ? jov::zip::Error{jov::zip::ErrorCode::Io, openErr.message()}
                                       : reader.open(in, job.entry, job.limit);
    if (!ze.ok()) {
        discard(h, job.dest);
        fail(job.index, kExitPackages, "ERROR: fileInArchive Open " + ze.message);
        return;
    }
    if (++count_ % 10 == 1) out::print(".");
    if (Error e = streamEntry(reader, job.entry, h, job.dest, buf)) {
        discard(h, job.dest);
        fail(job.index, kExitFailure, "ERROR: io.Copy " + e.message());
        return;
    }
    any_ = true;
}

} // namespace jovpatch
