// Tests for the parallel member deflater: the archive it writes reads back
// as the members that went in, in their order, whatever the number of
// workers; its compressed size stays with that of one stream per member;
// failures of a source, the archive or the order of calls fail it cleanly.
#include "../zip.h"
#include "../zipdeflate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace jov::zip;

namespace {

class StringSink : public Sink {
public:
    bool write(const void* data, size_t n) override {
        if (failAfter && bytes.size() + n > *failAfter) return false;
        bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    std::string bytes;
    const size_t* failAfter = nullptr;
};

class StringReader : public RandomReader {
public:
    explicit StringReader(const std::string& s) : s_(s) {}
    bool readAt(uint64_t off, void* buf, size_t n, size_t& got) override {
        got = off >= s_.size() ? 0 : std::min<size_t>(n, s_.size() - size_t(off));
        if (got) std::memcpy(buf, s_.data() + off, got);
        return true;
    }
    uint64_t size() override { return s_.size(); }

private:
    const std::string& s_;
};

// Hands out its content in pieces of a fixed size; fails at `failAt` bytes.
class PieceSource : public Source {
public:
    PieceSource(const std::string& s, size_t piece, size_t failAt = SIZE_MAX) : s_(s), piece_(piece), failAt_(failAt) {}
    bool read(void* buf, size_t n, size_t& got) override {
        if (at_ >= failAt_) return false;
        got = std::min({n, piece_, s_.size() - at_, failAt_ - at_});
        std::memcpy(buf, s_.data() + at_, got);
        at_ += got;
        return true;
    }

private:
    const std::string& s_;
    size_t piece_, failAt_, at_ = 0;
};

// Log-like text: compressible, with repeats well within and beyond 32 KiB.
std::string logText(size_t n, unsigned seed) {
    std::mt19937 rnd(seed);
    const char* words[] = {"request", "session", "user", "cache", "index", "query", "commit", "timeout", "granted"};
    std::string s;
    while (s.size() < n) {
        s += "2024-03-05 14:07:" + std::to_string(rnd() % 60) + " INFO [worker-" + std::to_string(rnd() % 64) +
             "] " + words[rnd() % 9] + " " + words[rnd() % 9] + " id=" + std::to_string(rnd()) + "\n";
    }
    s.resize(n);
    return s;
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rnd(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rnd());
    return s;
}

struct Member {
    std::string name, data;
};

// The members written through a ParallelWriter with `threads` workers and
// blocks of `blockSize`, each source handing out `piece` bytes at a time.
std::string parallelArchive(const std::vector<Member>& members, unsigned threads, size_t blockSize, size_t piece) {
    StringSink sink;
    Writer w(sink);
    {
        ParallelWriter pw(w, threads, blockSize);
        for (const Member& m : members) {
            PieceSource src(m.data, piece);
            Error e = pw.add(m.name, 0, 0, 0, src);
            EXPECT_TRUE(e.ok()) << e.message;
        }
        Error e = pw.flush();
        EXPECT_TRUE(e.ok()) << e.message;
    }
    Error e = w.finish();
    EXPECT_TRUE(e.ok()) << e.message;
    return sink.bytes;
}

// The same members through the plain Writer, one stream each.
std::string serialArchive(const std::vector<Member>& members) {
    StringSink sink;
    Writer w(sink);
    for (const Member& m : members) {
        EXPECT_TRUE(w.beginEntry(m.name, 0, 0, kMethodDeflate, 0, false).ok());
        EXPECT_TRUE(w.write(m.data.data(), m.data.size()).ok());
        EXPECT_TRUE(w.endEntry().ok());
    }
    EXPECT_TRUE(w.finish().ok());
    return sink.bytes;
}

void expectMembers(const std::string& bytes, const std::vector<Member>& members) {
    StringReader in(bytes);
    Archive a;
    Error e = Archive::open(in, a);
    ASSERT_TRUE(e.ok()) << e.message;
    ASSERT_EQ(a.entryCount(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const Entry entry = a.entry(i);
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.name, members[i].name);
        EXPECT_EQ(entry.method, kMethodDeflate);
        EXPECT_EQ(entry.dosDate, 0);
        EXPECT_EQ(entry.dosTime, 0);
        struct Collect : Sink {
            std::string s;
            bool write(const void* d, size_t n) override {
                s.append(static_cast<const char*>(d), n);
                return true;
            }
        } out;
        e = extractTo(in, entry, out);  // checks size and CRC-32 too
        ASSERT_TRUE(e.ok()) << e.message;
        EXPECT_TRUE(out.s == members[i].data);
    }
}

const std::vector<Member>& sampleMembers() {
    static const std::vector<Member> m = {
        {"empty.log", ""},
        {"one-byte", "x"},
        {"small.log", logText(1000, 1)},
        {"exactly-one-block.log", logText(64 * 1024, 2)},
        {"one-block-and-a-byte.log", logText(64 * 1024 + 1, 3)},
        {"big.log", logText(3 * 1024 * 1024 + 17, 4)},
        {"random.bin", randomBytes(300 * 1024, 5)},
        {"sub/folder/last.txt", "last\r\n"},
    };
    return m;
}

TEST(ParallelWriter, MembersReadBackInOrderWithAnyWorkerCount) {
    const auto& members = sampleMembers();
    const std::string one = parallelArchive(members, 1, 64 * 1024, 4096);
    expectMembers(one, members);
    // The compressed bytes depend on the blocks, not on who deflated them or
    // how the sources handed out their content.
    for (unsigned threads : {2u, 8u}) {
        for (size_t piece : {size_t(1) << 20, size_t(777)}) {
            SCOPED_TRACE(std::to_string(threads) + " workers, pieces of " + std::to_string(piece));
            EXPECT_TRUE(parallelArchive(members, threads, 64 * 1024, piece) == one);
        }
    }
}

TEST(ParallelWriter, SizeStaysWithOneStreamPerMember) {
    const std::vector<Member> members = {{"a.log", logText(8 * 1024 * 1024, 11)}, {"b.log", logText(500000, 12)}};
    const std::string serial = serialArchive(members);
    const std::string parallel = parallelArchive(members, 4, ParallelWriter::kDefaultBlockSize, 1 << 20);
    expectMembers(parallel, members);
    EXPECT_LT(double(parallel.size()), double(serial.size()) * 1.01) << serial.size() << " " << parallel.size();
}

TEST(ParallelWriter, ManySmallMembers) {
    std::vector<Member> members;
    for (int i = 0; i < 2000; ++i) members.push_back({"m/" + std::to_string(i), logText(size_t(i % 97) * 13, i)});
    expectMembers(parallelArchive(members, 8, 4096, 4096), members);
}

TEST(ParallelWriter, FailuresFailForGood) {
    const std::string data = logText(200000, 21);
    // A source that fails part-way.
    {
        StringSink sink;
        Writer w(sink);
        ParallelWriter pw(w, 4, 16 * 1024);
        PieceSource good(data, 1000);
        EXPECT_TRUE(pw.add("good", 0, 0, 0, good).ok());
        PieceSource bad(data, 1000, 100000);
        Error e = pw.add("bad", 0, 0, 0, bad);
        EXPECT_EQ(e.code, ErrorCode::Io);
        PieceSource again(data, 1000);
        EXPECT_EQ(pw.add("after", 0, 0, 0, again).code, ErrorCode::Io);
        EXPECT_EQ(pw.flush().code, ErrorCode::Io);
    }
    // The archive's sink fails: the writer's error comes back.
    {
        StringSink sink;
        const size_t limit = 50000;
        sink.failAfter = &limit;
        Writer w(sink);
        Error e;
        {
            ParallelWriter pw(w, 4, 16 * 1024);
            for (int i = 0; i < 8 && e.ok(); ++i) {
                PieceSource src(data, 1 << 20);
                const std::string name = std::to_string(i) + ".log";
                e = pw.add(name, 0, 0, 0, src);
            }
            if (e.ok()) e = pw.flush();
        }
        EXPECT_EQ(e.code, ErrorCode::Io);
        EXPECT_FALSE(w.finish().ok());
    }
    // Dropped unflushed: nothing is left running (the destructor joins).
    {
        StringSink sink;
        Writer w(sink);
        ParallelWriter pw(w, 8, 4096);
        PieceSource src(data, 1 << 20);
        EXPECT_TRUE(pw.add("dropped", 0, 0, 0, src).ok());
    }
}

TEST(ZipWriter, DeflatedPiecesAreRefusedWhereTheyDoNotBelong) {
    StringSink sink;
    Writer w(sink);
    ASSERT_TRUE(w.beginEntry("stored", 0, 0, kMethodStored, 0, false).ok());
    EXPECT_EQ(w.writeDeflated("\x03\x00", 2, 0, 0).code, ErrorCode::InvalidArgument);
    ASSERT_TRUE(w.endEntry().ok());
    ASSERT_TRUE(w.beginEntry("streamed", 0, 0, kMethodDeflate, 0, false).ok());
    ASSERT_TRUE(w.write("abc", 3).ok());
    EXPECT_EQ(w.writeDeflated("\x03\x00", 2, 0, 0).code, ErrorCode::InvalidState);
    EXPECT_FALSE(w.finish().ok());
}

}  // namespace
