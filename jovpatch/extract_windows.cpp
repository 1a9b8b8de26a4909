#include "extract_windows.h"

#include "console.h"
#include "files.h"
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
using jov::createRelative;
using jov::kShareAll;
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

} // namespace

Error FolderCache::ensure(const std::string& dir, Folder& out) {
    const std::string key = foldCase(dir);
    {
        // A folder that another thread is making is waited for rather than
        // made and checked once more: the files of a new folder reach the
        // workers together.
        std::unique_lock<jov::Lock> g(lock_);
        for (;;) {
            if (auto it = open_.find(key); it != open_.end()) {
                out = it->second;
                return {};
            }
            if (making_.insert(key).second) break;
            made_.wait(lock_, [&] { return making_.count(key) == 0; });
        }
    }
    struct Made {  // the claim ends on every path, and waiters look again
        FolderCache& cache;
        const std::string& key;
        ~Made() {
            std::lock_guard<jov::Lock> g(cache.lock_);
            cache.making_.erase(key);
            cache.made_.notifyAll();
        }
    } made{*this, key};
    auto folder = std::make_shared<OpenFolder>();
    const std::string parent = path::dir(dir);
    Error why;
    if (parent == dir || parent.size() <= base_.size()) {
        // The base itself (or above it): the root, opened by its path.
        if (jov::own::openRoot(dir, *folder, why) != jov::own::Outcome::Opened) return why;
    } else {
        Folder up;
        if (Error e = ensure(parent, up)) return e;
        const std::string leaf = path::base(dir);
        const jov::own::Outcome o = jov::own::openSub(*up, leaf, *folder, why, true, mayBeShortName(leaf));
        if (o == jov::own::Outcome::Link) return Error("mkdir " + dir + ": " + why.message(), why.code());
        if (o != jov::own::Outcome::Opened) return why;
    }
    folder->path = dir;
    std::lock_guard<jov::Lock> g(lock_);
    if (open_.size() >= kOpenFolders) open_.clear();  // handles close with their last user
    out = open_.emplace(key, std::move(folder)).first->second;
    return {};
}

Error createInFolder(const OpenFolder& folder, const std::string& leaf, const std::string& dest,
                     jov::UniqueHandle& h) {
    jov::own::File f = jov::own::make(folder, leaf, DELETE, mayBeShortName(leaf));
    if (!f) {
        if (f.isLink()) return Error("open " + dest + ": " + f.err.message(), f.err.code());
        return f.err;
    }
    h = std::move(f.handle);
    return {};
}

void discard(jov::UniqueHandle& file) {
    if (file) jov::removeOpened(file.get());
    file.reset();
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
        // Left open on a failure: the caller's discard removes it.
        if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof info))
            return Error::lastError("chmod", dest);
    }
    if (!file.close()) return Error::lastError("close", dest);
    return {};
}

// --- the scratch folders ---

namespace {

// One entry of an open folder, seen as itself: a link or a second name of a
// file goes (never what it leads to), a folder is looked through.
Error clearEntry(const OpenFolder& parent, const std::string& leaf) {
    const std::string p = path::join({parent.path, leaf});
    const std::wstring wleaf = widen(leaf);
    HANDLE raw = nullptr;
    const NTSTATUS st =
        createRelative(parent.get(), wleaf, jov::kWalkAccess, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
    if (!NT_SUCCESS(st)) {
        const DWORD err = RtlNtStatusToDosError(st);
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};  // gone meanwhile
        return Error::fromWin32("open", p, err);
    }
    OpenFolder entry;
    entry.handle.reset(raw);
    entry.path = p;
    const jov::Reached was = jov::reachedEntry(entry.get(), parent.place, wleaf, false, &entry.place);
    switch (was) {
    case jov::Reached::ThroughLink:
        return Error(p + " is a link that jovpatch cannot remove without following it; remove it and run jovpatch "
                         "again");
    case jov::Reached::ReparsePoint:
    case jov::Reached::HardLinked: {
        // Opened again to be removed, and seen once more as what it was.
        entry.handle.reset();
        HANDLE again = nullptr;
        const NTSTATUS ost =
            createRelative(parent.get(), wleaf, jov::kRemoveAccess, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, again);
        if (!NT_SUCCESS(ost)) return Error::fromWin32("remove link", p, RtlNtStatusToDosError(ost));
        const jov::UniqueHandle link(again);
        if (jov::reachedEntry(link.get(), parent.place, wleaf) != was)
            return Error(p + " changed while jovpatch looked at it; run jovpatch again");
        if (!jov::removeOpened(link.get())) return Error::lastError("remove link", p);
        return {};
    }
    case jov::Reached::Itself: break;
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &info, sizeof info))
        return Error::lastError("stat", p);
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    std::vector<DirEntry> entries;
    if (Error e = jov::own::list(entry, entries, false)) return e;
    for (const DirEntry& e : entries)
        if (Error err = clearEntry(entry, e.name)) return err;
    return {};
}

} // namespace

