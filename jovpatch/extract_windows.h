// Writing the files of a package: folders made once and kept open, files
// created relative to their open folder, several files at a time.
#pragma once
#include "error.h"
#include "handle.h"
#include "jovpatch.h"
#include "ownfile.h"
#include "sync.h"
#include "zip.h"
#include "zipfile_win.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>  // std::unique_lock, std::lock_guard
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jovpatch {

// An open folder and where it is, against which what is opened in it is
// checked.
using OpenFolder = jov::own::Dir;

// Folders below `base` (the root, which must exist), each created or
// opened once relative to the one above it and kept as an open handle, so
// that a file or a further folder in it is reached by its last name alone.
// No link is followed: a folder reached through one is an error. Safe from
// several threads. Only the most recent folders stay
// open (a package may hold any number).
class FolderCache {
public:
    explicit FolderCache(std::string base) : base_(std::move(base)) {}
    using Folder = std::shared_ptr<const OpenFolder>;
    // Creates the folder and its missing parents. A file in the place of one
    // of them fails.
    jov::Error ensure(const std::string& dir, Folder& out);

private:
    std::string base_;
    jov::Lock lock_;
    std::unordered_map<std::string, Folder> open_;  // by folded path
    std::unordered_set<std::string> making_;         // being made by a thread
    jov::Condition made_;                            // one of them is done
};

// Creates the file `leaf` in an open folder for writing (own::make); a
// link or second name at its name is removed, never followed. `dest` names
// the file in errors.
jov::Error createInFolder(const OpenFolder& folder, const std::string& leaf, const std::string& dest,
                          jov::UniqueHandle& h);

// One file to write.
struct FileJob {
    uint64_t index = 0;  // in the archive's directory
    jov::zip::Entry entry;
    std::string dest;
    uint64_t limit = UINT64_MAX;  // where the entry's data must end
    std::string place;            // dest folded
    bool alone = false;           // may meet any file by another name: written with no other
};
struct Failure {
    int code;
    std::string message;
};

// Writes the files handed to it with a few workers, taken in the order
// given; a file waits for the files before it that it could meet
// (FilesInFlight). After a failure no further file is begun; the failure
// kept is that of the first file in directory order. wait() returns once
// every file handed over is done.
class Extractor {
public:
    // `base`: the length of the folded root, which no file creates.
    // `package`: the package, open; each worker reads it through a handle
    // of its own opened relative to it.
    Extractor(const jov::zip::FileReader& package, const std::string& zipPath, FolderCache& folders, size_t base);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Hands a file over (blocks while many are waiting). False once a failure
    // stopped the extraction.
    bool submit(FileJob job);
    void wait();
    // Ends the workers; the first failure, if any.
    std::optional<Failure> finish();
    bool wroteAny() const { return any_; }

private:
    void work();
    void run(FileJob& job, jov::zip::FileReader& in, const jov::Error& openErr, jov::zip::EntryReader& reader,
             std::vector<char>& buf);
    void fail(uint64_t index, int code, std::string message);

    const jov::zip::FileReader& package_;
    std::string zipPath_;
    FolderCache& folders_;
    // The platform's own lock and conditions: a hand-over of the runtime's
    // takes a trip to the Wine server, and every file passes several.
    jov::Lock lock_;
    jov::Condition ready_, room_, idle_;
    std::deque<FileJob> queue_;
    size_t active_ = 0;
    size_t waiting_ = 0;  // workers waiting for a file
    enum class Wait { None, Room, Others } submitWaits_ = Wait::None;  // what the walk waits for
    FilesInFlight inFlight_;  // handed over and not done
    bool aloneInFlight_ = false;
    size_t base_;
    bool closing_ = false;
    std::atomic<bool> stop_{false}, any_{false};
    std::atomic<unsigned> count_{0};
    uint64_t failedIndex_ = UINT64_MAX;
    std::optional<Failure> failure_;
    std::vector<std::thread> workers_;
};

// Removes a file whose entry could not be written whole, through its
// handle (which createInFolder opens with DELETE).
void discard(jov::UniqueHandle& file);
// Streams an opened entry into the file, gives it the entry's permission
// and closes it; a failure before the close leaves it open for discard.
jov::Error streamEntry(jov::zip::EntryReader& reader, const jov::zip::Entry& entry, jov::UniqueHandle& file,
                       const std::string& dest, std::vector<char>& buf);

} // namespace jovpatch
