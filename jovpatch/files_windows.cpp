// The patch packages on disk: listing, extracting and removing them.
#include "fsutil_windows.h"
#include "handle.h"
#include "jovpatch.h"
#include "longpath.h"
#include "path.h"
#include "text.h"
#include "zipfile_win.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

namespace jovpatch {

namespace out = jov::out;
namespace path = jov::path;
using jov::Error;
using jov::fs::longPath;
using jov::widen;

namespace {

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

// Creates or truncates a file for an entry. An existing read-only file is
// made writable first, and a link in its place is removed, not followed.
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

// Removes a file whose entry could not be written whole, so no damaged
// file is left for a later run to stage.
void discard(jov::UniqueHandle& file, const std::string& dest) {
    file.reset();
    const std::wstring w = widen(longPath(dest));
    makeWritable(w);
    DeleteFileW(w.c_str());
}

// Streams an opened entry into the file, closes it and gives it the entry's
// permission.
Error streamEntry(jov::zip::EntryReader& reader, const jov::zip::Entry& entry, jov::UniqueHandle& file,
                  const std::string& dest, std::vector<char>& buf) {
    jov::zip::FileSink sink(file.get());
    for (;;) {
        size_t got = 0;
        if (jov::zip::Error ze = reader.read(buf.data(), buf.size(), got); !ze.ok()) return Error(ze.message);
        if (got == 0) break;
        if (!sink.write(buf.data(), got)) return Error::fromWin32("write", dest, sink.lastError());
    }
    if (!file.close()) return Error::lastError("close", dest);
    if (entryReadOnly(entry)) setReadOnly(widen(longPath(dest)), true);
    return {};
}


constexpr uint32_t kNoJob = UINT32_MAX;

// A path in the letter case Windows compares names in.
std::string foldCase(const std::string& p) {
    const std::wstring w = widen(p);
    std::wstring upper(w.size(), L'\0');
    if (w.empty() || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()),
                                   upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0) == 0)
        return jov::toLowerAscii(p);
    return jov::narrow(upper);
}

// One entry of a package to write, and where.
struct FileJob {
    const jov::zip::Entry* entry;
    std::string dest;
};
struct Failure {
    int code;
    std::string message;
};

// A place that comes again is written from its last entry alone, as writing
// one entry after the other would leave it. Places are told apart by a hash
// of their folded text and compared whole where hashes meet.
void dropRepeatedPlaces(const std::vector<jov::zip::Entry>& entries, std::vector<uint32_t>& files,
                        std::vector<std::pair<size_t, uint32_t>>& places, const std::string& root,
                        const std::string& patchBin) {
    std::sort(places.begin(), places.end());
    auto place = [&](uint32_t slot) {
        return foldCase(entryDestination(root, patchBin, entryName(entries[files[slot]], GetOEMCP()), EntryKind::Run, false));
    };
    for (size_t i = 0; i < places.size();) {
        size_t j = i + 1;
        while (j < places.size() && places[j].first == places[i].first) ++j;
        // [i, j): equal hashes in slot order; walked from the last, a slot
        // whose place a later slot has already taken goes.
        if (j - i > 1) {
            std::set<std::string> later;
            for (size_t k = j; k-- > i;)
                if (!later.insert(place(places[k].second)).second) files[places[k].second] = kNoJob;
        }
        i = j;
    }
    std::vector<std::pair<size_t, uint32_t>>().swap(places);
}

