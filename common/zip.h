// ZIP container reading and writing over abstract byte interfaces.
//
// This unit knows the archive format only: it never touches the file system.
// Callers adapt files, memory or pipes to RandomReader (for reading) and Sink
// (for writing). Failures come back as Error values; nothing here throws
// across the API (std::bad_alloc aside).
//
// Reading:  Archive::open() locates the end-of-central-directory record
//           (Zip64 aware) and indexes the entries compactly; entry(i) gives
//           one as an Entry value. EntryReader streams one entry's
//           uncompressed bytes (stored or deflate) through a caller buffer
//           and checks size and CRC-32 when the data ends.
//           DirectoryWalker reads the directory one record at a time
//           instead, with fixed memory whatever the count, and DataRanges
//           refuses archives whose entries' stored data overlap.
// Writing:  Writer streams entries forward-only (data descriptors, no seeks)
//           and switches to Zip64 records by itself when sizes, offsets or the
//           entry count need them.
// Memory:   both keep a 48-byte record per entry and, of each name, the
//           bytes it does not share with the name before it, in blocks that
//           grow without copying: hundreds of thousands of entries cost a
//           few tens of megabytes at most.
//
// Entry names are returned as stored apart from character set and separator
// conversion; they are not checked for "..", absolute paths or drive letters. Anything
// that turns a name into a path must do that itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::zip {

enum class ErrorCode {
    Ok = 0,
    Io,            // the RandomReader or Sink reported a failure
    Truncated,     // data ends before a structure or entry does
    BadFormat,     // a signature, length or offset that cannot be right
    Unsupported,   // compression method, multi-volume archive, ...
    Encrypted,     // the entry is encrypted
    CrcMismatch,   // entry data does not match the stored CRC-32
    SizeMismatch,  // entry data does not match the stored size
    Compression,   // zlib reported corrupt data or an internal failure
    InvalidArgument,
    InvalidState,  // call out of order, or on a failed/finished object
};

struct [[nodiscard]] Error {
    ErrorCode code = ErrorCode::Ok;
    std::string message;

    bool ok() const { return code == ErrorCode::Ok; }
};

// Random access to the archive bytes. readAt() stores the number of bytes read
// in `got`, which may be less than n; 0 means no data at that offset. Returns
// false on an I/O failure.
class RandomReader {
public:
    virtual ~RandomReader() = default;
    virtual bool readAt(uint64_t offset, void* buf, size_t n, size_t& got) = 0;
    virtual uint64_t size() = 0;
};

// Forward-only byte output. write() returns false if not all n bytes were
// accepted.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const void* data, size_t n) = 0;
};

// General purpose flag bits used here.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

struct Entry {
    // UTF-8, '/' separated; directories end with '/'. Taken as UTF-8 when the
    // UTF-8 flag or an Info-ZIP Unicode Path field says so, or when a Unix
    // host wrote valid UTF-8; otherwise converted from CP437. A '\' is read
    // as '/' (some Windows archivers write it).
    std::string name;
    std::string rawName;  // the name bytes exactly as stored in the central directory
    bool isDir = false;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t crc32 = 0;
    uint16_t method = 0;
    uint32_t externalAttrs = 0;  // meaning depends on the host byte of versionMadeBy
    uint16_t versionMadeBy = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint16_t flags = 0;
};

class Archive {
public:
    Archive();
    ~Archive();
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;

    // Reads the central directory of `in`. `in` must outlive `out` and any
    // EntryReader opened from it.
    static Error open(RandomReader& in, Archive& out);

    // The entries in central directory order. entry() builds the Entry from
    // the index each time it is called (i < entryCount()); const calls are
    // safe from several threads at once.
    size_t entryCount() const;
    Entry entry(size_t i) const;
    std::optional<Entry> find(std::string_view name) const;  // by converted name
    const std::string& comment() const { return comment_; }  // raw bytes
    bool isZip64() const { return zip64_; }
    RandomReader* reader() const { return in_; }

private:
    struct Index;
    RandomReader* in_ = nullptr;
    std::unique_ptr<Index> index_;
    std::string comment_;
    bool zip64_ = false;
};

// Where the central directory lies, as the end records (Zip64 aware) say.
struct DirectoryPlace {
    uint64_t offset = 0, size = 0, count = 0;
    bool zip64 = false;
    std::string comment;  // raw bytes
};
Error locateDirectory(RandomReader& in, DirectoryPlace& out);

