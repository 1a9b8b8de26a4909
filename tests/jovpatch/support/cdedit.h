// The central directory of a small archive (no Zip64, no comment) as
// records that a test can change, copy or reorder and put back together,
// to make archives that no writer would.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace jovtest::cd {

inline uint32_t get(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b.at(at + i));
    return v;
}
inline void put(std::string& b, size_t at, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i, v >>= 8) b.at(at + i) = char(v & 0xFF);
}

// Field offsets in a central directory record.
enum Field : size_t { kCrc = 16, kCompressed = 20, kSize = 24, kNameLength = 28, kLocalOffset = 42 };

struct Record {
    std::string bytes;
    uint32_t field(Field f) const { return get(bytes, f, f == kNameLength ? 2 : 4); }
    void set(Field f, uint32_t v) { put(bytes, f, f == kNameLength ? 2 : 4, v); }
    std::string name() const { return bytes.substr(46, field(kNameLength)); }
    // A name of the same length.
    void rename(const std::string& n) {
        if (n.size() != field(kNameLength)) throw std::invalid_argument("rename: another length");
        bytes.replace(46, n.size(), n);
    }
};

struct Split {
    std::string body;  // everything before the central directory
    std::vector<Record> records;
};

inline Split split(const std::string& zip) {
    const size_t eocd = zip.size() - 22;
    if (get(zip, eocd, 4) != 0x06054b50) throw std::invalid_argument("split: no plain end record");
    const size_t count = get(zip, eocd + 10, 2), at = get(zip, eocd + 16, 4);
    Split s{zip.substr(0, at), {}};
    for (size_t i = 0, p = at; i < count; ++i) {
        const size_t len = 46 + get(zip, p + 28, 2) + get(zip, p + 30, 2) + get(zip, p + 32, 2);
        s.records.push_back({zip.substr(p, len)});
        p += len;
    }
    return s;
}

inline std::string join(const Split& s) {
    std::string z = s.body, dir;
    for (const Record& r : s.records) dir += r.bytes;
    z += dir;
    std::string end(22, '\0');
    put(end, 0, 4, 0x06054b50);
    put(end, 8, 2, uint32_t(s.records.size()));
    put(end, 10, 2, uint32_t(s.records.size()));
    put(end, 12, 4, uint32_t(dir.size()));
    put(end, 16, 4, uint32_t(s.body.size()));
    return z + end;
}

} // namespace jovtest::cd
