// Builds the patch packages of the tests with the project's zip writer, and
// damages them on purpose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace jovtest {

struct ZipItem {
    std::string name;      // as stored: '/' separated, folders end with '/'
    std::string data;      // the content, unless `file` is set
    std::string file;      // a file whose bytes become the content
    bool stored = false;   // stored instead of deflated
    uint32_t attrs = 0;    // MS-DOS attributes (1: read-only)
};

inline ZipItem zipFile(std::string name, std::string data) {
    ZipItem i;
    i.name = std::move(name);
    i.data = std::move(data);
    return i;
}
inline ZipItem zipDir(std::string name) { return zipFile(std::move(name) + "/", ""); }
// A built program, stored.
ZipItem zipProgram(std::string name, const std::string& path);

// Writes the archive; a failure fails the test.
void writeZip(const std::string& path, const std::vector<ZipItem>& items);

// Overwrites bytes of a file at an offset.
void patchFile(const std::string& path, uint64_t offset, const std::string& bytes);
void truncateFile(const std::string& path, uint64_t size);
// Where an entry's data begins and the offset of its central record.
struct EntryPlace {
    uint64_t data = 0, central = 0;
};
EntryPlace findEntry(const std::string& path, const std::string& name);

} // namespace jovtest
