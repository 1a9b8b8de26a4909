// Archives whose entries share stored bytes are refused before anything is
// read from them; the directory can be walked with fixed memory.
#include "jovpatch.h"
#include "../../tests/jovpatch/support/cdedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace jov::zip;
namespace cd = jovtest::cd;

namespace {

class MemReader : public RandomReader {
public:
    explicit MemReader(std::string b) : b_(std::move(b)) {}
    bool readAt(uint64_t off, void* buf, size_t n, size_t& got) override {
        got = off >= b_.size() ? 0 : size_t(std::min<uint64_t>(n, b_.size() - off));
        if (got) std::memcpy(buf, b_.data() + off, got);
        return true;
    }
    uint64_t size() override { return b_.size(); }

private:
    std::string b_;
};

class StringSink : public Sink {
public:
    std::string bytes;
    bool write(const void* d, size_t n) override {
        bytes.append(static_cast<const char*>(d), n);
        return true;
    }
};

// Entries f00.txt, f01.txt, ... each of `size` bytes of one letter, deflated.
std::string archive(int count, size_t size) {
    StringSink sink;
    Writer w(sink);
    for (int i = 0; i < count; ++i) {
        const std::string name = std::string("f") + char('0' + i / 10) + char('0' + i % 10) + ".txt";
        EXPECT_TRUE(w.beginEntry(name, 0x5821, 0, kMethodDeflate, 0, false).ok());
        const std::string data(size, char('a' + i % 26));
        EXPECT_TRUE(w.write(data.data(), data.size()).ok());
        EXPECT_TRUE(w.endEntry().ok());
    }
    EXPECT_TRUE(w.finish().ok());
    return sink.bytes;
}

Error check(const std::string& bytes, DataRanges& ranges) {
    MemReader in(bytes);
    DirectoryPlace place;
    Error e = locateDirectory(in, place);
    return e.ok() ? DataRanges::check(in, place, ranges) : e;
}

} // namespace

TEST(ZipRanges, OverlappingEntriesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(cd::Split&)> edit;
        const char* error;  // empty: accepted
    } cases[] = {
        {"as written", [](cd::Split&) {}, ""},
        {"directory in reverse order", [](cd::Split& s) { std::reverse(s.records.begin(), s.records.end()); }, ""},
        {"twenty records on one local header",
         [](cd::Split& s) {
             const cd::Record first = s.records[0];
             s.records.clear();
             for (int i = 0; i < 20; ++i) {
                 cd::Record r = first;
                 r.rename(std::string("f") + char('0' + i / 10) + char('0' + i % 10) + ".txt");
                 s.records.push_back(r);
             }
         },
         "entries 'f00.txt' and 'f01.txt' overlap"},
        {"a local header inside the data before it",
         [](cd::Split& s) { s.records[1].set(cd::kLocalOffset, s.records[0].field(cd::kLocalOffset) + 40); },
         "entries 'f00.txt' and 'f01.txt' overlap"},
        {"data claimed over the next entry",
         [](cd::Split& s) { s.records[1].set(cd::kCompressed, s.records[1].field(cd::kCompressed) + 100); },
         "entries 'f01.txt' and 'f02.txt' overlap"},
        {"out of order and overlapping",
         [](cd::Split& s) {
             std::reverse(s.records.begin(), s.records.end());
             s.records[2].set(cd::kCompressed, s.records[2].field(cd::kCompressed) + 100);  // f01 again
         },
         "overlap: their data share bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cd::Split s = cd::split(archive(4, 5000));
        c.edit(s);
        DataRanges ranges;
        const Error e = check(cd::join(s), ranges);
        if (*c.error == '\0') {
            EXPECT_TRUE(e.ok()) << e.message;
        } else {
            EXPECT_EQ(e.code, ErrorCode::BadFormat);
            EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
        }
    }
}

// The exact end of an entry's data is known once its local header is read:
// a local name that pushes the data into the next entry is refused there,
// and limit() names the next local header in the archive's order.
TEST(ZipRanges, LimitsAndTheLocalHeader) {
    const std::string bytes = archive(3, 5000);
    MemReader in(bytes);
    DirectoryPlace place;
    ASSERT_TRUE(locateDirectory(in, place).ok());
    DataRanges ranges;
    ASSERT_TRUE(DataRanges::check(in, place, ranges).ok());
    std::vector<Entry> entries;
    {
        DirectoryWalker w(in, place);
        Entry e;
        while (w.next(e)) entries.push_back(e);
        ASSERT_TRUE(w.error().ok()) << w.error().message;
        EXPECT_EQ(w.index(), 3u);
    }
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "f01.txt");
    EXPECT_EQ(ranges.limit(entries[0].localHeaderOffset, entries[1].localHeaderOffset), entries[1].localHeaderOffset);

    EntryReader r;
    EXPECT_TRUE(r.open(in, entries[0], entries[1].localHeaderOffset).ok());
    // Reused for the next entry: its data streams whole and checks out.
    ASSERT_TRUE(r.open(in, entries[1], entries[2].localHeaderOffset).ok());
    std::string data(6000, '\0');
    size_t got = 0, total = 0;
    do {
        ASSERT_TRUE(r.read(data.data(), data.size(), got).ok());
        total += got;
    } while (got > 0);
    EXPECT_EQ(total, 5000u);

    // The first local header claims a longer name: its data moves into f01.
    std::string pushed = bytes;
    cd::put(pushed, 26, 2, cd::get(pushed, 26, 2) + uint32_t(entries[0].compressedSize));
    MemReader in2(pushed);
    const Error e = r.open(in2, entries[0], entries[1].localHeaderOffset);
    EXPECT_EQ(e.code, ErrorCode::BadFormat);
    EXPECT_EQ(e.message, "entry 'f00.txt': entry data overlaps the next entry");

    // Out of order: the next header in the file, whatever the directory says.
    cd::Split s = cd::split(bytes);
    std::reverse(s.records.begin(), s.records.end());
    MemReader in3(cd::join(s));
    ASSERT_TRUE(locateDirectory(in3, place).ok());
    ASSERT_TRUE(DataRanges::check(in3, place, ranges).ok());
    EXPECT_EQ(ranges.limit(entries[0].localHeaderOffset, 0), entries[1].localHeaderOffset);
    EXPECT_EQ(ranges.limit(entries[2].localHeaderOffset, 0), place.offset);
}

// The walk reads what Archive indexes, with a buffer of its own size, and
// checks the count of the end record.
TEST(ZipRanges, WalkerMatchesTheIndex) {
    const std::string bytes = archive(30, 10);
    MemReader in(bytes);
    Archive a;
    ASSERT_TRUE(Archive::open(in, a).ok());
    DirectoryPlace place;
    ASSERT_TRUE(locateDirectory(in, place).ok());
    DirectoryWalker w(in, place);
    Entry e;
    size_t i = 0;
    for (; w.next(e); ++i) {
        const Entry x = a.entry(i);
        EXPECT_EQ(e.name, x.name);
        EXPECT_EQ(e.localHeaderOffset, x.localHeaderOffset);
        EXPECT_EQ(e.compressedSize, x.compressedSize);
        EXPECT_EQ(e.crc32, x.crc32);
    }
    EXPECT_TRUE(w.error().ok());
    EXPECT_EQ(i, 30u);

    place.count = 31;
    DirectoryWalker wrong(in, place);
    while (wrong.next(e)) {
    }
    EXPECT_EQ(wrong.error().code, ErrorCode::BadFormat);
    EXPECT_NE(wrong.error().message.find("end record says 31"), std::string::npos);
}
