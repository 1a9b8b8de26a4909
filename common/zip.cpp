// ZIP container reading and writing. See zip.h for the contract.
//
// Record layouts follow the PKWARE APPNOTE. All multi-byte fields are little
// endian and are assembled byte by byte, so the code does not depend on the
// host's byte order or alignment.
#include "zip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace jov::zip {
namespace {

constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigEocd = 0x06054b50;
constexpr uint32_t kSigZip64Eocd = 0x06064b50;
constexpr uint32_t kSigZip64Locator = 0x07064b50;
constexpr uint32_t kSigDescriptor = 0x08074b50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEocdSize = 22;
constexpr size_t kZip64EocdSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxCommentSize = 0xFFFF;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraUnicodePath = 0x7075;  // Info-ZIP UTF-8 name

constexpr uint16_t kMethodAes = 99;  // WinZip AES: always encrypted
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint32_t kDosDirectoryAttr = 0x10;

constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kZlibChunk = size_t(1) << 30;  // zlib counts in uInt

Error ok() { return {}; }
Error fail(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

uint32_t updateCrc(uint32_t crc, const void* data, size_t n) {
    auto p = static_cast<const Bytef*>(data);
    while (n > 0) {
        const uInt k = uInt(std::min(n, kZlibChunk));
        crc = uint32_t(::crc32(crc, p, k));
        p += k;
        n -= k;
    }
    return crc;
}

Error withName(Error e, const std::string& name) {
    if (!e.ok()) e.message = "entry '" + name + "': " + e.message;
    return e;
}

// Reads exactly n bytes at off.
Error readExact(RandomReader& in, uint64_t off, void* buf, size_t n) {
    auto p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        size_t got = 0;
        if (!in.readAt(off, p, n, got))
            return fail(ErrorCode::Io, "read failed at offset " + std::to_string(off));
        if (got == 0)
            return fail(ErrorCode::Truncated, "archive truncated at offset " + std::to_string(off));
        got = std::min(got, n);
        p += got;
        n -= got;
        off += got;
    }
    return ok();
}

// Sequential reading of [pos, end) through a window buffer, so walking the
// central directory does not cost one read call per record.
class Cursor {
public:
    Cursor(RandomReader& in, uint64_t pos, uint64_t end) : in_(in), pos_(pos), end_(end) {}

    uint64_t pos() const { return pos_; }
    uint64_t left() const { return end_ - pos_; }

    Error read(void* dst, size_t n) {
        if (n > left()) return fail(ErrorCode::Truncated, "central directory truncated");
        auto out = static_cast<uint8_t*>(dst);
        while (n > 0) {
            if (bufPos_ == buf_.size()) {
                buf_.resize(size_t(std::min<uint64_t>(kBufferSize, left())));
                bufPos_ = 0;
                Error e = readExact(in_, pos_, buf_.data(), buf_.size());
                if (!e.ok()) {
                    buf_.clear();
                    return e;
                }
            }
            const size_t k = std::min(n, buf_.size() - bufPos_);
            std::memcpy(out, buf_.data() + bufPos_, k);
            out += k;
            n -= k;
            bufPos_ += k;
            pos_ += k;
        }
        return ok();
    }

    Error skip(size_t n) {
        if (n > left()) return fail(ErrorCode::Truncated, "central directory truncated");
        if (n <= buf_.size() - bufPos_) {
            bufPos_ += n;
        } else {
            buf_.clear();
            bufPos_ = 0;
        }
        pos_ += n;
        return ok();
    }

private:
    RandomReader& in_;
    uint64_t pos_;
    uint64_t end_;
    std::vector<uint8_t> buf_;
    size_t bufPos_ = 0;
};

// Append-only array kept in blocks of about 64 KiB. Growing never moves what
// is stored, so the memory used stays at the contents plus one partly filled
// block, where a doubling vector would for a moment hold two copies and up
// to twice the room. Const access is safe from several threads.
template <class T>
class Blocks {
public:
    static constexpr size_t kPerBlock = (size_t(64) << 10) / sizeof(T);

    size_t size() const { return size_; }
    const T& operator[](size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }

