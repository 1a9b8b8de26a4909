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

} // namespace

CommandLog::CommandLog() {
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
    before_ = stampOf(held_.get());
}

jov::Error CommandLog::passNewOutput(jov::Logfilter& filter) const {
    const std::string cannot = "; what the run wrote there cannot be read whole";
    if (heldErr_) return jov::Error(heldErr_.message() + cannot);
    const CommandLogStamp now = stampOf(held_.get());
    const bool sameName = nameLeadsTo(held_.get());
    if (now == before_ && sameName) return {};
    if (!sameName) return jov::Error(path_ + " was renamed or replaced during the run" + cannot);
    if (now.size == 0) return jov::Error(path_ + " was emptied during the run" + cannot);
    std::string content;
    bool whole = true;
    if (jov::Error e = jov::own::readAll(held_.get(), path_, kCommandLogLimit, content, whole)) return e;
    if (!whole) return jov::Error(path_ + " is larger than " + std::to_string(kCommandLogLimit) + " bytes" + cannot);
    settings().fmtE.Println("The staged controller wrote the command's output to " + path_ + ":");
    (void)filter.Write(content);
    (void)filter.FlushPending();
    return {};
}

} // namespace jovpatch
