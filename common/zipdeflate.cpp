#include "zipdeflate.h"

#include "sync.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jov::zip {

namespace {

using jov::Condition;
using jov::Lock;

constexpr size_t kWindow = 32 * 1024;  // what a deflate back-reference can reach
constexpr unsigned kMaxThreads = 32;

// One block of one member: its input (the priming window first, then the
// block's own bytes) and, once a worker is done, its deflated bytes.
struct Block {
    std::vector<uint8_t> in;
    size_t window = 0;  // bytes of `in` that only prime the compressor
    bool first = false, last = false;
    // The member's header fields, carried by its first block.
    std::string name;
    uint16_t dosDate = 0, dosTime = 0;
    uint32_t attrs = 0;
    // Filled by the worker.
    std::vector<uint8_t> out;
    uint32_t crc = 0;
    bool done = false, failed = false;
};

// A worker's compressor, set up once and reset for every block.
class Deflater {
public:
    Deflater() {
        ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates b.in after its window into b.out; false on a zlib failure.
    bool run(Block& b) {
        if (!ok_ || deflateReset(&zs_) != Z_OK) return false;
        if (b.window > 0 && deflateSetDictionary(&zs_, b.in.data(), uInt(b.window)) != Z_OK) return false;
        const size_t n = b.in.size() - b.window;
        b.crc = uint32_t(crc32(0, b.in.data() + b.window, uInt(n)));
        // Room for the worst case and the sync marker; grows if ever short.
        b.out.resize(deflateBound(&zs_, uLong(n)) + 16);
        zs_.next_in = b.in.data() + b.window;
        zs_.avail_in = uInt(n);
        const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
        size_t have = 0;
        for (;;) {
            zs_.next_out = b.out.data() + have;
            zs_.avail_out = uInt(b.out.size() - have);
            const int r = deflate(&zs_, flush);
            if (r == Z_STREAM_ERROR) return false;
            have = b.out.size() - zs_.avail_out;
            if (b.last ? r == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out > 0)) break;
            b.out.resize(b.out.size() * 2);
        }
        b.out.resize(have);
        return true;
    }

private:
    z_stream zs_{};
    bool ok_ = false;
};

}  // namespace