Error clearScratchLinks(const std::string& root) {
    OpenFolder run;
    Error why;
    const jov::own::Outcome o = jov::own::openDir(root, "run", run, why);
    if (o == jov::own::Outcome::Missing) return {};  // nothing there yet
    if (o != jov::own::Outcome::Opened) return why;
    for (const char* scratch : {"patch-stage", "appstage"})
        if (Error e = clearEntry(run, scratch)) return e;
    return {};
}

// --- Extractor ---

Extractor::Extractor(const jov::zip::FileReader& package, const std::string& zipPath, FolderCache& folders,
                     size_t base)
    : package_(package), zipPath_(zipPath), folders_(folders), base_(base) {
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
    std::unique_lock<jov::Lock> g(lock_);
    auto clear = [&] {
        if (aloneInFlight_) return false;
        if (job.alone) return queue_.empty() && active_ == 0;
        return !inFlight_.conflicts(job.place, base_);
    };
    if (!stop_ && !clear()) {
        submitWaits_ = Wait::Others;
        room_.wait(lock_, [&] { return stop_ || clear(); });
    }
    if (!stop_ && queue_.size() >= kQueued) {
        submitWaits_ = Wait::Room;
        room_.wait(lock_, [&] { return queue_.size() <= kQueued / 2 || stop_; });
    }
    submitWaits_ = Wait::None;
    if (stop_) return false;
    inFlight_.add(job.place, base_);
    aloneInFlight_ = job.alone;
    queue_.push_back(std::move(job));
    if (waiting_ > 0) ready_.notify();
    return true;
}

void Extractor::wait() {
    std::unique_lock<jov::Lock> g(lock_);
    idle_.wait(lock_, [&] { return (queue_.empty() || stop_) && active_ == 0; });
}

std::optional<Failure> Extractor::finish() {
    {
        std::lock_guard<jov::Lock> g(lock_);
        closing_ = true;
        ready_.notifyAll();
    }
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    std::lock_guard<jov::Lock> g(lock_);
    return failure_;
}

void Extractor::fail(uint64_t index, int code, std::string message) {
    std::lock_guard<jov::Lock> g(lock_);
    if (index < failedIndex_) {
        failedIndex_ = index;
        failure_ = Failure{code, std::move(message)};
    }
    stop_ = true;
    room_.notifyAll();
    ready_.notifyAll();
}

void Extractor::work() {
    jov::zip::FileReader in;
    const Error openErr = in.reopen(package_, zipPath_);
    jov::zip::EntryReader reader;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        FileJob job;
        {
            std::unique_lock<jov::Lock> g(lock_);
            if (queue_.empty() && !closing_ && !stop_) {
                ++waiting_;
                if (submitWaits_ != Wait::None) room_.notify();
                if (active_ == 0) idle_.notifyAll();
                ready_.wait(lock_, [&] { return !queue_.empty() || closing_ || stop_; });
                --waiting_;
            }
            // Jobs are taken in order, so once one has failed every earlier
            // one has been begun: the rest are dropped.
            if (stop_) {
                queue_.clear();
                room_.notifyAll();
                if (active_ == 0) idle_.notifyAll();
                ready_.wait(lock_, [&] { return closing_; });
                return;
            }
            if (queue_.empty()) return;  // closing
            job = std::move(queue_.front());
            queue_.pop_front();
            ++active_;
            if (submitWaits_ == Wait::Room && queue_.size() <= kQueued / 2) room_.notify();
        }
        run(job, in, openErr, reader, buf);
        std::lock_guard<jov::Lock> g(lock_);
        --active_;
        inFlight_.remove(job.place, base_);
        if (job.alone) aloneInFlight_ = false;
        if (submitWaits_ == Wait::Others) room_.notify();
        if (active_ == 0 && (queue_.empty() || stop_)) idle_.notifyAll();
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
    if (Error createErr = createInFolder(*folder, path::base(job.dest), job.dest, h)) {
        fail(job.index, kExitPackages, "ERROR: DstFile Open " + createErr.message());
        return;
    }
    const jov::zip::Error ze = openErr ? jov::zip::Error{jov::zip::ErrorCode::Io, openErr.message()}
                                       : reader.open(in, job.entry, job.limit);
    if (!ze.ok()) {
        discard(h);
        fail(job.index, kExitPackages, "ERROR: fileInArchive Open " + ze.message);
        return;
    }
    if (++count_ % 10 == 1) out::print(".");
    if (Error e = streamEntry(reader, job.entry, h, job.dest, buf)) {
        discard(h);
        fail(job.index, kExitFailure, "ERROR: io.Copy " + e.message());
        return;
    }
    any_ = true;
}

} // namespace jovpatch