    void push_back(const T& v) { append(&v, 1); }
    void append(const T* p, size_t n) {
        while (n > 0) {
            if (size_ == blocks_.size() * kPerBlock) blocks_.push_back(std::make_unique<T[]>(kPerBlock));
            const size_t at = size_ % kPerBlock;
            const size_t k = std::min(n, kPerBlock - at);
            std::copy(p, p + k, &blocks_[size_ / kPerBlock][at]);
            p += k;
            n -= k;
            size_ += k;
        }
    }
    // Copies [at, at + n) into out.
    void copy(size_t at, size_t n, T* out) const {
        while (n > 0) {
            const size_t k = std::min(n, kPerBlock - at % kPerBlock);
            const T* b = &blocks_[at / kPerBlock][at % kPerBlock];
            out = std::copy(b, b + k, out);
            at += k;
            n -= k;
        }
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

// Names are kept as the bytes they do not share with the name before them:
// archives list a folder's files together, so most of a name repeats the
// one before it.
size_t sharedPrefix(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    return size_t(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

void appendBytes(const Blocks<char>& bytes, size_t at, size_t n, std::string& out) {
    const size_t old = out.size();
    out.resize(old + n);
    bytes.copy(at, n, out.data() + old);
}

// CP437 code points for bytes 0x80..0xFF. Bytes below 0x80 are taken as
// ASCII, as Windows' own OEM conversion does, rather than as the IBM PC glyphs
// (smileys, card suits) that CP437 shows for control codes.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Parses the extra fields of a central directory record. Zip64 values are
// present only for the header fields that hold 0xFFFFFFFF, in the order
// size, compressed size, local header offset.
Error applyCentralExtras(const std::vector<uint8_t>& x, Entry& e, std::string& unicodeName) {
    const bool needSize = e.size == kMax32;
    const bool needCompressed = e.compressedSize == kMax32;
    const bool needOffset = e.localHeaderOffset == kMax32;
    bool seenZip64 = false;
    size_t i = 0;
    while (i + 4 <= x.size()) {
        const uint16_t id = get16(&x[i]);
        const size_t len = get16(&x[i + 2]);
        i += 4;
        if (len > x.size() - i) break;  // ragged tail: ignored, as other readers do
        const uint8_t* d = x.data() + i;
        if (id == kExtraZip64 && !seenZip64) {
            seenZip64 = true;
            size_t p = 0;
            auto take = [&](bool need, uint64_t& v) {
                if (!need) return true;
                if (p + 8 > len) return false;
                v = get64(d + p);
                p += 8;
                return true;
            };
            if (!take(needSize, e.size) || !take(needCompressed, e.compressedSize) ||
                !take(needOffset, e.localHeaderOffset))
                return fail(ErrorCode::BadFormat, "zip64 extra field too short");
        } else if (id == kExtraUnicodePath && len >= 5 && d[0] == 1) {
            // Only valid while it still matches the plain name it was made for.
            if (get32(d + 1) == updateCrc(0, e.rawName.data(), e.rawName.size()))
                unicodeName.assign(reinterpret_cast<const char*>(d + 5), len - 5);
        }
        i += len;
    }
    return ok();
}

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        const size_t len = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                                                             : c >= 0xF0 && c < 0xF5 ? 4 : 0;
        if (len == 0 || len > s.size() - i) return false;
        for (size_t k = 1; k < len; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        const uint8_t c1 = len > 1 ? uint8_t(s[i + 1]) : 0;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||  // overlong, surrogate
            (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))    // overlong, > U+10FFFF
            return false;
        i += len;
    }
    return true;
}

// Archivers on Unix and macOS store names in the local character set without
// setting the UTF-8 flag (Info-ZIP zip 3.0 does so), which today means UTF-8.
// Names from DOS and Windows hosts without the flag are in the OEM code page.
bool isUnixHost(uint16_t versionMadeBy) {
    const int host = versionMadeBy >> 8;
    return host == 3 || host == 19;  // Unix, OS X
}

// Reads one central directory record into `e` (all but the decoded name and
// isDir) and `unicodeName` (the Info-ZIP Unicode Path name, if valid).
// `extra` is scratch space; all three keep their buffers from one record to
// the next.
Error readCentralRecord(Cursor& c, Entry& e, std::string& unicodeName, std::vector<uint8_t>& extra) {
    const uint64_t at = c.pos();
    uint8_t h[kCentralHeaderSize];
    Error err = c.read(h, sizeof h);
    if (!err.ok()) return err;
    if (get32(h) != kSigCentral)
        return fail(ErrorCode::BadFormat,
                    "bad central directory record at offset " + std::to_string(at));
    e.versionMadeBy = get16(h + 4);
    e.flags = get16(h + 8);
    e.method = get16(h + 10);
    e.dosTime = get16(h + 12);
    e.dosDate = get16(h + 14);
    e.crc32 = get32(h + 16);
    e.compressedSize = get32(h + 20);
    e.size = get32(h + 24);
    const size_t nameLen = get16(h + 28);
    const size_t extraLen = get16(h + 30);
    const size_t commentLen = get16(h + 32);
    e.externalAttrs = get32(h + 38);
    e.localHeaderOffset = get32(h + 42);

    e.rawName.resize(nameLen);
    extra.resize(extraLen);
    if (!(err = c.read(e.rawName.data(), nameLen)).ok()) return err;
    if (!(err = c.read(extra.data(), extraLen)).ok()) return err;
    if (!(err = c.skip(commentLen)).ok()) return err;

    unicodeName.clear();
    if (!(err = applyCentralExtras(extra, e, unicodeName)).ok()) return withName(err, e.rawName);
    return ok();
}

// The entry's name as callers see it: the Unicode Path name if there is one,
// else the stored bytes as UTF-8 or CP437.
std::string decodeName(const std::string& rawName, std::string unicodeName, uint16_t flags,
                       uint16_t versionMadeBy) {
    std::string name;
    if (!unicodeName.empty())
        name = std::move(unicodeName);
    else if ((flags & kFlagUtf8) || (isUnixHost(versionMadeBy) && isValidUtf8(rawName)))
        name = rawName;
    else
        name = cp437ToUtf8(rawName);
    // The format's separator is '/', but some Windows archivers store '\'.
    // Windows file names cannot contain '\', so on our target reading it as a
    // separator loses nothing; rawName keeps the bytes as stored.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

// One central directory record in 48 bytes, its names aside. The stored
// names follow one another in `names`, each as the bytes it does not share
// with the one before; the first of every group of kGroup is kept whole, so
// one is rebuilt from at most kGroup names. Unicode Path names follow one
// another, whole, in `unicodeNames`.
struct Archive::Index {
    static constexpr size_t kGroup = 16;
    struct Record {
        uint64_t compressedSize, size, localHeaderOffset;
        uint32_t crc32, externalAttrs;
        uint16_t sharedLen, ownLen, unicodeNameLen;
        uint16_t method, versionMadeBy, dosTime, dosDate, flags;
    };
    static_assert(sizeof(Record) <= 48);
    struct Group {
        size_t nameAt, unicodeAt;  // where the bytes of its first entry start
    };
    Blocks<Record> records;
    Blocks<Group> groups;
    Blocks<char> names, unicodeNames;
};

Archive::Archive() = default;
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

Error locateDirectory(RandomReader& in, DirectoryPlace& out) {
    const uint64_t fileSize = in.size();
    if (fileSize < kEocdSize)
        return fail(ErrorCode::BadFormat, "not a zip archive: too short");

    // The end record is followed by a comment of up to 64 KiB, so look for
    // its signature backwards through the last 64 KiB + 22 bytes.
    const size_t tailLen = size_t(std::min<uint64_t>(fileSize, kEocdSize + kMaxCommentSize));
    const uint64_t tailStart = fileSize - tailLen;
    std::vector<uint8_t> tail(tailLen);
    Error err = readExact(in, tailStart, tail.data(), tailLen);
    if (!err.ok()) return err;
    // Prefer a record whose comment ends exactly at the end of the file; a
    // signature inside a comment rarely fits that. Failing that, accept the
    // last record that fits at all (the archive has bytes appended).
    size_t at = tailLen, loose = tailLen;
    for (size_t i = tailLen - kEocdSize + 1; i-- > 0;) {
        if (get32(&tail[i]) != kSigEocd) continue;
        const size_t end = i + kEocdSize + get16(&tail[i + 20]);
        if (end == tailLen) {
            at = i;
            break;
        }
        if (end < tailLen && loose == tailLen) loose = i;
    }
    if (at == tailLen) at = loose;
    if (at == tailLen)
        return fail(ErrorCode::BadFormat, "not a zip archive: no end of central directory record");

    const uint8_t* r = &tail[at];
    const uint64_t eocdPos = tailStart + at;
    uint32_t disk = get16(r + 4);
    uint32_t cdDisk = get16(r + 6);
    uint64_t count = get16(r + 10);
    uint64_t cdSize = get32(r + 12);
    uint64_t cdOffset = get32(r + 16);
    DirectoryPlace place;
    place.comment.assign(reinterpret_cast<const char*>(r + kEocdSize), get16(r + 20));
    uint64_t cdLimit = eocdPos;

    // A Zip64 archive has a locator right before the classic end record,
    // pointing at the Zip64 end record whose fields take precedence.
    if (eocdPos >= kZip64LocatorSize) {
        uint8_t loc[kZip64LocatorSize];
        if (!(err = readExact(in, eocdPos - kZip64LocatorSize, loc, sizeof loc)).ok()) return err;
        if (get32(loc) == kSigZip64Locator) {
            const uint64_t recPos = get64(loc + 8);
            const uint64_t locPos = eocdPos - kZip64LocatorSize;
            if (locPos < kZip64EocdSize || recPos > locPos - kZip64EocdSize)
                return fail(ErrorCode::BadFormat, "zip64 end record lies outside the archive");
            uint8_t z[kZip64EocdSize];
            if (!(err = readExact(in, recPos, z, sizeof z)).ok()) return err;
            if (get32(z) != kSigZip64Eocd)
                return fail(ErrorCode::BadFormat, "bad zip64 end of central directory record");
            disk = get32(z + 16);
            if (get32(loc + 16) > 1) disk = std::max<uint32_t>(disk, 1);  // several volumes
            cdDisk = get32(z + 20);
            count = get64(z + 32);
            cdSize = get64(z + 40);
            cdOffset = get64(z + 48);
            cdLimit = recPos;
            place.zip64 = true;
        }
    }
    if (disk != 0 || cdDisk != 0)
        return fail(ErrorCode::Unsupported, "multi-volume archives are not supported");
    if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset)
        return fail(ErrorCode::BadFormat, "central directory lies outside the archive");
    place.offset = cdOffset;
    place.size = cdSize;
    place.count = count;
    out = std::move(place);
    return ok();
}

namespace {

// Some writers without Zip64 let the 16-bit count wrap; accept that.
Error checkCount(uint64_t found, const DirectoryPlace& place) {
    if (found != place.count && (place.zip64 || (found & kMax16) != place.count))
        return fail(ErrorCode::BadFormat, "central directory holds " + std::to_string(found) +
                                              " entries, end record says " + std::to_string(place.count));
    return ok();
}

}  // namespace

Error Archive::open(RandomReader& in, Archive& out) {
    Archive a;
    a.in_ = &in;
    a.index_ = std::make_unique<Index>();
    DirectoryPlace place;
    Error err = locateDirectory(in, place);
    if (!err.ok()) return err;
    a.comment_ = std::move(place.comment);
    a.zip64_ = place.zip64;

    // Storage grows with the records actually read, never with a declared
    // count or size.
    Cursor c(in, place.offset, place.offset + place.size);
    Index& x = *a.index_;
    Entry e;
    std::string previous, unicodeName;
    std::vector<uint8_t> extra;
    while (c.left() > 0) {
        if (!(err = readCentralRecord(c, e, unicodeName, extra)).ok()) return err;
        size_t shared = 0;
        if (x.records.size() % Index::kGroup == 0)
            x.groups.push_back({x.names.size(), x.unicodeNames.size()});
        else
            shared = sharedPrefix(previous, e.rawName);
        x.names.append(e.rawName.data() + shared, e.rawName.size() - shared);
        x.unicodeNames.append(unicodeName.data(), unicodeName.size());
        x.records.push_back({e.compressedSize, e.size, e.localHeaderOffset, e.crc32, e.externalAttrs,
                             uint16_t(shared), uint16_t(e.rawName.size() - shared), uint16_t(unicodeName.size()),
                             e.method, e.versionMadeBy, e.dosTime, e.dosDate, e.flags});
        previous.swap(e.rawName);
    }
    if (!(err = checkCount(a.index_->records.size(), place)).ok()) return err;
    out = std::move(a);
    return ok();
}

struct DirectoryWalker::State {
    State(RandomReader& in, const DirectoryPlace& p, bool n)
        : place(p), cursor(in, p.offset, p.offset + p.size), names(n) {}
    DirectoryPlace place;
    Cursor cursor;
    bool names;
    uint64_t read = 0;
    bool ended = false;
    Error err;
    std::string unicodeName;
    std::vector<uint8_t> extra;
};

DirectoryWalker::DirectoryWalker(RandomReader& in, const DirectoryPlace& place, bool names)
    : s_(std::make_unique<State>(in, place, names)) {}
DirectoryWalker::~DirectoryWalker() = default;

bool DirectoryWalker::next(Entry& e) {
    State& s = *s_;
    if (s.ended) return false;
    if (s.cursor.left() == 0) {
        s.ended = true;
        s.err = checkCount(s.read, s.place);
        return false;
    }
    if (!(s.err = readCentralRecord(s.cursor, e, s.unicodeName, s.extra)).ok()) {
        s.ended = true;
        return false;
    }
    ++s.read;
    if (s.names) {
        e.name = decodeName(e.rawName, std::move(s.unicodeName), e.flags, e.versionMadeBy);
        e.isDir = !e.name.empty() && e.name.back() == '/';
    } else {
        e.name.clear();
        e.isDir = false;
    }
    return true;
}

const Error& DirectoryWalker::error() const { return s_->err; }
uint64_t DirectoryWalker::index() const { return s_->read; }

namespace {

// The least an entry spans: its fixed local header and its data.
uint64_t leastEnd(const Entry& e) {
    const uint64_t start = e.localHeaderOffset + kLocalHeaderSize;
    return e.compressedSize > UINT64_MAX - start ? UINT64_MAX : start + e.compressedSize;
}

Error overlapping(const std::string& a, const std::string& b) {
    return fail(ErrorCode::BadFormat, "entries '" + a + "' and '" + b + "' overlap: their data share bytes");
}

}  // namespace

Error DataRanges::check(RandomReader& in, const DirectoryPlace& place, DataRanges& out) {
    out.starts_.clear();
    out.directory_ = place.offset;
    // Local headers in directory order, as archivers write them: each must
    // begin where the one before has ended.
    {
        DirectoryWalker w(in, place, false);
        Entry e;
        std::string previous;
        uint64_t previousStart = 0, previousEnd = 0;
        bool first = true, ordered = true;
        while (w.next(e)) {
            const uint64_t start = e.localHeaderOffset;
            if (!first && start < previousEnd) {
                if (start >= previousStart) return overlapping(previous, e.rawName);
                ordered = false;
                break;
            }
            first = false;
            previousStart = start;
            previousEnd = leastEnd(e);
            previous.swap(e.rawName);
        }
        if (!w.error().ok()) return w.error();
        if (ordered) return ok();
    }
    // Out of order: sort the spans and compare neighbours.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(size_t(std::min<uint64_t>(place.count, place.size / kCentralHeaderSize + 1)));
    {
        DirectoryWalker w(in, place, false);
        Entry e;
        while (w.next(e)) spans.emplace_back(e.localHeaderOffset, leastEnd(e));
        if (!w.error().ok()) return w.error();
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return fail(ErrorCode::BadFormat, "entries with local headers at offsets " +
                                                  std::to_string(spans[i - 1].first) + " and " +
                                                  std::to_string(spans[i].first) + " overlap: their data share bytes");
    out.starts_.reserve(spans.size());
    for (const auto& sp : spans) out.starts_.push_back(sp.first);
    return ok();
}

uint64_t DataRanges::limit(uint64_t offset, uint64_t following) const {
    if (starts_.empty()) return following;
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return it == starts_.end() ? directory_ : *it;
}

size_t Archive::entryCount() const { return index_ ? index_->records.size() : 0; }

Entry Archive::entry(size_t i) const {
    const Index& x = *index_;
    const Index::Group& g = x.groups[i / Index::kGroup];
    size_t at = g.nameAt, unicodeAt = g.unicodeAt;
    Entry e;
    for (size_t j = i - i % Index::kGroup;; ++j) {
        const Index::Record& r = x.records[j];
        e.rawName.resize(r.sharedLen);
        appendBytes(x.names, at, r.ownLen, e.rawName);
        if (j == i) break;
        at += r.ownLen;
        unicodeAt += r.unicodeNameLen;
    }
    const Index::Record& r = x.records[i];
    std::string unicodeName;
    appendBytes(x.unicodeNames, unicodeAt, r.unicodeNameLen, unicodeName);
    e.name = decodeName(e.rawName, std::move(unicodeName), r.flags, r.versionMadeBy);
    e.isDir = !e.name.empty() && e.name.back() == '/';
    e.compressedSize = r.compressedSize;
    e.size = r.size;
    e.localHeaderOffset = r.localHeaderOffset;
    e.crc32 = r.crc32;
    e.method = r.method;
    e.externalAttrs = r.externalAttrs;
    e.versionMadeBy = r.versionMadeBy;
    e.dosTime = r.dosTime;
    e.dosDate = r.dosDate;
    e.flags = r.flags;
    return e;
}

std::optional<Entry> Archive::find(std::string_view name) const {
    for (size_t i = 0; i < entryCount(); ++i) {
        Entry e = entry(i);
        if (e.name == name) return e;
    }
    return std::nullopt;
}

struct EntryReader::State {
    RandomReader* in = nullptr;
    std::string name;
    uint16_t method = 0;
    uint64_t pos = 0;     // next compressed byte
    uint64_t inLeft = 0;  // compressed bytes not read yet
    uint64_t expectSize = 0;
    uint32_t expectCrc = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;
    bool streamEnd = false;
    bool done = false;
    Error err;
    z_stream zs{};
    bool zInit = false;
    std::vector<uint8_t> inBuf;

    ~State() {
        if (zInit) inflateEnd(&zs);
    }

    Error readStored(void* buf, size_t cap, size_t& got) {
        const size_t n = size_t(std::min<uint64_t>(cap, inLeft));
        if (n == 0) return ok();
        Error e = readExact(*in, pos, buf, n);
        if (!e.ok()) return e;
        pos += n;
        inLeft -= n;
        got = n;
        return ok();
    }

    Error readDeflate(void* buf, size_t cap, size_t& got) {
        if (streamEnd) return ok();
        const uInt room = uInt(std::min(cap, kZlibChunk));
        zs.next_out = static_cast<Bytef*>(buf);
        zs.avail_out = room;
        for (;;) {
            if (zs.avail_in == 0 && inLeft > 0) {
                const size_t n = size_t(std::min<uint64_t>(inBuf.size(), inLeft));
                Error e = readExact(*in, pos, inBuf.data(), n);
                if (!e.ok()) return e;
                pos += n;
                inLeft -= n;
                zs.next_in = inBuf.data();
                zs.avail_in = uInt(n);
            }
            const int r = inflate(&zs, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                streamEnd = true;
                break;
            }
            if ((r != Z_OK && r != Z_BUF_ERROR) || (r == Z_BUF_ERROR && zs.avail_in != 0))
                return fail(ErrorCode::Compression,
                            std::string("corrupt deflate data") + (zs.msg ? std::string(": ") + zs.msg : ""));
            if (zs.avail_out < room) break;
            if (zs.avail_in == 0 && inLeft == 0)
                return fail(ErrorCode::Truncated, "deflate data ends before its end marker");
        }
        got = room - zs.avail_out;
        return ok();
    }

    Error finish() {
        done = true;
        if (produced != expectSize)
            return fail(ErrorCode::SizeMismatch, "size mismatch: expected " + std::to_string(expectSize) +
                                                     " bytes, got " + std::to_string(produced));
        if (crc != expectCrc) return fail(ErrorCode::CrcMismatch, "crc mismatch");
        return ok();
    }
};

EntryReader::EntryReader() = default;
EntryReader::~EntryReader() = default;
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;

Error EntryReader::open(RandomReader& in, const Entry& e) { return open(in, e, UINT64_MAX); }

Error EntryReader::open(RandomReader& in, const Entry& e, uint64_t limit) {
    // The inflate state and the input buffer serve the next entry too.
    std::unique_ptr<State> s = std::move(s_);
    if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) || e.method == kMethodAes)
        return withName(fail(ErrorCode::Encrypted, "entry is encrypted"), e.name);
    if (e.method != kMethodStored && e.method != kMethodDeflate)
        return withName(fail(ErrorCode::Unsupported,
                             "unsupported compression method " + std::to_string(e.method)),
                        e.name);

    uint8_t h[kLocalHeaderSize];
    Error err = readExact(in, e.localHeaderOffset, h, sizeof h);
    if (!err.ok()) return withName(err, e.name);
    if (get32(h) != kSigLocal)
        return withName(fail(ErrorCode::BadFormat, "bad local header signature"), e.name);
    // The local name and extra field may differ in length from the central
    // directory's copies; the data starts after the local ones.
    const uint64_t dataPos = e.localHeaderOffset + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
    const uint64_t total = in.size();
    if (dataPos > total || e.compressedSize > total - dataPos)
        return withName(fail(ErrorCode::Truncated, "entry data runs past the end of the archive"), e.name);
    if (dataPos > limit || e.compressedSize > limit - dataPos)
        return withName(fail(ErrorCode::BadFormat, "entry data overlaps the next entry"), e.name);

    if (!s) s = std::make_unique<State>();
    s->in = &in;
    s->name = e.name;
    s->method = e.method;
    s->pos = dataPos;
    s->inLeft = e.compressedSize;
    s->expectSize = e.size;
    s->expectCrc = e.crc32;
    s->produced = 0;
    s->crc = 0;
    s->streamEnd = false;
    s->done = false;
    s->err = ok();
    if (e.method == kMethodDeflate) {
        if (s->zInit) {
            if (inflateReset(&s->zs) != Z_OK) {
                inflateEnd(&s->zs);
                s->zInit = false;
            }
        }
        if (!s->zInit) {
            s->zs = z_stream{};
            if (inflateInit2(&s->zs, -MAX_WBITS) != Z_OK)
                return withName(fail(ErrorCode::Compression, "inflateInit2 failed"), e.name);
            s->zInit = true;
        }
        s->zs.next_in = nullptr;
        s->zs.avail_in = 0;
        const size_t want = size_t(std::min<uint64_t>(kBufferSize, e.compressedSize));
        if (s->inBuf.size() < want) s->inBuf.resize(want);
    }
    s_ = std::move(s);
    return ok();
}

Error EntryReader::read(void* buf, size_t cap, size_t& got) {
    got = 0;
    if (!s_) return fail(ErrorCode::InvalidState, "entry reader is not open");
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    if (s.done) return ok();
    if (cap == 0) return fail(ErrorCode::InvalidArgument, "read buffer is empty");
    Error e = s.method == kMethodStored ? s.readStored(buf, cap, got) : s.readDeflate(buf, cap, got);
    if (e.ok() && got > 0) {
        s.produced += got;
        s.crc = updateCrc(s.crc, buf, got);
        // Stop a stream that inflates past its declared size right away.
        if (s.produced > s.expectSize)
            e = fail(ErrorCode::SizeMismatch, "size mismatch: data exceeds the declared " +
                                                  std::to_string(s.expectSize) + " bytes");
    } else if (e.ok()) {
        e = s.finish();
    }
    if (!e.ok()) {
        got = 0;
        s.err = withName(std::move(e), s.name);
        return s.err;
    }
    return ok();
}

Error extractTo(RandomReader& in, const Entry& entry, Sink& out) {
    EntryReader r;
    Error e = r.open(in, entry);
    if (!e.ok()) return e;
    std::vector<uint8_t> buf(kBufferSize);
    for (;;) {
        size_t got = 0;
        if (!(e = r.read(buf.data(), buf.size(), got)).ok()) return e;
        if (got == 0) return ok();
        if (!out.write(buf.data(), got))
            return withName(fail(ErrorCode::Io, "write failed"), entry.name);
    }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

struct Bytes {
    std::vector<uint8_t> v;
    void u16(uint32_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
    void u32(uint32_t x) {
        u16(x & 0xFFFF);
        u16(x >> 16);
    }
    void u64(uint64_t x) {
        u32(uint32_t(x));
        u32(uint32_t(x >> 32));
    }
    void str(std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }
};

constexpr size_t kUnicodePathOverhead = 4 + 5;  // field header, version, name CRC

// Info-ZIP's UnZip 6.0 ignores the UTF-8 flag of an entry from an MS-DOS
// host that has no extra field, and mangles the name as if it were CP437;
// this field carries the same UTF-8 name in a form it does read.
void putUnicodePath(Bytes& b, std::string_view name) {
    b.u16(kExtraUnicodePath);
    b.u16(uint32_t(kUnicodePathOverhead - 4 + name.size()));
    b.v.push_back(1);  // version
    b.u32(updateCrc(0, name.data(), name.size()));
    b.str(name);
}

}  // namespace

struct Writer::State {
    // What the central directory needs of an entry, its name aside: the
    // names follow one another in `names`, each as the bytes it does not
    // share with the one before.
    struct Record {
        uint64_t offset = 0, compressedSize = 0, size = 0;
        uint32_t crc = 0, attrs = 0;
        uint16_t sharedLen = 0, ownLen = 0, flags = 0, method = 0, time = 0, date = 0;
        bool isDir = false;
        bool unicodePath = false;
        // How the open entry's data arrives (neither is kept afterwards).
        bool streamed = false, predeflated = false;
    };
    static_assert(sizeof(Record) <= 48);

    explicit State(Sink& s) : out(s) {}
    ~State() {
        if (zInit) deflateEnd(&zs);
    }

    Sink& out;
    uint64_t offset = 0;
    Error err;
    bool inEntry = false;
    bool finished = false;
    Record cur;
    std::string curName, previousName;
    Blocks<Record> records;
    Blocks<char> names;
    z_stream zs{};
    bool zInit = false;
    std::vector<uint8_t> zbuf;

    Error failWith(ErrorCode code, std::string message) {
        if (err.ok()) err = fail(code, std::move(message));
        return err;
    }

    bool put(const void* p, size_t n) {
        if (!err.ok()) return false;
        if (n > 0 && !out.write(p, n)) {
            err = fail(ErrorCode::Io, "write to archive failed at offset " + std::to_string(offset));
            return false;
        }
        offset += n;
        return true;
    }
    bool put(Bytes& b) {
        const bool r = put(b.v.data(), b.v.size());
        b.v.clear();
        return r;
    }

    // Runs deflate over [p, p+n), writing whatever it produces.
    Error deflateData(const void* p, size_t n, int flush) {
        auto in = static_cast<const Bytef*>(p);
        do {
            const uInt k = uInt(std::min(n, kZlibChunk));
            zs.next_in = const_cast<Bytef*>(in);  // zlib's API is not const-correct
            zs.avail_in = k;
            in += k;
            n -= k;
            const int f = n == 0 ? flush : Z_NO_FLUSH;
            int r = Z_OK;
            do {
                zs.next_out = zbuf.data();
                zs.avail_out = uInt(zbuf.size());
                r = deflate(&zs, f);
                if (r == Z_STREAM_ERROR) return failWith(ErrorCode::Compression, "deflate failed");
                const size_t have = zbuf.size() - zs.avail_out;
                if (!put(zbuf.data(), have)) return err;
                cur.compressedSize += have;
            } while (zs.avail_out == 0);
            if (f == Z_FINISH && r != Z_STREAM_END)
                return failWith(ErrorCode::Compression, "deflate did not finish");
        } while (n > 0);
        return ok();
    }
};

Writer::Writer(Sink& out) : s_(std::make_unique<State>(out)) {}
Writer::~Writer() = default;

uint64_t Writer::bytesWritten() const { return s_->offset; }

Error Writer::beginEntry(std::string_view name, uint16_t dosDate, uint16_t dosTime, uint16_t method,
                         uint32_t externalAttrs, bool isDir) {
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    if (s.finished) return s.failWith(ErrorCode::InvalidState, "archive already finished");
    if (s.inEntry) return s.failWith(ErrorCode::InvalidState, "previous entry not ended");
    if (name.empty()) return fail(ErrorCode::InvalidArgument, "empty entry name");
    if (name.find('\\') != std::string_view::npos)
        return fail(ErrorCode::InvalidArgument, "entry name contains a backslash: " + std::string(name));
    if (!isDir && method != kMethodStored && method != kMethodDeflate)
        return fail(ErrorCode::InvalidArgument, "unsupported compression method " + std::to_string(method));
    std::string n(name);
    if (isDir && n.back() != '/') n += '/';
    if (n.size() > kMax16) return fail(ErrorCode::InvalidArgument, "entry name too long");

    State::Record r;
    r.offset = s.offset;
    r.method = isDir ? kMethodStored : method;
    r.isDir = isDir;
    r.time = dosTime;
    r.date = dosDate;
    r.attrs = externalAttrs | (isDir ? kDosDirectoryAttr : 0);
    // Sizes and CRC follow the data in a descriptor, so nothing needs a seek.
    // Directories have nothing to follow, so theirs are written in place.
    r.flags = isDir ? 0 : kFlagDataDescriptor;
    if (std::any_of(n.begin(), n.end(), [](char c) { return uint8_t(c) >= 0x80; })) {
        r.flags |= kFlagUtf8;
        // Leaves room for the Zip64 field in the central directory's extra.
        r.unicodePath = n.size() <= kMax16 - kUnicodePathOverhead - 28;
    }

    if (r.method == kMethodDeflate) {
        if (!s.zInit) {
            if (deflateInit2(&s.zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return s.failWith(ErrorCode::Compression, "deflateInit2 failed");
            s.zInit = true;
            s.zbuf.resize(kBufferSize);
        } else if (deflateReset(&s.zs) != Z_OK) {
            return s.failWith(ErrorCode::Compression, "deflateReset failed");
        }
    }

    Bytes b;
    b.u32(kSigLocal);
    b.u16(kVersionDefault);
    b.u16(r.flags);
    b.u16(r.method);
    b.u16(r.time);
    b.u16(r.date);
    b.u32(0);  // crc
    b.u32(0);  // compressed size
    b.u32(0);  // size
    b.u16(uint32_t(n.size()));
    b.u16(uint32_t(r.unicodePath ? kUnicodePathOverhead + n.size() : 0));
    b.str(n);
    if (r.unicodePath) putUnicodePath(b, n);
    if (!s.put(b)) return s.err;
    s.cur = r;
    s.curName = std::move(n);
    s.inEntry = true;
    return ok();
}

Error Writer::write(const void* data, size_t n) {
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    if (!s.inEntry) return s.failWith(ErrorCode::InvalidState, "write() without an open entry");
    if (n == 0) return ok();
    if (s.cur.isDir) return fail(ErrorCode::InvalidArgument, "directory entries take no data");
    if (s.cur.predeflated) return s.failWith(ErrorCode::InvalidState, "write() into an entry of deflated pieces");
    s.cur.streamed = true;
    s.cur.crc = updateCrc(s.cur.crc, data, n);
    s.cur.size += n;
    if (s.cur.method == kMethodStored) {
        if (!s.put(data, n)) return s.err;
        s.cur.compressedSize += n;
        return ok();
    }
    return s.deflateData(data, n, Z_NO_FLUSH);
}

Error Writer::writeDeflated(const void* deflated, size_t n, uint32_t crc, uint64_t size) {
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    if (!s.inEntry) return s.failWith(ErrorCode::InvalidState, "writeDeflated() without an open entry");
    if (s.cur.isDir || s.cur.method != kMethodDeflate)
        return fail(ErrorCode::InvalidArgument, "deflated data for an entry that is not deflated");
    if (s.cur.streamed) return s.failWith(ErrorCode::InvalidState, "writeDeflated() into a streamed entry");
    if (size > uint64_t(LONG_MAX)) return fail(ErrorCode::InvalidArgument, "deflated piece too large");
    s.cur.predeflated = true;
    if (!s.put(deflated, n)) return s.err;
    s.cur.compressedSize += n;
    s.cur.crc = uint32_t(crc32_combine(s.cur.crc, crc, z_off_t(size)));
    s.cur.size += size;
    return ok();
}

Error Writer::endEntry() {
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    if (!s.inEntry) return s.failWith(ErrorCode::InvalidState, "endEntry() without an open entry");
    if (!s.cur.isDir) {
        if (s.cur.method == kMethodDeflate && !s.cur.predeflated) {
            Error e = s.deflateData(nullptr, 0, Z_FINISH);
            if (!e.ok()) return e;
        }
        // The Zip64 form of the descriptor carries 8-byte sizes; it is used
        // exactly when the central directory gets a Zip64 size field.
        Bytes b;
        b.u32(kSigDescriptor);
        b.u32(s.cur.crc);
        if (s.cur.size >= kMax32 || s.cur.compressedSize >= kMax32) {
            b.u64(s.cur.compressedSize);
            b.u64(s.cur.size);
        } else {
            b.u32(uint32_t(s.cur.compressedSize));
            b.u32(uint32_t(s.cur.size));
        }
        if (!s.put(b)) return s.err;
    }
    const size_t shared = sharedPrefix(s.previousName, s.curName);
    s.cur.sharedLen = uint16_t(shared);
    s.cur.ownLen = uint16_t(s.curName.size() - shared);
    s.names.append(s.curName.data() + shared, s.cur.ownLen);
    s.records.push_back(s.cur);
    s.previousName.swap(s.curName);
    s.cur = State::Record{};
    s.inEntry = false;
    return ok();
}

Error Writer::finish() {
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    if (s.finished) return s.failWith(ErrorCode::InvalidState, "archive already finished");
    if (s.inEntry) return s.failWith(ErrorCode::InvalidState, "finish() with an entry still open");

    const uint64_t cdStart = s.offset;
    Bytes b;
    std::string name;
    for (size_t i = 0, at = 0; i < s.records.size(); ++i) {
        const State::Record& r = s.records[i];
        name.resize(r.sharedLen);
        appendBytes(s.names, at, r.ownLen, name);
        at += r.ownLen;
        const bool bigSize = r.size >= kMax32;
        const bool bigCompressed = r.compressedSize >= kMax32;
        const bool bigOffset = r.offset >= kMax32;
        const uint32_t zip64Len = 8u * (unsigned(bigSize) + unsigned(bigCompressed) + unsigned(bigOffset));
        b.u32(kSigCentral);
        b.u16(kVersionZip64);  // made by: MS-DOS attributes, format version 4.5
        b.u16(zip64Len ? kVersionZip64 : kVersionDefault);
        b.u16(r.flags);
        b.u16(r.method);
        b.u16(r.time);
        b.u16(r.date);
        b.u32(r.crc);
        b.u32(bigCompressed ? kMax32 : uint32_t(r.compressedSize));
        b.u32(bigSize ? kMax32 : uint32_t(r.size));
        b.u16(uint32_t(name.size()));
        b.u16(uint32_t((zip64Len ? zip64Len + 4 : 0) + (r.unicodePath ? kUnicodePathOverhead + name.size() : 0)));
        b.u16(0);  // comment length
        b.u16(0);  // disk number
        b.u16(0);  // internal attributes
        b.u32(r.attrs);
        b.u32(bigOffset ? kMax32 : uint32_t(r.offset));
        b.str(name);
        if (zip64Len) {
            b.u16(kExtraZip64);
            b.u16(zip64Len);
            if (bigSize) b.u64(r.size);
            if (bigCompressed) b.u64(r.compressedSize);
            if (bigOffset) b.u64(r.offset);
        }
        if (r.unicodePath) putUnicodePath(b, name);
        if (b.v.size() >= kBufferSize && !s.put(b)) return s.err;
    }
    if (!s.put(b)) return s.err;

    const uint64_t cdSize = s.offset - cdStart;
    const uint64_t count = s.records.size();
    if (count >= kMax16 || cdSize >= kMax32 || cdStart >= kMax32) {
        const uint64_t recPos = s.offset;
        b.u32(kSigZip64Eocd);
        b.u64(kZip64EocdSize - 12);  // size of the rest of the record
        b.u16(kVersionZip64);
        b.u16(kVersionZip64);
        b.u32(0);  // this disk
        b.u32(0);  // disk with the central directory
        b.u64(count);
        b.u64(count);
        b.u64(cdSize);
        b.u64(cdStart);
        b.u32(kSigZip64Locator);
        b.u32(0);  // disk with the Zip64 end record
        b.u64(recPos);
        b.u32(1);  // total disks
    }
    b.u32(kSigEocd);
    b.u16(0);
    b.u16(0);
    b.u16(uint32_t(std::min<uint64_t>(count, kMax16)));
    b.u16(uint32_t(std::min<uint64_t>(count, kMax16)));
    b.u32(uint32_t(std::min<uint64_t>(cdSize, kMax32)));
    b.u32(uint32_t(std::min<uint64_t>(cdStart, kMax32)));
    b.u16(0);  // comment length
    if (!s.put(b)) return s.err;
    s.finished = true;
    return ok();
}

// ---------------------------------------------------------------------------
// Helpers

DosDateTime toDosDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return {uint16_t((1 << 5) | 1), 0};
    if (year > 2107) {
        year = 2107;
        month = 12;
        day = 31;
        hour = 23;
        minute = 59;
        second = 59;
    }
    month = std::clamp(month, 1, 12);
    day = std::clamp(day, 1, 31);
    hour = std::clamp(hour, 0, 23);
    minute = std::clamp(minute, 0, 59);
    second = std::clamp(second, 0, 59);
    return {uint16_t(((year - 1980) << 9) | (month << 5) | day),
            uint16_t((hour << 11) | (minute << 5) | (second / 2))};
}

CivilTime fromDosDateTime(uint16_t dosDate, uint16_t dosTime) {
    CivilTime t;
    t.year = 1980 + (dosDate >> 9);
    t.month = std::clamp((dosDate >> 5) & 15, 1, 12);
    t.day = std::max(dosDate & 31, 1);
    t.hour = std::min(dosTime >> 11, 23);
    t.minute = std::min((dosTime >> 5) & 63, 59);
    t.second = std::min((dosTime & 31) * 2, 58);
    return t;
}

std::string cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const uint8_t b = uint8_t(ch);
        if (b < 0x80) {
            out += ch;
            continue;
        }
        const uint32_t cp = kCp437High[b - 0x80];
        if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
        }
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace jov::zip
