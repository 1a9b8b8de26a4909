/*
 * Builds and damages test archives on Windows. writeZip streams each ZipItem through the project's
 * zip writer into a new file. patchFile and truncateFile then change such a file in place, and
 * findEntry walks its central directory to give the byte offsets a test aims at. Paths arrive as
 * UTF-8 and are converted to UTF-16 for each Win32 call.
 */
#include "zipbuild.h"

#include "harness.h"
#include "zip.h"
#include "zipfile_win.h"

#include <gtest/gtest.h>

namespace jovtest {

namespace {
// A UTF-16 result never has more units than the UTF-8 input has bytes, so s.size() is room enough;
// a failed conversion gives n = 0 and an empty string.
std::wstring w(const std::string& s) {
    std::wstring r(s.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), r.data(), (int)r.size());
    r.resize(n);
    return r;
}
} // namespace

// The item keeps only the path; writeZip reads the program's bytes from it and stores them
// uncompressed.
ZipItem zipProgram(std::string name, const std::string& path) {
    ZipItem i = zipFile(std::move(name), "");
    i.file = path;
    i.stored = true;
    return i;
}

void writeZip(const std::string& path, const std::vector<ZipItem>& items) {
    makeDirs(path.substr(0, path.find_last_of('\\')));
    // CREATE_ALWAYS replaces any existing archive of the same name.
    HANDLE h = CreateFileW(w(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    {
        jov::zip::FileSink sink(h);
        jov::zip::Writer zw(sink);
        // A fixed time stamp, so the entries carry the same time on every run.
        const auto when = jov::zip::toDosDateTime(2024, 1, 2, 3, 4, 6);
        for (const ZipItem& it : items) {
            // A name ending in '/' becomes a folder entry, and no data is written for it.
            const bool dir = !it.name.empty() && it.name.back() == '/';
            const uint16_t method = it.stored ? jov::zip::kMethodStored : jov::zip::kMethodDeflate;
            jov::zip::Error e = zw.beginEntry(it.name, when.date, when.time, method, it.attrs, dir);
            ASSERT_TRUE(e.ok()) << it.name << ": " << e.message;
            const std::string data = it.file.empty() ? it.data : readFile(it.file);
            if (!it.file.empty()) {
                // An empty read of a program file fails the test, so a missing program is never
                // packaged as an empty file.
                ASSERT_FALSE(data.empty()) << it.file;
            }
            if (!dir) {
                ASSERT_TRUE(zw.write(data.data(), data.size()).ok()) << it.name;
            }
            ASSERT_TRUE(zw.endEntry().ok()) << it.name;
        }
        // The inner block ends the writer and the sink before CloseHandle runs.
        jov::zip::Error e = zw.finish();
        ASSERT_TRUE(e.ok()) << e.message;
    }
    CloseHandle(h);
}

void patchFile(const std::string& path, uint64_t offset, const std::string& bytes) {
    HANDLE h = CreateFileW(w(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    OVERLAPPED ov{};
    // The 64-bit offset is split into halves: 0x100000004 gives OffsetHigh 1 and Offset 4.
    ov.Offset = (DWORD)offset;
    ov.OffsetHigh = (DWORD)(offset >> 32);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, &ov));
    CloseHandle(h);
}

void truncateFile(const std::string& path, uint64_t size) {
    HANDLE h = CreateFileW(w(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    // Moves the file pointer to size and cuts the file there; a size past the end would extend the
    // file instead.
    EXPECT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
}

EntryPlace findEntry(const std::string& path, const std::string& name) {
    EntryPlace place;
    const std::string z = readFile(path);
    // Little-endian reads, as ZIP records store their numbers.
    auto u16 = [&](size_t at) { return uint32_t((uint8_t)z[at] | ((uint8_t)z[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // The central directory: its offset is in the end record (no comment).
    size_t end = z.size() - 22;
    size_t at = u32(end + 16);
    while (at + 46 <= z.size() && u32(at) == 0x02014b50) {
        size_t nameLen = u16(at + 28), extraLen = u16(at + 30), commentLen = u16(at + 32);
        if (z.compare(at + 46, nameLen, name) == 0) {
            size_t local = u32(at + 42);
            place.central = at;
            // The data start uses the local header's own name and extra lengths, which can differ
            // from the central record's.
            place.data = local + 30 + u16(local + 26) + u16(local + 28);
            return place;
        }
        at += 46 + nameLen + extraLen + commentLen;
    }
    // A missing entry fails the test and returns zero offsets.
    ADD_FAILURE() << "no entry " << name << " in " << path;
    return place;
}

} // namespace jovtest
