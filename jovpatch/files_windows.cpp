// The patch packages on disk: listing, extracting and removing them.
#include "extract_windows.h"
#include "fsutil_windows.h"
#include "handle.h"
#include "jovpatch.h"
#include "path.h"
#include "text.h"
#include "zipfile_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jovpatch {

namespace out = jov::out;
namespace path = jov::path;
using jov::Error;
using jov::widen;

namespace {

// Where an entry lands, as the walks of a package see it.
struct Placed {
    EntryKind kind = EntryKind::Ignored;
    std::string name;
    std::string dest;  // empty: not safe to write
};
Placed placeOf(const jov::zip::Entry& e, const std::string& root, const std::string& patchBin) {
    Placed p;
    p.name = entryName(e, GetOEMCP());
    p.kind = classifyEntry(p.name);
    if (p.kind != EntryKind::Ignored) p.dest = entryDestination(root, patchBin, p.name, p.kind, e.isDir);
    return p;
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

namespace {

// The patch folder, opened as itself below the root.
Error openPatchFolder(jov::own::Dir& out) {
    Error why;
    if (jov::own::openDir(settings().JOV_ROOT_DIR, "patch", out, why) != jov::own::Outcome::Opened) return why;
    return {};
}

} // namespace

std::pair<std::vector<std::string>, Error> EnumPatchPackages() {
    std::vector<DirEntry> entries;
    jov::own::Dir patch;
    if (Error e = openPatchFolder(patch)) return {{}, e};
    if (Error e = jov::own::list(patch, entries, false)) return {{}, e};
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
    FolderCache folders(s.JOV_ROOT_DIR);
    jov::own::Dir patch;
    if (Error e = openPatchFolder(patch)) return fail(kExitPackages, "ERROR: " + e.message());
    for (const std::string& zip : zipList) {
        // A package that cannot be read is named and left alone: it is not
        // acted upon, so it is never removed. So is one whose entries share
        // their stored data, which could unpack to any size.
        const std::string zipPath = path::join({s.JOV_PATCH_DIR, zip});
        jov::zip::FileReader file;
        jov::zip::DirectoryPlace place;
        jov::zip::DataRanges ranges;
        // Opened as itself: a link or a second name of a file elsewhere is
        // no package of this installation, and is never acted upon.
        jov::own::File opened = jov::own::openIn(patch, zip, jov::own::Use::Read, GENERIC_READ, FILE_SHARE_READ);
        if (opened.isLink()) {
            fmtE.Println("Skipping patch package " + zip + ": " + opened.err.message());
            continue;
        }
        if (Error e = opened ? file.adopt(std::move(opened.handle), zipPath) : opened.err) {
            fmtE.Println("Skipping unreadable patch package " + zip + ": " + e.message());
            continue;
        }
        jov::zip::Error ze = jov::zip::locateDirectory(file, place);
        if (ze.ok()) ze = jov::zip::DataRanges::check(file, place, ranges);
        if (!ze.ok()) {
            fmtE.Println("Skipping unreadable patch package " + zip + ": " + ze.message);
            continue;
        }
        result.acted.push_back(zip);
        fmtE.Println();
        fmtE.Print("Acting on " + zip + "\n");

        // The directory is walked twice and never held: the first walk
        // decides what is written (folders are made on the way), the second
        // hands the files to the workers in the directory's order, and the
        // patch program comes last. Every entry is written, so a file that
        // comes again ends with its last entry, as one by one.
        const auto readFailed = [&](const jov::zip::Error& we) {
            return fail(kExitPackages, "ERROR: fileInArchive Open " + we.message);
        };
        const size_t rootLength = foldCase(path::clean(s.JOV_ROOT_DIR)).size();
        bool skippedUnsafe = false;
        uint64_t stopAt = UINT64_MAX;  // the patch program's index: the walk ends there
        std::optional<FileJob> program;
        {
            jov::zip::DirectoryWalker walk(file, place);
            jov::zip::Entry entry;
            for (uint64_t index = 0; walk.next(entry); ++index) {
                Placed p = placeOf(entry, s.JOV_ROOT_DIR, patchBin);
                if (p.kind == EntryKind::Ignored) continue;
                if (p.dest.empty()) {
                    fmtE.Println("Skipping entry with an unsafe name: " + p.name);
                    skippedUnsafe = true;
                    continue;
                }
                if (p.kind == EntryKind::PatchProgram) {
                    program.emplace();
                    program->index = index;
                    program->entry = entry;
                    program->dest = p.dest;
                    jov::zip::Entry after;
                    program->limit = ranges.limit(entry.localHeaderOffset,
                                                  walk.next(after) ? after.localHeaderOffset : place.offset);
                    stopAt = index;
                    break;  // the rest of this package is not extracted
                }
                if (entry.isDir) {
                    FolderCache::Folder f;
                    (void)folders.ensure(p.dest, f);
                }
            }
            if (!walk.error().ok()) return readFailed(walk.error());
        }
        {
            Extractor workers(file, zipPath, folders, rootLength);
            // An entry goes to the workers once the next record's local
            // header is known: its data must end before that.
            std::optional<FileJob> held;
            auto handOver = [&](uint64_t following) {
                if (!held) return true;
                held->limit = ranges.limit(held->entry.localHeaderOffset, following);
                const bool ok = workers.submit(std::move(*held));
                held.reset();
                return ok;
            };
            jov::zip::DirectoryWalker walk(file, place);
            jov::zip::Entry entry;
            bool going = true;
            for (uint64_t index = 0; going && walk.next(entry); ++index) {
                if (!(going = handOver(entry.localHeaderOffset))) break;
                if (index >= stopAt) break;
                if (entry.isDir) continue;
                Placed p = placeOf(entry, s.JOV_ROOT_DIR, patchBin);
                if (p.kind != EntryKind::Run || p.dest.empty()) continue;
                FileJob job;
                job.index = index;
                job.entry = entry;
                job.dest = std::move(p.dest);
                job.place = foldCase(job.dest);
                job.alone = hasShortNamePart(p.name);
                held = std::move(job);
            }
            if (going && walk.error().ok()) handOver(place.offset);
            workers.wait();
            std::optional<Failure> failed = workers.finish();
            extracted = extracted || workers.wroteAny();
            if (failed) return fail(failed->code, failed->message);
            if (!walk.error().ok()) return readFailed(walk.error());
        }
        if (program) {
            jov::zip::EntryReader reader;
            jov::UniqueHandle h;
            FolderCache::Folder into;
            if (Error e = folders.ensure(path::dir(program->dest), into))
                return fail(kExitMkDir, "ERROR: MkDir " + e.message());
            if (Error e = createInFolder(*into, path::base(program->dest), program->dest, h))
                return fail(kExitPackages, "ERROR: " + e.message());
            if (jov::zip::Error pe = reader.open(file, program->entry, program->limit); !pe.ok()) {
                discard(h);
                return fail(kExitFailure, "ERROR: " + pe.message);
            }
            std::vector<char> buf(256 * 1024);
            if (Error e = streamEntry(reader, program->entry, h, program->dest, buf)) {
                discard(h);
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
    jov::own::Dir patch;
    const Error opened = openPatchFolder(patch);
    for (const std::string& zip : zipList) {
        const std::string p = path::join({s.JOV_PATCH_DIR, zip});
        s.fmtE.Println("Cleaning " + p);
        // Through the patch folder held, the package as itself: a second
        // name goes as a name (its file keeps its attributes), a link that
        // opens only as what it leads to is left alone.
        if (Error e = opened ? opened : jov::own::removeIn(patch, zip)) s.fmtE.Println("Unable to remove file." + e.message());
    }
}

} // namespace jovpatch
