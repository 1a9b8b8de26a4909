// Deflating the members of a zip archive on every processor.
//
// ParallelWriter sits in front of a Writer. Each member's content is cut
// into blocks; worker threads deflate the blocks, each primed with the 32 KiB
// of content before it so that the compression matches one long stream; the
// blocks end on byte boundaries (a sync flush, the member's last block the
// stream's end), so joined in order they form the member's one deflate
// stream. The calling thread reads the sources and writes the finished
// blocks to the Writer strictly in the order the members were added, so the
// archive is the one that writing the members one by one would give (the
// same names, order and content; the compressed bytes differ only by the
// block joints). Memory stays bounded: only a few blocks per worker are in
// flight at any time.
#pragma once

#include "zip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace jov::zip {

// A member's content, read front to back.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to n (> 0) bytes into buf; got == 0 means the end. Returns
    // false on a read failure (the source keeps its own account of it).
    virtual bool read(void* buf, size_t n, size_t& got) = 0;
};

class ParallelWriter {
public:
    static constexpr size_t kDefaultBlockSize = 256 * 1024;

    // `threads` 0 means one worker per processor. `out` must outlive this.
    explicit ParallelWriter(Writer& out, unsigned threads = 0, size_t blockSize = kDefaultBlockSize);
    // Ends the workers; whatever was not flushed is dropped.
    ~ParallelWriter();
    ParallelWriter(const ParallelWriter&) = delete;
    ParallelWriter& operator=(const ParallelWriter&) = delete;

    // Adds a deflated member (name and attributes as Writer::beginEntry
    // takes them) whose content is `src` read to its end. Returns once the
    // source is read; part of the member may still be with the workers.
    // A read failure (ErrorCode::Io, "read failed"), a Writer failure or a
    // deflate failure fails the ParallelWriter for good.
    Error add(std::string_view name, uint16_t dosDate, uint16_t dosTime, uint32_t externalAttrs, Source& src);
    // Writes every member added so far to the Writer. Then the Writer's
    // finish() completes the archive.
    Error flush();

    unsigned threads() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace jov::zip
