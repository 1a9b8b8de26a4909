/*
 * Checks three parts of the server's process-identity code against inputs built by hand. A fake
 * system process list, laid out record by record with thread data between the records, drives
 * processListCreationTime lookups by process id, including lists cut short. runtimeFromRecord
 * reads sample start-record texts, and a text made by runtimeRecordText must read back to its
 * path. Handover notes are written with handoverText, parsed back with parseHandover and compared
 * field by field, and every malformed text must parse to Kind::None.
 */
#include "serverpid.h"

#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace jov::server;

namespace {

// A process list as the system lays it out for this build: records of the
// system's declared size followed by thread records, linked by offsets.
std::vector<unsigned char> processList(const std::vector<std::pair<ULONG_PTR, int64_t>>& procs, size_t threadBytes) {
    // Each record takes the declared structure size plus threadBytes. With threadBytes 240, each
    // record starts step bytes after the previous one, and only NextEntryOffset says where.
    const size_t step = sizeof(SYSTEM_PROCESS_INFORMATION) + threadBytes;
    // The 0xCD fill covers the thread space, so a reader that looked there for record data would
    // see nonzero bytes rather than zeros.
    std::vector<unsigned char> buf(step * procs.size(), 0xCD);
    for (size_t i = 0; i < procs.size(); ++i) {
        SYSTEM_PROCESS_INFORMATION rec;
        memset(&rec, 0, sizeof rec);
        // The last record gets offset 0, which ends the chain.
        rec.NextEntryOffset = i + 1 < procs.size() ? static_cast<ULONG>(step) : 0;
        rec.UniqueProcessId = reinterpret_cast<HANDLE>(procs[i].first);
        memcpy(buf.data() + i * step, &rec, sizeof rec);
        // CreateTime: documented at 32 bytes in, in both widths.
        memcpy(buf.data() + i * step + 32, &procs[i].second, sizeof procs[i].second);
    }
    return buf;
}

} // namespace

TEST(ServerPid, ProcessListRecordsAreReadByTheirDeclaredLayout) {
    // Three records with 240 bytes of thread data each. The id 0x10005 shares its low 16 bits with
    // the absent id 5, so a lookup must compare the whole id.
    const std::vector<unsigned char> list = processList({{4, 111}, {812, 222}, {0x10000 + 5, 333}}, 3 * 80);
    struct C {
        uint32_t pid;
        bool found;
        int64_t created;
    } cases[] = {{4, true, 111}, {812, true, 222}, {0x10005, true, 333}, {5, false, 0}, {813, false, 0}};
    for (const C& c : cases) {
        int64_t created = 0;
        EXPECT_EQ(processListCreationTime(list.data(), list.size(), c.pid, created), c.found) << c.pid;
        if (c.found) {
            EXPECT_EQ(created, c.created) << c.pid;
        }
    }
    // A list cut inside a record is not read past its end.
    int64_t created = 0;
    // A length one byte short of ProcessRecordHead, and a zero length, must both report not found
    // even though the buffer holds a matching record for id 4.
    EXPECT_FALSE(processListCreationTime(list.data(), sizeof(ProcessRecordHead) - 1, 4, created));
    EXPECT_FALSE(processListCreationTime(list.data(), 0, 4, created));
}

// The runtime that start records: an absolute path to a java.exe on the
// first line, or nothing.
TEST(ServerPid, RuntimeRecord) {
    const struct {
        const char* text;
        const char* runtime;
    } cases[] = {
        {"C:\\JDK2\\bin\\java.exe\r\n", "C:\\JDK2\\bin\\java.exe"},
        {"C:\\JDK2\\bin\\JAVA.EXE", "C:\\JDK2\\bin\\JAVA.EXE"},
        {"  C:\\JDK2\\bin\\java.exe  \nC:\\other\\bin\\java.exe\n", "C:\\JDK2\\bin\\java.exe"},
        {"\\\\server\\share\\jdk\\bin\\java.exe\n", "\\\\server\\share\\jdk\\bin\\java.exe"},
        {"jdk\\bin\\java.exe\n", ""},
        {"C:\\Windows\\notepad.exe\n", ""},
        {"C:\\JDK2\\bin\\java.exe.bak\n", ""},
        {"", ""},
    };
    // Only an absolute drive or share path to java.exe, in any letter case, taken from the first
    // line with surrounding spaces trimmed, is accepted. Relative paths, other programs, other
    // suffixes and empty text all give an empty string.
    for (const auto& c : cases) EXPECT_EQ(runtimeFromRecord(c.text), c.runtime) << c.text;
    // Whatever runtimeRecordText writes must read back to the same path.
    EXPECT_EQ(runtimeFromRecord(runtimeRecordText("C:\\J\\bin\\java.exe")), "C:\\J\\bin\\java.exe");
}

// The hand-over note: written and read back as it was, and anything else
// reads as no note at all.
TEST(ServerPid, HandoverNote) {
    Handover stop;
    stop.kind = Handover::Kind::Stop;
    stop.pid = 812;
    stop.created = 133500000000000000LL;
    Handover pending = stop;
    pending.kind = Handover::Kind::Restart;
    Handover started = pending;
    started.next = Handover::Next::Started;
    started.newPid = 4242;
    started.newCreated = 133500000010000000LL;
    Handover failed = pending;
    failed.next = Handover::Next::Failed;
    // A stop note holds the verb, pid and creation time. A restart note adds either the new pid
    // and creation time, or the word failed, while one with neither has no text check here and is
    // covered only by the round trip below.
    EXPECT_EQ(handoverText(stop), "stop 812 133500000000000000\r\n");
    EXPECT_EQ(handoverText(started), "restart 812 133500000000000000 4242 133500000010000000\r\n");
    EXPECT_EQ(handoverText(failed), "restart 812 133500000000000000 failed\r\n");
    // A default-constructed Handover writes empty text.
    EXPECT_EQ(handoverText(Handover{}), "");
    for (const Handover& h : {stop, pending, started, failed}) {
        const Handover back = parseHandover(handoverText(h));
        EXPECT_EQ(back.kind, h.kind);
        EXPECT_EQ(back.pid, h.pid);
        EXPECT_EQ(back.created, h.created);
        EXPECT_EQ(back.next, h.next);
        EXPECT_EQ(back.newPid, h.newPid);
        EXPECT_EQ(back.newCreated, h.newCreated);
        // names matches only the original pid together with its creation time, whatever the kind.
        // A reused id with a later creation time is not the same process.
        EXPECT_TRUE(back.names(812, 133500000000000000LL));
        EXPECT_FALSE(back.names(812, 133500000000000001LL)) << "the same id, a later process";
        EXPECT_FALSE(back.names(813, 133500000000000000LL));
    }
    // Each bad text fails differently: missing fields, a zero or negative pid, a non-numeric time,
    // an unknown verb, extra fields after stop, a restart with a lone new pid, a zero new pid, an
    // unknown tail word, and a pid beyond 32 bits.
    for (const char* bad : {"", "stop", "stop 812", "stop 0 1", "stop -4 1", "stop 812 x", "halt 812 1",
                            "stop 812 1 4242 2", "restart 812 1 4242", "restart 812 1 0 2", "restart 812 1 done",
                            "stop 99999999999 1"}) {
        // A rejected note reads as no note at all, so names must fail for it too.
        EXPECT_EQ(parseHandover(bad).kind, Handover::Kind::None) << bad;
        EXPECT_FALSE(parseHandover(bad).names(812, 1)) << bad;
    }
}