// Extracts the files of one package with a few workers, in the order of the
// archive's directory. Windows (and Wine still more) spends most of an
// extraction creating and closing files, which several threads overlap.
// After a failure no further file is begun; the failure reported is the one
// of the first file in directory order, as a walk one by one would report
// it. A job of kNoJob is left out. `written` tells whether any file was
// extracted.
std::optional<Failure> extractFiles(const std::string& zipPath, const std::vector<jov::zip::Entry>& entries,
                                    const std::vector<uint32_t>& jobs, const std::string& root,
                                    const std::string& patchBin, bool& written) {
    std::atomic<size_t> next{0};
    std::atomic<unsigned> count{0};
    std::atomic<bool> stop{false}, any{false};
    std::vector<std::optional<Failure>> failures(jobs.size());
    std::mutex dirsLock;
    std::unordered_set<std::string> dirs;  // folders known to exist, lower case

    auto ensureDir = [&](const std::string& dir) -> Error {
        const std::string key = jov::toLowerAscii(dir);
        {
            std::lock_guard<std::mutex> g(dirsLock);
            if (dirs.count(key)) return {};
        }
        if (Error e = makeDirsLong(dir)) return e;
        std::lock_guard<std::mutex> g(dirsLock);
        dirs.insert(key);
        return {};
    };

    auto work = [&] {
        jov::zip::FileReader in;
        const Error openErr = in.open(zipPath);
        std::vector<char> buf(256 * 1024);
        for (;;) {
            if (stop) return;
            const size_t i = next++;
            if (i >= jobs.size()) return;
            if (jobs[i] == kNoJob) continue;
            const jov::zip::Entry& entry = entries[jobs[i]];
            const FileJob job{&entry, entryDestination(root, patchBin, entryName(entry, GetOEMCP()), EntryKind::Run, false)};
            auto fail = [&](int code, std::string message) {
                failures[i] = Failure{code, std::move(message)};
                stop = true;
            };
            if (Error e = ensureDir(path::dir(job.dest))) {
                fail(kExitMkDir, "ERROR: MkDir " + e.message());
                continue;
            }
            jov::UniqueHandle h;
            if (Error e = createEntryFile(job.dest, h)) {
                fail(kExitPackages, "ERROR: DstFile Open " + e.message());
                continue;
            }
            jov::zip::EntryReader reader;
            const jov::zip::Error ze = openErr ? jov::zip::Error{jov::zip::ErrorCode::Io, openErr.message()}
                                               : reader.open(in, *job.entry);
            if (!ze.ok()) {
                discard(h, job.dest);
                fail(kExitPackages, "ERROR: fileInArchive Open " + ze.message);
                continue;
            }
            if (++count % 10 == 1) out::print(".");
            if (Error e = streamEntry(reader, *job.entry, h, job.dest, buf)) {
                discard(h, job.dest);
                fail(kExitFailure, "ERROR: io.Copy " + e.message());
                continue;
            }
            any = true;
        }
    };
    const size_t workers = std::min<size_t>({jobs.size(), 4, std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    written = written || any;
    for (auto& f : failures)
        if (f) return f;
    return std::nullopt;
}

} // namespace

// --- packages ---

std::string entryName(const jov::zip::Entry& e, unsigned oemCodePage) {
    if ((e.flags & jov::zip::kFlagUtf8) || oemCodePage == 437) return e.name;
    std::string cp437 = jov::zip::cp437ToUtf8(e.rawName);
    std::replace(cp437.begin(), cp437.end(), '\\', '/');
    if (cp437 != e.name) return e.name;  // from the Unicode path field
    std::string name = jov::fromCodePage(e.rawName, oemCodePage);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::pair<std::vector<std::string>, Error> EnumPatchPackages() {
    std::vector<DirEntry> entries;
    if (Error e = readDir(settings().JOV_PATCH_DIR, entries)) return {{}, e};
    std::vector<std::string> zips;
    for (const DirEntry& e : entries) {
        if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        size_t dot = e.name.rfind('.');
        if (dot != std::string::npos && e.name.compare(dot, std::string::npos, ".zip") == 0) zips.push_back(e.name);
    }
    return {zips, {}};
}

Extraction ExtractPackages(const std::vector<std::string>& origzipList) {
    const Settings& s = settings();
    const fmtEx& fmtE = s.fmtE;
    const std::string patchBin = path::join({s.JOV_PATCH_DIR, "bin"});
    auto fail = [&](int code, const std::string& text) {
        fmtE.Print(text + "\n");
        return Extraction{{}, code};
    };

    std::vector<std::string> invalid;
    const std::vector<std::string> zipList = filterHighestBasePackage(origzipList, &invalid);
    if (IsDebug())
        for (const std::string& z : invalid) fmtE.Println("Skipping unneeded ZIP - " + z);

    Extraction result;
    bool extracted = false;
    for (const std::string& zip : zipList) {
        // A package that cannot be read is named and left alone: it is not
        // acted upon, so it is never removed.
        const std::string zipPath = path::join({s.JOV_PATCH_DIR, zip});
        jov::zip::FileReader file;
        jov::zip::Archive archive;
        if (Error e = file.open(zipPath)) {
            fmtE.Println("Skipping unreadable patch package " + zip + ": " + e.message());
            continue;
        }
        if (jov::zip::Error ze = jov::zip::Archive::open(file, archive); !ze.ok()) {
            fmtE.Println("Skipping unreadable patch package " + zip + ": " + ze.message);
            continue;
        }
        result.acted.push_back(zip);
        fmtE.Println();
        fmtE.Print("Acting on " + zip + "\n");

        // The walk in directory order decides what is written; the files
        // are then extracted together, the patch program last.
        bool skippedUnsafe = false;
        std::vector<uint32_t> files;  // indexes of the entries; their places are worked out again
        std::vector<std::pair<size_t, uint32_t>> places;  // hash of the folded place, slot in files
        std::optional<FileJob> program;
        const std::vector<jov::zip::Entry>& entries = archive.entries();
        for (uint32_t index = 0; index < entries.size(); ++index) {
            const jov::zip::Entry& entry = entries[index];
            const std::string name = entryName(entry, GetOEMCP());
            const EntryKind kind = classifyEntry(name);
            if (kind == EntryKind::Ignored) continue;
            const std::string dest = entryDestination(s.JOV_ROOT_DIR, patchBin, name, kind, entry.isDir);
            if (dest.empty()) {
                fmtE.Println("Skipping entry with an unsafe name: " + name);
                skippedUnsafe = true;
                continue;
            }
            if (kind == EntryKind::PatchProgram) {
                program = FileJob{&entry, dest};
                break;  // the rest of this package is not extracted
            }
            if (entry.isDir)
                (void)makeDirsLong(dest);
            else {
                places.emplace_back(std::hash<std::string>{}(foldCase(dest)), static_cast<uint32_t>(files.size()));
                files.push_back(index);
            }
        }
        dropRepeatedPlaces(entries, files, places, s.JOV_ROOT_DIR, patchBin);
        if (auto failed = extractFiles(zipPath, entries, files, s.JOV_ROOT_DIR, patchBin, extracted))
            return fail(failed->code, failed->message);
        if (program) {
            jov::zip::EntryReader reader;
            jov::UniqueHandle h;
            if (Error e = createEntryFile(program->dest, h)) return fail(kExitPackages, "ERROR: " + e.message());
            if (jov::zip::Error ze = reader.open(file, *program->entry); !ze.ok()) {
                discard(h, program->dest);
                return fail(kExitFailure, "ERROR: " + ze.message);
            }
            std::vector<char> buf(256 * 1024);
            if (Error e = streamEntry(reader, *program->entry, h, program->dest, buf)) {
                discard(h, program->dest);
                return fail(kExitFailure, "ERROR: " + e.message());
            }
        }
        out::print(".\n");
        // A package that was not applied whole stays for the administrator.
        if (skippedUnsafe) result.acted.pop_back();
    }
    if (!extracted) {
        fmtE.Println("No patch content extracted");
        return {{}, kExitPackages};
    }
    return result;
}

void CleanPackages(const std::vector<std::string>& zipList) {
    const Settings& s = settings();
    for (const std::string& zip : zipList) {
        const std::string p = path::join({s.JOV_PATCH_DIR, zip});
        s.fmtE.Println("Cleaning " + p);
        const std::wstring w = widen(p);
        makeWritable(w);
        if (!DeleteFileW(w.c_str())) s.fmtE.Println("Unable to remove file." + Error::lastError("remove", p).message());
    }
}

} // namespace jovpatch
