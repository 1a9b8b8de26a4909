// Zip archives on Windows files: a RandomReader over a file opened for
// reading and a Sink that writes to a file handle. The format itself lives
// in zip.h; this unit only moves bytes.
#pragma once
#include "error.h"
#include "handle.h"
#include "zip.h"

#include <windows.h>

#include <string>

namespace jov::zip {

class FileReader : public RandomReader {
public:
    // Opens the file for reading; others may read it too, nobody may write.
    jov::Error open(const std::string& path);
    // Reads the file open as `h` (opened so); `name` names it in errors.
    jov::Error adopt(UniqueHandle h, const std::string& name);
    // A second handle of the same file, for a reader of its own: opened
    // relative to the held one, so the file read is the one checked.
    jov::Error reopen(const FileReader& other, const std::string& name);
    HANDLE handle() const { return h_.get(); }
    bool readAt(uint64_t offset, void* buf, size_t n, size_t& got) override;
    uint64_t size() override { return size_; }
    // The Windows error of the last failed read, 0 when none.
    unsigned long lastError() const { return lastError_; }

private:
    UniqueHandle h_;
    uint64_t size_ = 0;
    unsigned long lastError_ = 0;
};

// Writes to a handle it does not own.
class FileSink : public Sink {
public:
    explicit FileSink(HANDLE h) : h_(h) {}
    bool write(const void* data, size_t n) override;
    unsigned long lastError() const { return lastError_; }

private:
    HANDLE h_;
    unsigned long lastError_ = 0;
};

} // namespace jov::zip
