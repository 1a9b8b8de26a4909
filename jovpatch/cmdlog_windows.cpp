// Output of the staged controller that went to its command log instead of
// to us. A controller in debug-log mode may write a server command's output
// to <root>\logs\jovsvr-cmd.log (truncating it at every command) and print
// nothing: the result scan would then see nothing and take a refused patch
// for an applied one. A run that rewrote that file hands its content to the
// run's filter, so it is shown, logged and scanned like any other output.
#include "fileio.h"
#include "jovpatch.h"
#include "path.h"
#include "text.h"

#include <windows.h>

namespace jovpatch {

namespace {

CommandLogStamp stampOf(const std::string& path) {
    CommandLogStamp st;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(jov::widen(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD e = GetLastError();
        st.exists = e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;  // there, but not readable now
        return st;
    }
    st.exists = true;
    st.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    st.written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    st.created = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
    return st;
}

} // namespace

std::string commandLogPath() { return jov::path::join({settings().JOV_ROOT_DIR, "logs", "jovsvr-cmd.log"}); }

CommandLog::CommandLog(std::string path) : path_(std::move(path)), before_(stampOf(path_)) {}

jov::Error CommandLog::passNewOutput(jov::Logfilter& filter) const {
    const CommandLogStamp now = stampOf(path_);
    if (!now.exists || now == before_) return {};
    std::string content;
    if (jov::Error e = jov::fs::readFile(path_, content)) return e;
    settings().fmtE.Println("The staged controller wrote the command's output to " + path_ + ":");
    (void)filter.Write(content);
    (void)filter.FlushPending();
    return {};
}

} // namespace jovpatch
