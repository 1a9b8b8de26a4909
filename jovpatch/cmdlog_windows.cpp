// Output of the staged controller that went to its command log instead of
// to us. A controller in debug-log mode may write a server command's output
// to <root>\logs\jovsvr-cmd.log (truncating it at every command) and print
// nothing: the result scan would then see nothing and take a refused patch
// for an applied one. The log is held open for the whole run, so that what
// the run wrote is read through that handle; a run that rewrote it hands its
// content to the run's filter, so it is shown, logged and scanned like any
// other output. Output there that can no longer be read whole is never
// taken for success.
#include "jovpatch.h"
#include "ownfile.h"
#include "path.h"

#include <windows.h>

#include <algorithm>

namespace jovpatch {

namespace {

constexpr const char* kCommandLog = "logs\\jovsvr-cmd.log";

uint64_t joined(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

CommandLogStamp stampOf(HANDLE h, uint64_t* id = nullptr) {
    CommandLogStamp st;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return st;
    st.exists = true;
    st.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
    st.written = joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    st.created = joined(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    if (id) *id = joined(info.nFileIndexHigh, info.nFileIndexLow) ^ (static_cast<uint64_t>(info.dwVolumeSerialNumber) << 17);
    return st;
}

// Whether the log's name still leads to the file held, as itself.
bool nameLeadsTo(HANDLE held) {
    const jov::own::File now =
        jov::own::open(settings().JOV_ROOT_DIR, kCommandLog, jov::own::Use::Read, FILE_READ_ATTRIBUTES, jov::kShareAll);
    if (!now) return false;
    uint64_t a = 0, b = 0;
    stampOf(held, &a);
    stampOf(now.handle.get(), &b);
    return a == b;
}

// Up to `n` bytes of the held file from `offset`: fewer when the file ends
// sooner or a read fails, which the caller takes for a log cut shorter.
std::string readAt(HANDLE h, uint64_t offset, size_t n) {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
        OVERLAPPED ov{};
        const uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 20));
        if (!ReadFile(h, out.data() + done, want, &got, &ov) || got == 0) break;
        done += got;
    }
    out.resize(done);
    return out;
}

constexpr DWORD kWatchMs = 10;     // how often the log is looked at while the run lasts
constexpr size_t kOverlap = 4096;  // bytes read again before new ones, to see a rewrite

} // namespace

CommandLog::CommandLog() : filter_(NewPatchLogfilter(&settings().logger)) {
    // Read access only, every sharing: the controller's own opening (write,
    // sharing reads) and a rename still work while it is held.
    jov::own::File log = jov::own::open(settings().JOV_ROOT_DIR, kCommandLog, jov::own::Use::Append, FILE_READ_DATA,
                                        jov::kShareAll);
    path_ = log.path;
    if (!log) {
        heldErr_ = log.err;
        return;
    }
    held_ = std::move(log.handle);
    before_ = last_ = stampOf(held_.get());
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (stop_) watcher_ = std::thread([this] { watch(); });
}

CommandLog::~CommandLog() {
    if (watcher_.joinable()) {
        SetEvent(stop_.get());
        watcher_.join();
    }
}

void CommandLog::watch() {
    while (WaitForSingleObject(stop_.get(), kWatchMs) == WAIT_TIMEOUT) observe(false);
}

void CommandLog::observe(bool last) {
    if (!problem_.empty()) return;
    const CommandLogStamp now = stampOf(held_.get());
    if (!last && now == last_) return;
    last_ = now;
    if (!changed_ && now == before_) return;
    changed_ = true;
    if (now.size > kCommandLogLimit) {
        problem_ = path_ + " is larger than " + std::to_string(kCommandLogLimit) + " bytes";
        return;
    }
    // What was read must still stand there: a log cut shorter or rewritten
    // where it was read hides what the run wrote. The last look reads it all.
    if (now.size < seen_.size()) {
        problem_ = path_ + " was cut shorter during the run";
        return;
    }
    const size_t from = last ? 0 : seen_.size() - std::min(seen_.size(), kOverlap);
    const std::string text = readAt(held_.get(), from, static_cast<size_t>(now.size) - from);
    if (text.size() < seen_.size() - from) {
        problem_ = path_ + " was cut shorter during the run";
        return;
    }
    if (text.compare(0, seen_.size() - from, seen_, from, std::string::npos) != 0) {
        problem_ = path_ + " was rewritten during the run where it had been read";
        return;
    }
    const std::string added = text.substr(seen_.size() - from);
    if (added.empty()) return;
    if (seen_.empty()) settings().fmtE.Println("The staged controller wrote the command's output to " + path_ + ":");
    seen_ += added;
    (void)filter_.Write(added);
}

jov::Error CommandLog::finish(std::string& record) {
    record.clear();
    const std::string cannot = "; what the run wrote there cannot be read whole";
    if (heldErr_) return jov::Error(heldErr_.message() + cannot);
    if (watcher_.joinable()) {
        SetEvent(stop_.get());
        watcher_.join();
    }
    observe(true);
    (void)filter_.FlushPending();
    record = filter_.FlushRecord();
    const bool sameName = nameLeadsTo(held_.get());
    if (!changed_ && sameName) return {};
    if (!problem_.empty()) return jov::Error(problem_ + cannot);
    if (!sameName) return jov::Error(path_ + " was renamed or replaced during the run" + cannot);
    if (seen_.empty()) return jov::Error(path_ + " was emptied during the run" + cannot);
    return {};
}

} // namespace jovpatch