// Walks the central directory front to back one record at a time, with the
// same memory whatever the number of entries (Archive indexes them all).
// Each entry comes as Archive::entry() would give it; with names off, only
// rawName is filled in (name and isDir stay empty), which saves decoding.
class DirectoryWalker {
public:
    DirectoryWalker(RandomReader& in, const DirectoryPlace& place, bool names = true);
    ~DirectoryWalker();
    DirectoryWalker(const DirectoryWalker&) = delete;
    DirectoryWalker& operator=(const DirectoryWalker&) = delete;

    // Reads the next entry into `e` (whose buffers are reused). False at the
    // end of the directory or on an error: error() tells them apart. At the
    // end, the number of records read is checked against the end record.
    bool next(Entry& e);
    const Error& error() const;
    uint64_t index() const;  // records read so far

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Entries must not share stored bytes: several directory records on one
// local header, or data that runs into another entry's local header, let a
// small archive unpack to any size. check() refuses such an archive; each
// entry is taken to span at least its fixed 30-byte local header and its
// compressed data (its local name and extra field are known only once the
// header is read: EntryReader::open() checks the exact end against limit()).
// Memory stays fixed while the local headers follow the directory's order,
// as every archiver writes them; otherwise 8 bytes an entry are kept.
class DataRanges {
public:
    static Error check(RandomReader& in, const DirectoryPlace& place, DataRanges& out);
    // Where the data of the entry whose local header lies at `offset` must
    // end: the next local header in the archive, or the central directory.
    // `following` is the local header offset of the next entry in directory
    // order (the directory's offset after the last one).
    uint64_t limit(uint64_t offset, uint64_t following) const;

private:
    std::vector<uint64_t> starts_;  // sorted local header offsets, when out of order
    uint64_t directory_ = 0;
};

// Streams one entry's uncompressed data. Sizes and CRC come from the central
// directory (so data descriptors need no parsing). Memory use is fixed (one
// 64 KiB input buffer plus the inflate window) whatever sizes are declared.
class EntryReader {
public:
    EntryReader();
    ~EntryReader();
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Checks the entry (method, encryption) and its local header. With a
    // limit (DataRanges::limit()), data that would run past it is refused.
    // Opening again reuses the buffers and the inflate state.
    Error open(RandomReader& in, const Entry& entry);
    Error open(RandomReader& in, const Entry& entry, uint64_t limit);

    // Reads up to `cap` (> 0) bytes. got == 0 with an ok result means the
    // entry ended and its size and CRC-32 matched the central directory.
    // Errors are sticky.
    Error read(void* buf, size_t cap, size_t& got);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Streams the whole entry into `out` (convenience over EntryReader).
Error extractTo(RandomReader& in, const Entry& entry, Sink& out);

// Writes an archive to `out` front to back. Usage: for each entry
// beginEntry(), write()* and endEntry(); then finish(). Rejected arguments
// leave the writer usable; any other error (sink failure, calls out of order)
// fails the writer for good, and finish() then reports it too. Only an ok
// finish() means the sink accepted a complete archive.
class Writer {
public:
    explicit Writer(Sink& out);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `name` is UTF-8 with '/' separators (a backslash is rejected). method is
    // kMethodDeflate or kMethodStored; directories are always stored, take no
    // data and get a trailing '/' added if missing. externalAttrs holds MS-DOS
    // attributes (the archive says it was made on an MS-DOS/Windows host);
    // directories get FILE_ATTRIBUTE_DIRECTORY (0x10) added.
    Error beginEntry(std::string_view name, uint16_t dosDate, uint16_t dosTime,
                     uint16_t method, uint32_t externalAttrs, bool isDir);
    Error write(const void* data, size_t n);
    // Appends raw deflate data made elsewhere (by worker threads, say) to
    // the open deflate entry: `deflated` continues the entry's stream, and its
    // uncompressed form is `size` bytes with CRC-32 `crc`. The last piece
    // must end the stream. An entry takes either write() or this, not both.
    Error writeDeflated(const void* deflated, size_t n, uint32_t crc, uint64_t size);
    Error endEntry();
    Error finish();

    uint64_t bytesWritten() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// MS-DOS date and time fields. The DOS format covers 1980-01-01 to
// 2107-12-31 with two-second resolution: earlier or later times are clamped
// to those ends, out-of-range fields to their limits, odd seconds round down.
struct DosDateTime {
    uint16_t date = 0;
    uint16_t time = 0;
};
struct CivilTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
DosDateTime toDosDateTime(int year, int month, int day, int hour, int minute, int second);
CivilTime fromDosDateTime(uint16_t dosDate, uint16_t dosTime);

// CP437 bytes to UTF-8 (bytes below 0x80 pass through as ASCII).
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace jov::zip
