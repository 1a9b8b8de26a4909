#include "zipfile_win.h"

#include "text.h"

#include <algorithm>

namespace jov::zip {

jov::Error FileReader::open(const std::string& path) {
    h_.reset(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h_) return jov::Error::lastError("open", path);
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(h_.get(), &n)) {
        jov::Error e = jov::Error::lastError("stat", path);
        h_.reset();
        return e;
    }
    size_ = static_cast<uint64_t>(n.QuadPart);
    return {};
}

bool FileReader::readAt(uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    if (offset >= size_ || n == 0) return true;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(h_.get(), buf, want, &read, &ov)) {
        lastError_ = GetLastError();
        if (lastError_ == ERROR_HANDLE_EOF) return true;
        return false;
    }
    got = read;
    return true;
}

bool FileSink::write(const void* data, size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(h_, p, chunk, &done, nullptr)) {
            lastError_ = GetLastError();
            return false;
        }
        if (done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

} // namespace jov::zip