struct ParallelWriter::State {
    State(Writer& w, unsigned n, size_t bs) : out(w), blockSize(std::max<size_t>(bs, 1)) {
        if (n == 0) n = std::thread::hardware_concurrency();
        n = std::clamp(n, 1u, kMaxThreads);
        maxInFlight = 2 * n + 2;
        for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { work(); });
    }
    ~State() {
        {
            std::lock_guard<Lock> lock(m);
            stopping = true;
        }
        wake.notifyAll();
        for (std::thread& t : workers) t.join();
    }

    Writer& out;
    const size_t blockSize;
    size_t maxInFlight = 0;
    std::vector<std::thread> workers;
    Error err;

    // The platform's lock: the runtime's mutex costs a trip to the Wine
    // server on every hand-over.
    Lock m;
    Condition wake;      // work queued, or stopping
    Condition finished;  // a block is done
    std::deque<std::unique_ptr<Block>> inFlight;  // archive order
    std::deque<Block*> queue;                     // waiting for a worker
    std::vector<std::vector<uint8_t>> spare;      // buffers to reuse
    bool stopping = false;

    void work() {
        Deflater z;
        std::unique_lock<Lock> lock(m);
        for (;;) {
            wake.wait(m, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            Block* b = queue.front();
            queue.pop_front();
            lock.unlock();
            const bool ok = z.run(*b);
            lock.lock();
            b->failed = !ok;
            b->done = true;
            finished.notifyAll();
        }
    }

    std::vector<uint8_t> buffer() {
        std::lock_guard<Lock> lock(m);
        if (spare.empty()) return {};
        std::vector<uint8_t> v = std::move(spare.back());
        spare.pop_back();
        return v;
    }

    // Writes the oldest block once it is done (waiting for it when `block`).
    // Returns false when nothing was written.
    bool writeFront(bool block) {
        std::unique_ptr<Block> b;
        {
            std::unique_lock<Lock> lock(m);
            if (inFlight.empty()) return false;
            if (block) finished.wait(m, [this] { return inFlight.front()->done; });
            if (!inFlight.front()->done) return false;
            b = std::move(inFlight.front());
            inFlight.pop_front();
        }
        if (err.ok()) {
            if (b->failed) err = Error{ErrorCode::Compression, "deflate failed"};
            if (err.ok() && b->first) err = out.beginEntry(b->name, b->dosDate, b->dosTime, kMethodDeflate, b->attrs, false);
            if (err.ok()) err = out.writeDeflated(b->out.data(), b->out.size(), b->crc, b->in.size() - b->window);
            if (err.ok() && b->last) err = out.endEntry();
        }
        b->in.clear();
        b->out.clear();
        std::lock_guard<Lock> lock(m);
        recycle(b->in);
        recycle(b->out);
        return true;
    }

    // Keeps a few buffers for the next blocks (with the lock held); the
    // rest are freed.
    void recycle(std::vector<uint8_t>& v) {
        if (spare.size() < workers.size()) spare.push_back(std::move(v));
    }

    void submit(std::unique_ptr<Block> b) {
        while (writeFront(false)) {
        }
        b->out = buffer();
        {
            std::lock_guard<Lock> lock(m);
            queue.push_back(b.get());
            inFlight.push_back(std::move(b));
        }
        wake.notify();
        for (;;) {
            {
                std::lock_guard<Lock> lock(m);
                if (inFlight.size() < maxInFlight) return;
            }
            writeFront(true);
        }
    }

    // Fills `buf` (after `from` bytes already there) with up to blockSize
    // bytes of the source; false on a read failure.
    bool fill(Source& src, std::vector<uint8_t>& buf, size_t from) {
        buf.resize(from + blockSize);
        size_t have = from;
        while (have < buf.size()) {
            size_t got = 0;
            if (!src.read(buf.data() + have, buf.size() - have, got)) return false;
            if (got == 0) break;
            have += got;
        }
        buf.resize(have);
        return true;
    }
};

ParallelWriter::ParallelWriter(Writer& out, unsigned threads, size_t blockSize)
    : s_(std::make_unique<State>(out, threads, blockSize)) {}

ParallelWriter::~ParallelWriter() = default;

unsigned ParallelWriter::threads() const { return unsigned(s_->workers.size()); }

Error ParallelWriter::add(std::string_view name, uint16_t dosDate, uint16_t dosTime, uint32_t externalAttrs,
                          Source& src) {
    State& s = *s_;
    if (!s.err.ok()) return s.err;
    // One block is read ahead of the one handed on, so that the member's
    // last block is known to be last when it goes to a worker.
    auto b = std::make_unique<Block>();
    b->first = true;
    b->name = std::string(name);
    b->dosDate = dosDate;
    b->dosTime = dosTime;
    b->attrs = externalAttrs;
    b->in = s.buffer();
    if (!s.fill(src, b->in, 0)) return s.err = Error{ErrorCode::Io, "read failed"};
    for (;;) {
        auto next = std::make_unique<Block>();
        next->in = s.buffer();
        // The next block is primed with the end of this one.
        const size_t own = b->in.size() - b->window;
        next->window = std::min(own, kWindow);
        next->in.assign(b->in.end() - std::ptrdiff_t(next->window), b->in.end());
        if (!s.fill(src, next->in, next->window)) return s.err = Error{ErrorCode::Io, "read failed"};
        if (next->in.size() == next->window) {
            b->last = true;
            s.submit(std::move(b));
            {
                std::lock_guard<Lock> lock(s.m);
                s.recycle(next->in);
            }
            break;
        }
        s.submit(std::move(b));
        b = std::move(next);
    }
    return s.err;
}

Error ParallelWriter::flush() {
    State& s = *s_;
    while (s.writeFront(true)) {
    }
    return s.err;
}

}  // namespace jov::zip
