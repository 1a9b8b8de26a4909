// Tests for the zip container unit. Everything runs in memory: archives are
// either produced by Writer or put together byte by byte by ArchiveBuilder
// below, which lets a test state exactly what another archiver would have
// written (data descriptors, Zip64 extra fields, damaged records).
#include "../zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

// Global allocation watch: lets a test assert that no single allocation
// grew with a size an archive merely claims. GCC cannot see that the
// replacements below pair malloc with free and warns where it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Gate for the replaced operator new: sizes are recorded only while this is true, and tests set it
// just around the calls they measure.
std::atomic<bool> gWatchAllocs{false};
// Largest single request seen while watching. Tests reset it to 0 before they start watching.
std::atomic<size_t> gLargestAlloc{0};
}  // namespace

// The compare_exchange loop raises gLargestAlloc to n only if n is larger. A failed exchange
// reloads cur, so concurrent callers still end with the maximum. A zero-byte request asks malloc
// for 1 byte so the result is a distinct pointer. A failed malloc throws bad_alloc, as operator
// new must.
void* operator new(std::size_t n) {
    if (gWatchAllocs.load(std::memory_order_relaxed)) {
        size_t cur = gLargestAlloc.load();
        while (n > cur && !gLargestAlloc.compare_exchange_weak(cur, n)) {
        }
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both the unsized and the sized delete are replaced so every path frees memory with the free that
// matches the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace jov::zip;

namespace {

// 2^30 bytes, that is 1073741824.
constexpr uint64_t kGiB = uint64_t(1) << 30;

// ---------------------------------------------------------------------------
// Byte sources and sinks

// Archive image made of byte segments over a zero background, so a test can
// present a file far larger than the memory it uses.
class MemReader : public RandomReader {
public:
    MemReader() = default;
    // The whole image is one segment starting at offset 0.
    explicit MemReader(std::string bytes) { add(0, std::move(bytes)); }

    // The reported size grows to cover the segment's end and never shrinks here. A second add at
    // the same offset replaces the earlier bytes.
    void add(uint64_t off, std::string bytes) {
        size_ = std::max(size_, off + bytes.size());
        segs_[off] = std::move(bytes);
    }
    // Can cut the image below its segments, so reads stop at n (truncation tests), or extend it
    // with zeros.
    void resize(uint64_t n) { size_ = n; }
    // Data ends at `n` while size() still reports the full length, like a
    // file that shrank after it was measured.
    void endDataAt(uint64_t n) { dataEnd_ = n; }
    // From now on every readAt returns false with got 0.
    void failReads() { fail_ = true; }

    // A read at or past the usable end returns true with got 0, meaning end of data, not an error.
    // Otherwise the span is zero-filled and each overlapping segment is copied over it. Example:
    // segment "abc" at 10, size 13, reading 4 bytes at 8 gives 0, 0, 'a', 'b'.
    bool readAt(uint64_t off, void* buf, size_t n, size_t& got) override {
        got = 0;
        if (fail_) return false;
        // dataEnd_ can stop the data earlier than size_, which size() still reports.
        const uint64_t end = std::min(size_, dataEnd_);
        if (off >= end) return true;
        got = size_t(std::min<uint64_t>(n, end - off));
        auto out = static_cast<char*>(buf);
        std::memset(out, 0, got);
        for (const auto& [start, bytes] : segs_) {
            const uint64_t lo = std::max(off, start);
            // lo < hi only when the segment overlaps the requested span. Where segments overlap
            // each other, the one with the higher start is copied last and wins.
            const uint64_t hi = std::min(off + got, start + bytes.size());
            if (lo < hi) std::memcpy(out + (lo - off), bytes.data() + (lo - start), size_t(hi - lo));
        }
        return true;
    }
    uint64_t size() override { return size_; }

private:
    // Keyed by start offset, so segments are visited in ascending order.
    std::map<uint64_t, std::string> segs_;
    uint64_t size_ = 0;
    // UINT64_MAX means the data runs to size_.
    uint64_t dataEnd_ = UINT64_MAX;
    bool fail_ = false;
};

// Collects the archive. Can be told to refuse writes once `failAt` bytes
// have been accepted, either from then on or for one write only.
class MemSink : public Sink {
public:
    std::string bytes;
    // A write that would push the total past failAt is refused whole, with nothing appended. With
    // failAt 1000 and 900 bytes held, a 200-byte write fails.
    uint64_t failAt = UINT64_MAX;
    // When set, only the first refused write fails and later writes are accepted again. Tests use
    // this to see whether the writer keeps writing after a failure.
    bool failOnce = false;
    // Number of refused writes.
    int failures = 0;

    bool write(const void* p, size_t n) override {
        if (bytes.size() + n > failAt && !(failOnce && failures > 0)) {
            ++failures;
            return false;
        }
        bytes.append(static_cast<const char*>(p), n);
        return true;
    }
};

// Keeps the bytes written but drops long runs of zeros, turning them into
// holes of a MemReader image. Lets a real multi-GiB archive be written.
class SparseSink : public Sink {
public:
    MemReader image;
    uint64_t pos = 0;

    bool write(const void* p, size_t n) override {
        // The zero buffer is 1 MiB, so only all-zero writes from 4096 bytes up to 1 MiB become
        // holes. Smaller or larger writes are stored even if they are zero.
        static const std::string zeros(size_t(1) << 20, '\0');
        const bool hole = n >= 4096 && n <= zeros.size() && std::memcmp(p, zeros.data(), n) == 0;
        if (!hole) image.add(pos, std::string(static_cast<const char*>(p), n));
        // The position advances over holes too, and the image size follows it, so holes read back
        // as zeros.
        pos += n;
        image.resize(pos);
        return true;
    }
};

// ---------------------------------------------------------------------------
// Helpers

void put16(std::string& s, uint64_t v) {
    // Little-endian: put16(s, 0x1234) appends 0x34 then 0x12.
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint64_t v) {
    put16(s, v & 0xFFFF);
    put16(s, (v >> 16) & 0xFFFF);
}
void put64(std::string& s, uint64_t v) {
    put32(s, v & 0xFFFFFFFF);
    put32(s, v >> 32);
}
uint32_t get32(const std::string& s, uint64_t at) {
    uint32_t v = 0;
    // Assembles the value from the byte at at+3 down to at, so the byte at `at` is the lowest,
    // matching put32.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[size_t(at) + i]);
    return v;
}
uint16_t get16(const std::string& s, uint64_t at) {
    return uint16_t(uint8_t(s[size_t(at)]) | uint8_t(s[size_t(at) + 1]) << 8);
}
// Overwrites a field of an archive already built. The damage tests use this to corrupt one value
// in place.
void poke16(std::string& s, uint64_t at, uint16_t v) {
    s[size_t(at)] = char(v & 0xFF);
    s[size_t(at) + 1] = char(v >> 8);
}
void poke32(std::string& s, uint64_t at, uint32_t v) {
    poke16(s, at, uint16_t(v & 0xFFFF));
    poke16(s, at + 2, uint16_t(v >> 16));
}

// zlib crc32 seeded with 0 gives the CRC-32 that zip records store.
uint32_t crcOf(const std::string& s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// A negative window bits value makes zlib write raw deflate with no zlib header or checksum, the
// form zip entries hold. deflateBound sizes the output so a single Z_FINISH call completes. The
// string is then cut to total_out.
std::string rawDeflate(const std::string& in) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, uLong(in.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The same seed gives the same bytes. The data is effectively incompressible, so deflate cannot
// shrink it much.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng() & 0xFF);
    return s;
}

// A repeated log line cut to exactly n bytes, possibly mid-line. It compresses very well.
std::string textBytes(size_t n) {
    std::string s;
    while (s.size() < n) s += "server.log: INFO request handled in 12 ms\n";
    s.resize(n);
    return s;
}

struct ReadResult {
    Error err;
    std::string data;
};

// Reads an entry through a buffer of `chunk` bytes.
ReadResult readEntry(RandomReader& in, const Entry& e, size_t chunk = 65536) {
    ReadResult r;
    EntryReader er;
    r.err = er.open(in, e);
    std::vector<char> buf(chunk);
    while (r.err.ok()) {
        size_t got = 0;
        r.err = er.read(buf.data(), buf.size(), got);
        if (got == 0) break;
        // The reader must never report more than the buffer it was given.
        EXPECT_LE(got, chunk);
        r.data.append(buf.data(), got);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Hand-made archives

struct RawEntry {
    std::string name;  // raw name bytes
    std::string data;  // bytes as stored in the archive
    // Written into both the local header and the central record.
    uint16_t method = kMethodStored;
    uint16_t flags = 0;
    uint16_t madeBy = 20;  // MS-DOS host
    // Stored as given, so a test can set a wrong CRC or wrong sizes on purpose.
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    // Written as the first four bytes of the local header. Tests replace it to damage that header.
    uint32_t localSignature = 0x04034b50;
    std::string localExtra;
    std::string centralExtra;
    std::string comment;  // per-entry comment in the central record
    bool descriptor = false;  // sizes follow the data; zeros in the local header
    bool descriptorSignature = true;
    // Central record fields moved into a Zip64 extra field.
    bool zip64Size = false, zip64Compressed = false, zip64Offset = false;
    // UINT64_MAX means the real offset of the entry's local header.
    uint64_t offsetOverride = UINT64_MAX;  // central record's local header offset
};

// CRC and both sizes come from the data, so the entry is sound until a test changes a field.
RawEntry storedRaw(std::string name, std::string data) {
    RawEntry e;
    e.name = std::move(name);
    e.crc = crcOf(data);
    e.size = e.compressedSize = data.size();
    e.data = std::move(data);
    return e;
}

// CRC and size describe the plain data, and the compressed size is the raw deflate length.
RawEntry deflatedRaw(std::string name, const std::string& data) {
    RawEntry e;
    e.name = std::move(name);
    e.method = kMethodDeflate;
    e.crc = crcOf(data);
    e.size = data.size();
    e.data = rawDeflate(data);
    e.compressedSize = e.data.size();
    return e;
}

// The central directory start and the classic end record start, so tests can poke fields at known
// places.
struct Built {
    std::string bytes;
    uint64_t cdOffset = 0;
    uint64_t eocdOffset = 0;
};

// Lays out each entry as a 30-byte local header, name, local extra, data and an optional
// descriptor. Central records follow, then, if zip64End is set, a 56-byte Zip64 end record and a
// 20-byte locator, and last the classic end record with the archive comment.
Built buildArchive(const std::vector<RawEntry>& entries, bool zip64End = false,
                   const std::string& comment = {}) {
    Built b;
    std::string& s = b.bytes;
    std::vector<uint64_t> offsets;
    for (const RawEntry& e : entries) {
        offsets.push_back(s.size());
        // The descriptor bit is added to whatever flags the test chose.
        const uint16_t flags = uint16_t(e.flags | (e.descriptor ? kFlagDataDescriptor : 0));
        put32(s, e.localSignature);
        put16(s, 20);
        put16(s, flags);
        put16(s, e.method);
        put16(s, 0x6000);  // time
        put16(s, 0x5821);  // date
        // With a descriptor, the local header carries zeros for the CRC and both sizes. Otherwise
        // sizes above 32 bits are clamped to 0xFFFFFFFF.
        put32(s, e.descriptor ? 0 : e.crc);
        put32(s, e.descriptor ? 0 : std::min<uint64_t>(e.compressedSize, 0xFFFFFFFF));
        put32(s, e.descriptor ? 0 : std::min<uint64_t>(e.size, 0xFFFFFFFF));
        put16(s, e.name.size());
        put16(s, e.localExtra.size());
        s += e.name + e.localExtra + e.data;
        // 16 bytes with the signature, 12 without. Only the low 32 bits of each size are written.
        if (e.descriptor) {
            if (e.descriptorSignature) put32(s, 0x08074b50);
            put32(s, e.crc);
            put32(s, e.compressedSize);
            put32(s, e.size);
        }
    }
    b.cdOffset = s.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        const uint64_t offset = e.offsetOverride != UINT64_MAX ? e.offsetOverride : offsets[i];
        // Values go in the fixed order size, compressed size, offset, each present only if
        // flagged. Example: size and offset give a block with header id 1 and length 16.
        std::string z64;
        if (e.zip64Size) put64(z64, e.size);
        if (e.zip64Compressed) put64(z64, e.compressedSize);
        if (e.zip64Offset) put64(z64, offset);
        std::string extra;
        if (!z64.empty()) {
            put16(extra, 1);
            put16(extra, z64.size());
            extra += z64;
        }
        // Extra fields chosen by the test follow any Zip64 block.
        extra += e.centralExtra;
        put32(s, 0x02014b50);
        put16(s, e.madeBy);
        put16(s, 20);
        put16(s, uint16_t(e.flags | (e.descriptor ? kFlagDataDescriptor : 0)));
        put16(s, e.method);
        put16(s, 0x6000);
        put16(s, 0x5821);
        put32(s, e.crc);
        // Without the Zip64 flag, put32 keeps only the low 32 bits of a larger size.
        put32(s, e.zip64Compressed ? 0xFFFFFFFF : e.compressedSize);
        put32(s, e.zip64Size ? 0xFFFFFFFF : e.size);
        put16(s, e.name.size());
        put16(s, extra.size());
        put16(s, e.comment.size());
        put16(s, 0);  // disk
        put16(s, 0);  // internal attributes
        // The same external attributes for every entry.
        put32(s, 0x20);
        put32(s, e.zip64Offset ? 0xFFFFFFFF : offset);
        s += e.name + extra + e.comment;
    }
    const uint64_t cdSize = s.size() - b.cdOffset;
    // The Zip64 record size field is 44, the bytes after its first 12. The counts, directory size
    // and offset follow. The locator then gives the record's own offset and a disk count of 1.
    if (zip64End) {
        const uint64_t rec = s.size();
        put32(s, 0x06064b50);
        put64(s, 44);
        put16(s, 45);
        put16(s, 45);
        put32(s, 0);
        put32(s, 0);
        put64(s, entries.size());
        put64(s, entries.size());
        put64(s, cdSize);
        put64(s, b.cdOffset);
        put32(s, 0x07064b50);
        put32(s, 0);
        put64(s, rec);
        put32(s, 1);
    }
    b.eocdOffset = s.size();
    put32(s, 0x06054b50);
    put16(s, 0);
    put16(s, 0);
    // Without Zip64 the 16-bit count takes the entry count modulo 65536, which lets a test build a
    // wrapped count. With Zip64, the counts, size and offset are saturated to point at the Zip64
    // record.
    put16(s, zip64End ? 0xFFFF : entries.size() & 0xFFFF);
    put16(s, zip64End ? 0xFFFF : entries.size() & 0xFFFF);
    put32(s, zip64End ? 0xFFFFFFFF : cdSize);
    put32(s, zip64End ? 0xFFFFFFFF : b.cdOffset);
    // The comment length is a 16-bit field, so comments of up to 65535 bytes fit.
    put16(s, comment.size());
    s += comment;
    return b;
}

// ---------------------------------------------------------------------------
// Writer-made archives

struct Item {
    std::string name;
    std::string data;
    // Deflate unless the test asks for stored.
    uint16_t method = kMethodDeflate;
    bool isDir = false;
    // Passed as the entry's attributes. The round-trip test expects 0x20 back for files and 0x10
    // for directories.
    uint32_t attrs = 0x20;
};

// Every entry gets date 0x5821 and time 0x6000, and data goes in 100000-byte pieces. The checks
// require bytesWritten to equal what the sink holds.
std::string writeArchive(const std::vector<Item>& items) {
    MemSink sink;
    Writer w(sink);
    for (const Item& it : items) {
        EXPECT_TRUE(w.beginEntry(it.name, 0x5821, 0x6000, it.method, it.attrs, it.isDir).ok());
        // Several write() calls per entry, as a file copy loop would make.
        for (size_t at = 0; at < it.data.size(); at += 100000)
            EXPECT_TRUE(w.write(it.data.data() + at, std::min<size_t>(100000, it.data.size() - at)).ok());
        EXPECT_TRUE(w.endEntry().ok());
    }
    const Error e = w.finish();
    EXPECT_TRUE(e.ok()) << e.message;
    EXPECT_EQ(w.bytesWritten(), sink.bytes.size());
    return sink.bytes;
}

// ===========================================================================

TEST(ZipRoundTrip, WriterOutputReadsBackExactly) {
    const std::vector<Item> items = {
        {"empty-stored.txt", "", kMethodStored},
        {"empty-deflated.txt", "", kMethodDeflate},
        {"conf", "", kMethodDeflate, true, 0},  // directory without the slash
        {"conf/server.properties", "port=25565\nmotd=hello\n", kMethodDeflate},
        {"conf/raw.bin", std::string("stored\0bytes", 12), kMethodStored},
        {"logs/latest.log", textBytes(1 << 20), kMethodDeflate},
        {"world/region.bin", randomBytes(1 << 20, 1), kMethodDeflate},
        {"world/region-stored.bin", randomBytes(1 << 20, 2), kMethodStored},
    };
    const std::string bytes = writeArchive(items);
    MemReader in(bytes);
    Archive a;
    const Error err = Archive::open(in, a);
    ASSERT_TRUE(err.ok()) << err.message;
    ASSERT_EQ(a.entries().size(), items.size());
    // The items are far below the 32-bit limits and the 65535-entry count, so no Zip64 form is
    // expected.
    EXPECT_FALSE(a.isZip64());

    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const Entry& e = a.entries()[i];
        SCOPED_TRACE(it.name);
        // A directory given without a trailing slash reads back with one, stored, with attributes
        // 0x10.
        EXPECT_EQ(e.name, it.isDir ? it.name + "/" : it.name);
        EXPECT_EQ(e.rawName, e.name);
        EXPECT_EQ(e.isDir, it.isDir);
        EXPECT_EQ(e.size, it.data.size());
        EXPECT_EQ(e.crc32, crcOf(it.data));
        EXPECT_EQ(e.method, it.isDir ? kMethodStored : it.method);
        EXPECT_EQ(e.dosDate, 0x5821);
        EXPECT_EQ(e.dosTime, 0x6000);
        EXPECT_EQ(e.externalAttrs, it.isDir ? 0x10u : 0x20u);
        EXPECT_EQ(e.flags & kFlagUtf8, 0);
        // Files carry the descriptor flag and directories do not.
        EXPECT_EQ((e.flags & kFlagDataDescriptor) != 0, !it.isDir);
        if (it.method == kMethodStored || it.isDir) {
            EXPECT_EQ(e.compressedSize, e.size);
        }
        if (it.name == "logs/latest.log") {
            // The repeated text must shrink to under a twentieth of its size.
            EXPECT_LT(e.compressedSize, e.size / 20);
        }
        // One byte at a time, an odd size, and more than the whole entry.
        for (size_t chunk : {size_t(1), size_t(4093), size_t(3) << 20}) {
            // One-byte reads are done only for items of up to 100000 bytes.
            if (chunk == 1 && it.data.size() > 100000) continue;
            const ReadResult r = readEntry(in, e, chunk);
            EXPECT_TRUE(r.err.ok()) << r.err.message;
            EXPECT_TRUE(r.data == it.data) << "chunk " << chunk;
        }
    }
    // find returns a pointer into entries(). Index 4 is conf/raw.bin.
    EXPECT_EQ(a.find("conf/raw.bin"), &a.entries()[4]);
    EXPECT_EQ(a.find("missing"), nullptr);
}

TEST(ZipRoundTrip, ExtractToStreamsIntoSink) {
    const std::string data = randomBytes(300000, 9);
    MemReader in(writeArchive({{"a.bin", data}}));
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    MemSink out;
    // extractTo streams the whole entry into the sink.
    EXPECT_TRUE(extractTo(in, a.entries()[0], out).ok());
    EXPECT_TRUE(out.bytes == data);

    MemSink refusing;
    refusing.failAt = 1000;
    // A sink that refuses after 1000 bytes must surface as an Io error.
    const Error e = extractTo(in, a.entries()[0], refusing);
    EXPECT_EQ(e.code, ErrorCode::Io);
}

// What other archivers write: descriptors with and without their signature,
// zeros in the local header, local extra fields that the central directory
// does not have.
TEST(ZipReader, ReadsDataDescriptorArchives) {
    const std::string text = textBytes(200000);
    const std::string bin = randomBytes(5000, 3);
    std::vector<RawEntry> raw = {deflatedRaw("a.log", text), storedRaw("b.bin", bin),
                                 deflatedRaw("c.txt", "tail"), storedRaw("d/", "")};
    // a.log has a signed descriptor, and b.bin has an unsigned descriptor plus a local extra field
    // the central record lacks. c.txt has 27 bytes of local padding, and d/ is an empty directory.
    // The data must still read back exactly, so local extra lengths and descriptors cannot shift
    // the data.
    raw[0].descriptor = true;
    raw[1].descriptor = true;
    raw[1].descriptorSignature = false;
    raw[1].localExtra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);  // local-only timestamp
    raw[2].localExtra = std::string(27, '\0');  // alignment padding
    raw[0].comment = "rotated log";
    MemReader in(buildArchive(raw).bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    ASSERT_EQ(a.entries().size(), 4u);
    const std::string expected[] = {text, bin, "tail", ""};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(a.entries()[i].name);
        const ReadResult r = readEntry(in, a.entries()[i]);
        EXPECT_TRUE(r.err.ok()) << r.err.message;
        EXPECT_TRUE(r.data == expected[i]);
    }
    EXPECT_TRUE(a.entries()[3].isDir);
}

TEST(ZipReader, FindsEndRecordBehindComments) {
    // Comment lengths from none to the 16-bit maximum. At lengths 0 and 1 the embedded signature
    // is cut away, and at the longer lengths the comment holds it whole.
    for (size_t len : {size_t(0), size_t(1), size_t(5000), size_t(65535)}) {
        SCOPED_TRACE(len);
        // The comment itself carries an end record signature, which must not
        // be taken for the real one.
        std::string comment = "PK\x05\x06 support bundle ";
        comment += std::string(65535, 'c');
        comment.resize(len);
        MemReader in(buildArchive({storedRaw("x", "1")}, false, comment).bytes);
        Archive a;
        const Error e = Archive::open(in, a);
        ASSERT_TRUE(e.ok()) << e.message;
        EXPECT_EQ(a.comment(), comment);
        EXPECT_EQ(a.entries().size(), 1u);
    }
}

TEST(ZipNames, DecodedByFlagAndExtraField) {
    // Info-ZIP Unicode Path extra field: version 1, CRC-32 of the plain name.
    auto unicodePath = [](uint32_t crc, const std::string& utf8) {
        std::string x;
        put16(x, 0x7075);
        put16(x, 5 + utf8.size());
        x += '\x01';
        put32(x, crc);
        return x + utf8;
    };
    // Expected names are spelled as UTF-8 bytes so the source does not rely on
    // the compiler's execution character set.
    const std::string cyrillic = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";  // "файл.txt"
    constexpr uint16_t dos = 20, unix = 0x0314;
    struct Case {
        std::string raw;
        uint16_t flags;
        std::string extra;
        std::string name;
        uint16_t madeBy = dos;
    };
    // The raw name whose CRC a Unicode Path field must match to be used.
    const std::string plainRaw = "f\x81.txt";
    const std::vector<Case> cases = {
        {"\x81" "ber.txt", 0, "", "\xC3\xBC" "ber.txt"},      // "über.txt"
        {"Stra\xE1" "e", 0, "", "Stra\xC3\x9F" "e"},          // "Straße"
        {"\x9E\xFF", 0, "", "\xE2\x82\xA7\xC2\xA0"},          // peseta sign, no-break space
        {"\xB0\xDB", 0, "", "\xE2\x96\x91\xE2\x96\x88"},      // light shade, full block
        {"\xC3\xBC.txt", kFlagUtf8, "", "\xC3\xBC.txt"},     // "ü.txt"
        {"\xC3\xBC.txt", 0, "", "\xE2\x94\x9C\xE2\x95\x9D.txt"},  // same bytes as CP437: "├╝.txt"
        // Unix archivers store the local (UTF-8) bytes without the flag...
        {"f\xC3\xBCr.txt", 0, "", "f\xC3\xBCr.txt", unix},
        // ...but bytes that are not UTF-8 are still read as CP437.
        {"\x81" "ber", 0, "", "\xC3\xBC" "ber", unix},
        {"\xC0\xAF", 0, "", "\xE2\x94\x94\xC2\xBB", unix},  // overlong '/': "└»"
        {"\xED\xA0\x80", 0, "", "\xCF\x86\xC3\xA1\xC3\x87", unix},  // surrogate: "φáÇ"
        {"plugins\\core\\a.jar", 0, "", "plugins/core/a.jar"},
        {"plugins\\", 0, "", "plugins/"},
        {plainRaw, 0, unicodePath(crcOf(plainRaw), cyrillic), cyrillic},
        // A stale Unicode path (the plain name was renamed since) is ignored.
        {plainRaw, 0, unicodePath(crcOf("other"), "stale.txt"), "f\xC3\xBC.txt"},
    };
    // Each case becomes an empty stored entry with its own flags, host and central extra. The
    // order is kept, so entry i answers case i.
    std::vector<RawEntry> raw;
    for (const Case& c : cases) {
        RawEntry e = storedRaw(c.raw, "");
        e.flags = c.flags;
        e.madeBy = c.madeBy;
        e.centralExtra = c.extra;
        raw.push_back(e);
    }
    MemReader in(buildArchive(raw).bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    ASSERT_EQ(a.entries().size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.entries()[i].name, cases[i].name);
        EXPECT_EQ(a.entries()[i].rawName, cases[i].raw);
        // Only names that end in '/' after backslashes are turned into slashes count as
        // directories.
        EXPECT_EQ(a.entries()[i].isDir, cases[i].name.back() == '/');
    }
}

// Each of the 128 high bytes must map to a two- or three-byte UTF-8 sequence with a correct lead
// byte (110xxxxx or 1110xxxx) and 10xxxxxx continuation bytes, and no two may map alike. ASCII,
// including the control byte 0x01, passes through unchanged.
TEST(ZipNames, Cp437HighHalfMapsToDistinctNonAsciiCharacters) {
    std::vector<std::string> seen;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string u = cp437ToUtf8(std::string(1, char(b)));
        SCOPED_TRACE(b);
        ASSERT_GE(u.size(), 2u);
        ASSERT_LE(u.size(), 3u);
        const uint8_t lead = uint8_t(u[0]);
        EXPECT_TRUE(u.size() == 2 ? (lead & 0xE0) == 0xC0 : (lead & 0xF0) == 0xE0);
        for (size_t k = 1; k < u.size(); ++k) EXPECT_EQ(uint8_t(u[k]) & 0xC0, 0x80);
        seen.push_back(u);
    }
    std::sort(seen.begin(), seen.end());
    // After sorting, unique returns end() only if no two neighbours are equal.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(cp437ToUtf8("plain ASCII/\x01"), "plain ASCII/\x01");
}

TEST(ZipNames, WriterMarksNonAsciiNamesUtf8) {
    const std::string name = "Gr\xC3\xB6\xC3\x9F" "e/\xD1\x84.txt";  // "Größe/ф.txt"
    const std::string bytes = writeArchive({{name, "x"}, {"ascii.txt", "y"}});
    // Local header offsets: 6 is the flags, 26 the name length, 28 the extra length, and the name
    // starts at 30 with the extra right after it.
    EXPECT_EQ(get16(bytes, 6) & kFlagUtf8, kFlagUtf8);  // local header of the first entry
    // The name is repeated in an Info-ZIP Unicode Path field for older unzip.
    const size_t nameLen = get16(bytes, 26);
    // The extra is 9 bytes plus the name: 4 bytes of header, 1 version byte and 4 CRC bytes.
    ASSERT_EQ(get16(bytes, 28), 9 + name.size());
    const size_t x = 30 + nameLen;
    EXPECT_EQ(get16(bytes, x), 0x7075);
    EXPECT_EQ(get16(bytes, x + 2), 5 + name.size());
    EXPECT_EQ(bytes[x + 4], '\x01');
    EXPECT_EQ(get32(bytes, x + 5), crcOf(name));
    EXPECT_EQ(bytes.substr(x + 9, name.size()), name);
    MemReader in(bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    EXPECT_EQ(a.entries()[0].name, name);
    EXPECT_EQ(a.entries()[0].flags & kFlagUtf8, kFlagUtf8);
    // The ASCII-only name must not get the UTF-8 flag.
    EXPECT_EQ(a.entries()[1].flags & kFlagUtf8, 0);
}

// 0xFFFF in the classic end record is itself the "see Zip64" marker, so
// Zip64 must start at 65,535 entries, not after it.
TEST(ZipZip64, ManyEntriesRoundTrip) {
    // One below the 0xFFFF marker, the marker itself, and well above it.
    for (size_t count : {size_t(65534), size_t(65535), size_t(70000)}) {
        SCOPED_TRACE(count);
        MemSink sink;
        Writer w(sink);
        for (size_t i = 0; i < count; ++i) {
            const std::string name = "f/" + std::to_string(i);
            // Neighbouring entries hold different bytes, so reading the wrong entry would show.
            const char byte = char(i % 251);
            ASSERT_TRUE(w.beginEntry(name, 0x5821, 0, kMethodStored, 0, false).ok());
            ASSERT_TRUE(w.write(&byte, 1).ok());
            ASSERT_TRUE(w.endEntry().ok());
        }
        ASSERT_TRUE(w.finish().ok());

        MemReader in(sink.bytes);
        Archive a;
        const Error e = Archive::open(in, a);
        ASSERT_TRUE(e.ok()) << e.message;
        EXPECT_EQ(a.isZip64(), count >= 65535);
        // The classic end record is 22 bytes with no comment, so size minus 12 is its total entry
        // count field. It holds the count up to 0xFFFF, then stays at 0xFFFF.
        EXPECT_EQ(get16(sink.bytes, sink.bytes.size() - 12), std::min<size_t>(count, 0xFFFF));
        ASSERT_EQ(a.entries().size(), count);
        for (size_t i : {size_t(0), size_t(65533), count - 1}) {
            const Entry& en = a.entries()[i];
            EXPECT_EQ(en.name, "f/" + std::to_string(i));
            const ReadResult r = readEntry(in, en);
            EXPECT_TRUE(r.err.ok()) << r.err.message;
            EXPECT_EQ(r.data, std::string(1, char(i % 251)));
        }
    }
}

// Zip64 extra fields hold only the values whose header field is saturated,
// always in the order size, compressed size, offset.
TEST(ZipZip64, ParsesExtraFieldsForHugeSizesAndOffsets) {
    // Which of the three values move into the Zip64 extra field.
    struct Case {
        bool size, compressed, offset;
    };
    const std::vector<Case> cases = {{true, false, false}, {false, true, false}, {false, false, true},
                                     {true, false, true},  {false, true, true},  {true, true, true}};
    std::vector<RawEntry> raw;
    for (size_t i = 0; i < cases.size(); ++i) {
        RawEntry e = storedRaw("e" + std::to_string(i), "data" + std::to_string(i));
        // Sizes past 32 bits, different for each entry so a mix-up would show.
        if (cases[i].size) e.size = 5 * kGiB + i;
        if (cases[i].compressed) e.compressedSize = 4 * kGiB + 7 + i;
        e.zip64Size = cases[i].size;
        e.zip64Compressed = cases[i].compressed;
        e.zip64Offset = cases[i].offset;
        raw.push_back(e);
    }
    const Built b = buildArchive(raw, true);
    MemReader in(b.bytes);
    Archive a;
    const Error err = Archive::open(in, a);
    ASSERT_TRUE(err.ok()) << err.message;
    EXPECT_TRUE(a.isZip64());
    ASSERT_EQ(a.entries().size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Entry& e = a.entries()[i];
        // "data" plus one digit is 5 bytes.
        const uint64_t realLen = 5;
        EXPECT_EQ(e.size, cases[i].size ? 5 * kGiB + i : realLen);
        EXPECT_EQ(e.compressedSize, cases[i].compressed ? 4 * kGiB + 7 + i : realLen);
        // Each local header is 30 bytes, plus a two-character name and 5 data bytes, so entry i
        // starts at i * 37.
        EXPECT_EQ(e.localHeaderOffset, i * (30 + 2 + realLen));
        const ReadResult r = readEntry(in, e);
        if (!cases[i].size && !cases[i].compressed) {
            EXPECT_TRUE(r.err.ok()) << r.err.message;
            EXPECT_EQ(r.data, "data" + std::to_string(i));
        } else {
            // The claimed sizes are far larger than the 5 bytes present, so reading must fail.
            EXPECT_FALSE(r.err.ok());  // sizes the small image cannot back
        }
    }
}

// A real archive past 4 GiB, written through a sink that keeps zero runs as
// holes. The first entry is exactly 0xFFFFFFFF bytes: that value is the
// "see Zip64" marker, so it must already take the Zip64 forms.
TEST(ZipZip64, WriterGoesZip64PastFourGiB) {
    // 4294967295 bytes, the largest 32-bit value.
    const uint64_t bigSize = 0xFFFFFFFF;
    const std::string zeros(size_t(1) << 20, '\0');
    SparseSink sink;
    Writer w(sink);
    ASSERT_TRUE(w.beginEntry("big.bin", 0x5821, 0, kMethodStored, 0, false).ok());
    // 4095 writes of 1 MiB and a last one of 1048575 bytes, all zeros, so the SparseSink keeps
    // every one as a hole.
    for (uint64_t left = bigSize; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
        ASSERT_TRUE(w.write(zeros.data(), n).ok());
        left -= n;
    }
    ASSERT_TRUE(w.endEntry().ok());
    ASSERT_TRUE(w.beginEntry("after.txt", 0x5821, 0, kMethodDeflate, 0, false).ok());
    ASSERT_TRUE(w.write("past the line", 13).ok());
    ASSERT_TRUE(w.endEntry().ok());
    ASSERT_TRUE(w.finish().ok());

    Archive a;
    const Error err = Archive::open(sink.image, a);
    ASSERT_TRUE(err.ok()) << err.message;
    EXPECT_TRUE(a.isZip64());
    ASSERT_EQ(a.entries().size(), 2u);
    const Entry& big = a.entries()[0];
    const Entry& after = a.entries()[1];
    EXPECT_EQ(big.size, bigSize);
    EXPECT_EQ(big.compressedSize, bigSize);
    // 30-byte header plus the 7-byte name "big.bin", then the data. The descriptor comes right
    // after.
    const uint64_t descriptorAt = 30 + 7 + bigSize;
    EXPECT_EQ(after.localHeaderOffset, descriptorAt + 24);  // Zip64 descriptor: 4+4+8+8

    std::string descriptor(24, '\0');
    size_t got = 0;
    ASSERT_TRUE(sink.image.readAt(descriptorAt, descriptor.data(), 24, got));
    EXPECT_EQ(get32(descriptor, 0), 0x08074b50u);
    EXPECT_EQ(get32(descriptor, 4), big.crc32);
    // The 64-bit compressed size split into its low half, 0xFFFFFFFF, and its high half, 0.
    EXPECT_EQ(get32(descriptor, 8), 0xFFFFFFFFu);
    EXPECT_EQ(get32(descriptor, 12), 0u);

    const ReadResult r = readEntry(sink.image, after);
    EXPECT_TRUE(r.err.ok()) << r.err.message;
    EXPECT_EQ(r.data, "past the line");

    // Reading the big entry back checks the CRC the writer computed.
    class Counter : public Sink {
    public:
        uint64_t n = 0;
        bool write(const void*, size_t k) override {
            n += k;
            return true;
        }
    } counter;
    const Error e = extractTo(sink.image, big, counter);
    EXPECT_TRUE(e.ok()) << e.message;
    EXPECT_EQ(counter.n, bigSize);
}

// ---------------------------------------------------------------------------
// Damaged input

TEST(ZipReader, TruncatedArchiveIsAnErrorAtEveryCut) {
    // A deflated text entry, a stored binary entry and a directory entry "d".
    const std::string bytes = writeArchive(
        {{"a.txt", textBytes(70000)}, {"b.bin", randomBytes(3000, 4), kMethodStored}, {"d", "", 0, true}});
    MemReader whole(bytes);
    Archive ref;
    ASSERT_TRUE(Archive::open(whole, ref).ok());
    const uint64_t first = ref.entries()[0].localHeaderOffset;
    const uint64_t n = bytes.size();
    // Three central records of 46 fixed bytes plus the names a.txt, b.bin and d/ (5 + 5 + 2),
    // before the 22-byte end record.
    const uint64_t cdStart = n - 22 - (46 * 3 + 5 + 5 + 2);
    // Cuts land inside the end record, inside the first local header, in the middle, around the
    // central directory start, at the end record and near the last byte.
    const std::vector<uint64_t> cuts = {0,       1,          21,          22,          first + 29, 100,
                                        n / 2,   cdStart - 1, cdStart,     cdStart + 45, n - 22,
                                        n - 12,  n - 1};
    // endDataAt keeps size() at the full length, so the reader meets short reads rather than a
    // smaller file.
    for (const bool lyingSize : {false, true}) {
        for (uint64_t cut : cuts) {
            SCOPED_TRACE(testing::Message() << "cut " << cut << (lyingSize ? " (size unchanged)" : ""));
            MemReader in(bytes);
            if (lyingSize)
                in.endDataAt(cut);
            else
                in.resize(cut);
            Archive a;
            const Error e = Archive::open(in, a);
            ASSERT_FALSE(e.ok());
            // Either code is accepted, since a cut can leave data missing or leave a record that
            // makes no sense.
            EXPECT_TRUE(e.code == ErrorCode::Truncated || e.code == ErrorCode::BadFormat) << e.message;
        }
    }
}

// Each case damages one entry of an otherwise sound archive. Extraction must
// fail with the expected code, and no allocation may follow the sizes the
// archive claims.
TEST(ZipReader, DamagedEntriesFailCleanly) {
    const std::string text = textBytes(100000);
    // 4 MiB of text, declared below as only 10 bytes.
    const std::string bomb = textBytes(size_t(4) << 20);  // inflates far past what it declares
    struct Case {
        const char* what;
        std::function<RawEntry()> make;
        ErrorCode code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"stored crc wrong",
         [] {
             RawEntry e = storedRaw("x", "hello");
             // Flipping one CRC bit makes the stored CRC disagree with the data.
             e.crc ^= 1;
             return e;
         },
         ErrorCode::CrcMismatch, "crc mismatch"},
        {"deflated crc wrong",
         [&] {
             RawEntry e = deflatedRaw("x", text);
             e.crc ^= 0x80000000;
             return e;
         },
         ErrorCode::CrcMismatch, "crc mismatch"},
        {"deflate stream cut short",
         [&] {
             RawEntry e = deflatedRaw("x", text);
             // Half of the deflate stream stays, and the compressed size matches the shortened
             // data.
             e.data.resize(e.data.size() / 2);
             e.compressedSize = e.data.size();
             return e;
         },
         ErrorCode::Truncated, "ends before"},
        {"deflate garbage",
         [] {
             RawEntry e = deflatedRaw("x", "abc");
             // Six 0xFF bytes replace the stream.
             e.data = std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
             e.compressedSize = 6;
             return e;
         },
         ErrorCode::Compression, "corrupt deflate data"},
        {"inflates past declared size",
         [&] {
             RawEntry e = deflatedRaw("x", bomb);
             e.size = 10;
             return e;
         },
         ErrorCode::SizeMismatch, "size mismatch"},
        {"claims 2^40 bytes, has few",
         [&] {
             RawEntry e = deflatedRaw("x", text);
             // 2^40 declared through a Zip64 field, while only 100000 bytes inflate.
             e.size = uint64_t(1) << 40;
             e.zip64Size = true;
             return e;
         },
         ErrorCode::SizeMismatch, "size mismatch"},
        {"claims 2^40 compressed bytes",
         [] {
             RawEntry e = storedRaw("x", "abc");
             // Both sizes claim 2^40 bytes, but the stored data is 3 bytes.
             e.size = e.compressedSize = uint64_t(1) << 40;
             e.zip64Size = e.zip64Compressed = true;
             return e;
         },
         ErrorCode::Truncated, "past the end"},
        {"stored sizes disagree",
         [] {
             RawEntry e = storedRaw("x", "abc");
             // Stored data of 3 bytes with a declared size of 2.
             e.size = 2;
             return e;
         },
         ErrorCode::SizeMismatch, "size mismatch"},
        {"local header signature wrong",
         [] {
             RawEntry e = storedRaw("x", "abc");
             // The local header starts with the signature buildArchive writes for central records.
             e.localSignature = 0x02014b50;
             return e;
         },
         ErrorCode::BadFormat, "local header"},
        {"local header offset past the end",
         [] {
             RawEntry e = storedRaw("x", "abc");
             // The central record points 1 MiB in, past the end of the small image.
             e.offsetOverride = 1u << 20;
             return e;
         },
         ErrorCode::Truncated, "truncated"},
        {"bzip2 method",
         [] {
             RawEntry e = storedRaw("x", "abc");
             e.method = 12;
             return e;
         },
         ErrorCode::Unsupported, "unsupported compression method 12"},
        {"traditional encryption",
         [] {
             RawEntry e = storedRaw("x", "abc");
             e.flags = kFlagEncrypted;
             return e;
         },
         ErrorCode::Encrypted, "encrypted"},
        {"AES encryption",
         [] {
             RawEntry e = storedRaw("x", "abc");
             // Method 99 must be reported as Encrypted, not as an unsupported method.
             e.method = 99;
             return e;
         },
         ErrorCode::Encrypted, "encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RawEntry damaged = c.make();
        // The damaged entry follows a sound one, in an archive with Zip64 end records so that
        // Zip64 extra fields are read.
        MemReader in(buildArchive({storedRaw("ok.txt", "fine"), damaged}, true).bytes);
        // Allocations are watched over opening and both extractions.
        gLargestAlloc = 0;
        gWatchAllocs = true;
        Archive a;
        const Error openErr = Archive::open(in, a);
        MemSink out;
        const Error good = extractTo(in, a.entries().at(0), out);
        const Error bad = extractTo(in, a.entries().at(1), out);
        gWatchAllocs = false;
        ASSERT_TRUE(openErr.ok()) << openErr.message;
        EXPECT_TRUE(good.ok()) << good.message;
        EXPECT_EQ(bad.code, c.code) << bad.message;
        EXPECT_NE(bad.message.find(c.message), std::string::npos) << bad.message;
        // The message must name the entry, 'x'.
        EXPECT_NE(bad.message.find("'x'"), std::string::npos) << bad.message;
        // 4 bytes from the good entry plus at most the text size and 64 KiB, so extraction of the
        // 4 MiB text stops early.
        EXPECT_LE(out.bytes.size(), 4 + text.size() + 65536);
        // No single allocation may reach 256 KiB, whatever size the entry claims.
        EXPECT_LT(gLargestAlloc.load(), size_t(256) << 10);
    }
}

TEST(ZipReader, DamagedDirectoryFailsToOpen) {
    const std::vector<RawEntry> two = {storedRaw("a", "1"), storedRaw("b", "2")};
    struct Case {
        const char* what;
        std::function<std::string()> make;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {"not a zip at all", [] { return randomBytes(5000, 5); }, ErrorCode::BadFormat},
        {"count larger than directory",
         [&] {
             Built b = buildArchive(two);
             // Offset 10 of the end record is the total entry count, set to 3 while there are two
             // records.
             poke16(b.bytes, b.eocdOffset + 10, 3);
             return b.bytes;
         },
         ErrorCode::BadFormat},
        {"directory offset past its end",
         [&] {
             Built b = buildArchive(two);
             // Offset 16 is the directory offset. Pointing it at the end record leaves the
             // directory no room.
             poke32(b.bytes, b.eocdOffset + 16, uint32_t(b.eocdOffset));
             return b.bytes;
         },
         ErrorCode::BadFormat},
        {"directory record signature wrong",
         [&] {
             Built b = buildArchive(two);
             // The first central record starts with the signature buildArchive writes for local
             // headers.
             poke32(b.bytes, b.cdOffset, 0x04034b50);
             return b.bytes;
         },
         ErrorCode::BadFormat},
        {"second volume",
         [&] {
             Built b = buildArchive(two);
             // Offset 4 is the disk number, set to 1.
             poke16(b.bytes, b.eocdOffset + 4, 1);
             return b.bytes;
         },
         ErrorCode::Unsupported},
        {"zip64 locator points past the record",
         [&] {
             Built b = buildArchive(two, true);
             // The locator's record offset, 12 bytes before the classic end record, now points at
             // that end record.
             poke32(b.bytes, b.eocdOffset - 12, uint32_t(b.eocdOffset));
             return b.bytes;
         },
         ErrorCode::BadFormat},
        {"zip64 record signature wrong",
         [&] {
             Built b = buildArchive(two, true);
             // The Zip64 end record starts 20 locator bytes plus its own 56 bytes before the
             // classic end record.
             poke32(b.bytes, b.eocdOffset - 20 - 56, 0x06054b50);
             return b.bytes;
         },
         ErrorCode::BadFormat},
        {"zip64 extra field too short",
         [] {
             RawEntry e = storedRaw("a", "1");
             e.zip64Size = true;
             e.zip64Compressed = true;
             e.centralExtra = "";
             Built b = buildArchive({e});
             // Shrink the Zip64 field to one value while the header saturates two.
             poke16(b.bytes, b.cdOffset + 46 + 1 + 2, 8);
             return b.bytes;
         },
         ErrorCode::BadFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemReader in(c.make());
        Archive a;
        const Error e = Archive::open(in, a);
        EXPECT_EQ(e.code, c.code) << e.message;
        // A failed open leaves no entries behind.
        EXPECT_TRUE(a.entries().empty());
    }

    MemReader failing(buildArchive(two).bytes);
    // A reader that fails outright must give Io, not a format error.
    failing.failReads();
    Archive a;
    EXPECT_EQ(Archive::open(failing, a).code, ErrorCode::Io);
}

// A 1 GiB "central directory" (a hole of zeros) that a Zip64 end record
// says holds 2^40 entries: neither number may size an allocation.
TEST(ZipReader, DeclaredDirectorySizeDoesNotDriveAllocation) {
    // The tail sits at 1 GiB, so the directory it names is a 1 GiB run of zeros starting at offset
    // 0. The image stores only the tail.
    const uint64_t cdSize = kGiB;
    std::string tail;
    put32(tail, 0x06064b50);
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    // 2^40 entries, both per disk and in total.
    put64(tail, uint64_t(1) << 40);
    put64(tail, uint64_t(1) << 40);
    put64(tail, cdSize);
    put64(tail, 0);
    put32(tail, 0x07064b50);
    put32(tail, 0);
    put64(tail, cdSize);
    put32(tail, 1);
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, 0xFFFF);
    put16(tail, 0xFFFF);
    put32(tail, 0xFFFFFFFF);
    put32(tail, 0xFFFFFFFF);
    put16(tail, 0);
    MemReader in;
    in.add(cdSize, tail);

    gLargestAlloc = 0;
    gWatchAllocs = true;
    Archive a;
    const Error e = Archive::open(in, a);
    gWatchAllocs = false;
    EXPECT_EQ(e.code, ErrorCode::BadFormat) << e.message;
    // Neither the 1 GiB size nor the 2^40 count may size an allocation of 1 MiB or more.
    EXPECT_LT(gLargestAlloc.load(), size_t(1) << 20);
}

// Writers without Zip64 support let the 16-bit entry count wrap.
TEST(ZipReader, AcceptsWrappedEntryCount) {
    // 65537 & 0xFFFF gives a classic count of 1, yet all 65537 entries must be found.
    std::vector<RawEntry> raw(65537, storedRaw("n", ""));
    MemReader in(buildArchive(raw).bytes);
    Archive a;
    const Error e = Archive::open(in, a);
    ASSERT_TRUE(e.ok()) << e.message;
    EXPECT_EQ(a.entries().size(), 65537u);
}

TEST(EntryReader, MisuseAndStickyStates) {
    size_t got = 99;
    char buf[16];
    EntryReader idle;
    // A read before any open fails with InvalidState and still resets got to 0.
    EXPECT_EQ(idle.read(buf, sizeof buf, got).code, ErrorCode::InvalidState);
    EXPECT_EQ(got, 0u);

    RawEntry bad = storedRaw("bad", "abc");
    bad.crc ^= 1;
    MemReader in(buildArchive({storedRaw("good", "abc"), bad}).bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());

    EntryReader r;
    ASSERT_TRUE(r.open(in, a.entries()[0]).ok());
    // A zero-length buffer is rejected with InvalidArgument.
    EXPECT_EQ(r.read(buf, 0, got).code, ErrorCode::InvalidArgument);
    ASSERT_TRUE(r.read(buf, sizeof buf, got).ok());
    EXPECT_EQ(got, 3u);
    // After the last byte, further reads keep succeeding with 0 bytes.
    for (int i = 0; i < 2; ++i) {  // the end stays the end
        EXPECT_TRUE(r.read(buf, sizeof buf, got).ok());
        EXPECT_EQ(got, 0u);
    }

    // Reopening on the damaged entry clears the finished state of the first.
    ASSERT_TRUE(r.open(in, a.entries()[1]).ok());  // reopening resets
    EXPECT_TRUE(r.read(buf, sizeof buf, got).ok());
    // The first read delivers data. The mismatch appears on the next read and stays for every read
    // after it, with got 0.
    EXPECT_EQ(r.read(buf, sizeof buf, got).code, ErrorCode::CrcMismatch);
    EXPECT_EQ(r.read(buf, sizeof buf, got).code, ErrorCode::CrcMismatch);
    EXPECT_EQ(got, 0u);
}

// ---------------------------------------------------------------------------
// Writer failures

// Writes a sample archive, carrying on past errors the way a careless caller
// would, and returns what finish() reports.
Error writeSample(Sink& sink) {
    // 400000 bytes of text deflated, 150000 random bytes stored in two writes of 70000 and 80000,
    // then a directory entry. Every result but finish's is ignored.
    const std::string text = textBytes(400000);
    const std::string bin = randomBytes(150000, 6);
    Writer w(sink);
    (void)w.beginEntry("logs/latest.log", 0x5821, 0, kMethodDeflate, 0, false);
    (void)w.write(text.data(), text.size());
    (void)w.endEntry();
    (void)w.beginEntry("bin/raw", 0x5821, 0, kMethodStored, 0, false);
    (void)w.write(bin.data(), 70000);
    (void)w.write(bin.data() + 70000, bin.size() - 70000);
    (void)w.endEntry();
    (void)w.beginEntry("empty", 0x5821, 0, kMethodStored, 0, true);
    (void)w.endEntry();
    return w.finish();
}

TEST(ZipWriter, SinkFailureAnywhereFailsFinish) {
    MemSink whole;
    ASSERT_TRUE(writeSample(whole).ok());
    const uint64_t n = whole.bytes.size();
    MemReader in(whole.bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    const uint64_t second = a.entries()[1].localHeaderOffset;
    // The directory "empty/" adds 6 name bytes to its 30-byte header and has no data or
    // descriptor, so this is where the central directory begins.
    const uint64_t cdStart = a.entries()[2].localHeaderOffset + 30 + 6;
    // Cuts fall in the first header, in the first entry's data, around the second entry, around
    // the central directory, just before the end record and at the last byte.
    const std::vector<uint64_t> cuts = {0,           10,         30,          2000,        second - 16,
                                        second + 40, cdStart - 1, cdStart + 10, n - 22 - 1, n - 1};
    for (const bool once : {false, true}) {
        for (uint64_t cut : cuts) {
            SCOPED_TRACE(testing::Message() << "fail at " << cut << (once ? " once" : ""));
            MemSink sink;
            sink.failAt = cut;
            sink.failOnce = once;
            const Error e = writeSample(sink);
            // In once mode later writes would be accepted again, so a count of 1 shows the writer
            // stopped writing after the first refusal.
            EXPECT_EQ(sink.failures, 1);  // and nothing written after the failure
            EXPECT_EQ(e.code, ErrorCode::Io) << e.message;
            EXPECT_LE(sink.bytes.size(), cut);
        }
    }
}

TEST(ZipWriter, ArgumentErrorsLeaveWriterUsable) {
    MemSink sink;
    Writer w(sink);
    // Each rejected call leaves the writer able to go on: an empty name, a backslash, method 12,
    // and a name of 70000 bytes, longer than a 16-bit length can hold.
    EXPECT_EQ(w.beginEntry("", 0, 0, kMethodDeflate, 0, false).code, ErrorCode::InvalidArgument);
    EXPECT_EQ(w.beginEntry("a\\b.txt", 0, 0, kMethodDeflate, 0, false).code, ErrorCode::InvalidArgument);
    EXPECT_EQ(w.beginEntry("a.txt", 0, 0, 12, 0, false).code, ErrorCode::InvalidArgument);
    EXPECT_EQ(w.beginEntry(std::string(70000, 'n'), 0, 0, kMethodStored, 0, false).code,
              ErrorCode::InvalidArgument);
    ASSERT_TRUE(w.beginEntry("dir", 0, 0, kMethodDeflate, 0, true).ok());
    // A directory entry takes no data.
    EXPECT_EQ(w.write("x", 1).code, ErrorCode::InvalidArgument);
    ASSERT_TRUE(w.endEntry().ok());
    ASSERT_TRUE(w.finish().ok());
    MemReader in(sink.bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    ASSERT_EQ(a.entries().size(), 1u);
    // Only the directory reached the archive, and its name gained the slash.
    EXPECT_EQ(a.entries()[0].name, "dir/");
}

TEST(ZipWriter, CallsOutOfOrderFailTheArchive) {
    const std::vector<std::pair<const char*, std::function<Error(Writer&)>>> cases = {
        {"write without entry", [](Writer& w) { return w.write("x", 1); }},
        {"end without entry", [](Writer& w) { return w.endEntry(); }},
        {"begin twice",
         [](Writer& w) {
             (void)w.beginEntry("a", 0, 0, kMethodStored, 0, false);
             return w.beginEntry("b", 0, 0, kMethodStored, 0, false);
         }},
        {"finish with entry open",
         [](Writer& w) {
             (void)w.beginEntry("a", 0, 0, kMethodDeflate, 0, false);
             (void)w.write("abc", 3);
             return w.finish();
         }},
    };
    for (const auto& [what, misuse] : cases) {
        SCOPED_TRACE(what);
        MemSink sink;
        Writer w(sink);
        // Each misuse fails with InvalidState and marks the whole archive failed, so finish fails
        // too.
        EXPECT_EQ(misuse(w).code, ErrorCode::InvalidState);
        EXPECT_EQ(w.finish().code, ErrorCode::InvalidState);
    }
    MemSink sink;
    Writer w(sink);
    ASSERT_TRUE(w.finish().ok());  // an empty archive is fine, once
    // An empty archive is the 22-byte end record alone.
    EXPECT_EQ(sink.bytes.size(), 22u);
    EXPECT_EQ(w.finish().code, ErrorCode::InvalidState);
    // The second finish is refused and writes nothing.
    EXPECT_EQ(sink.bytes.size(), 22u);
}

// ---------------------------------------------------------------------------

TEST(DosDateTime, KnownEncodingsAndClamping) {
    struct Case {
        CivilTime in;
        uint16_t date, time;
        CivilTime back;
    };
    // 2024-02-29 gives date (44 << 9) | (2 << 5) | 29 = 22621 and time (13 << 11) | (45 << 5) | 15
    // = 28079, with seconds stored halved. Dates before 1980 clamp to 1980-01-01, and dates after
    // 2107-12-31 23:59:58 clamp to that moment. Odd seconds come back one lower. Out-of-range
    // fields clamp: month 13 to 12, day 0 to 1, hour 25 to 23, minute 61 to 59, second 61 to 58.
    const std::vector<Case> cases = {
        {{2024, 2, 29, 13, 45, 30}, 22621, 28079, {2024, 2, 29, 13, 45, 30}},
        {{1980, 1, 1, 0, 0, 0}, 0x0021, 0, {1980, 1, 1, 0, 0, 0}},
        {{2107, 12, 31, 23, 59, 59}, 65439, 49021, {2107, 12, 31, 23, 59, 58}},
        {{1979, 12, 31, 23, 59, 59}, 0x0021, 0, {1980, 1, 1, 0, 0, 0}},
        {{2300, 6, 1, 12, 0, 0}, 65439, 49021, {2107, 12, 31, 23, 59, 58}},
        {{2000, 13, 0, 25, 61, 61}, uint16_t((20 << 9) | (12 << 5) | 1), uint16_t((23 << 11) | (59 << 5) | 29),
         {2000, 12, 1, 23, 59, 58}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.year << "-" << c.in.month << "-" << c.in.day);
        const DosDateTime d = toDosDateTime(c.in.year, c.in.month, c.in.day, c.in.hour, c.in.minute, c.in.second);
        EXPECT_EQ(d.date, c.date);
        EXPECT_EQ(d.time, c.time);
        const CivilTime t = fromDosDateTime(d.date, d.time);
        EXPECT_EQ(t.year, c.back.year);
        EXPECT_EQ(t.month, c.back.month);
        EXPECT_EQ(t.day, c.back.day);
        EXPECT_EQ(t.hour, c.back.hour);
        EXPECT_EQ(t.minute, c.back.minute);
        EXPECT_EQ(t.second, c.back.second);
    }
    // Zero fields, as archivers without timestamps leave them, still decode
    // to a real date.
    const CivilTime z = fromDosDateTime(0, 0);
    EXPECT_EQ(z.month, 1);
    EXPECT_EQ(z.day, 1);
}

}  // namespace
