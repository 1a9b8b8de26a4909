#include "process.h"

#include "text.h"

#include <algorithm>

namespace jov::proc {

std::string quoteArg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += ' ';
        line += quoteArg(argv[i]);
    }
    return line;
}

Error Pipe::create(Pipe& out, DWORD size) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, size)) return Error::lastError("CreatePipe", "");
    out.read.reset(r);
    out.write.reset(w);
    return {};
}

Error Pipe::createOverlapped(Pipe& out) {
    static LONG counter = 0;
    const std::wstring name = L"\\\\.\\pipe\\jov-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&counter)) + L"-" + std::to_wstring(GetTickCount64());
    out.read.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
    if (!out.read) return Error::lastError("CreateNamedPipe", "");
    out.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.write) return Error::lastError("open pipe", "");
    return {};
}

UniqueHandle openNul(bool forWrite) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", forWrite ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &sa, OPEN_EXISTING, 0, nullptr));
}

namespace {

// Makes the listed handles inheritable for the duration of a start and
// restores them after; the handle list still limits what the child gets to
// exactly these handles.
class InheritScope {
public:
    explicit InheritScope(const std::vector<HANDLE>& handles) {
        for (HANDLE h : handles) {
            DWORD flags = 0;
            if (!GetHandleInformation(h, &flags) || (flags & HANDLE_FLAG_INHERIT)) continue;
            if (SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) changed_.push_back(h);
        }
    }
    ~InheritScope() {
        for (HANDLE h : changed_) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    InheritScope(const InheritScope&) = delete;
    InheritScope& operator=(const InheritScope&) = delete;

private:
    std::vector<HANDLE> changed_;
};

} // namespace

Error start(const StartInfo& si, Child& out) {
    std::wstring cmd = widen(si.cmdLine ? *si.cmdLine : commandLine(si.args));
    std::wstring prog = widen(si.program);
    std::wstring cwd = si.cwd ? widen(*si.cwd) : std::wstring();

    std::vector<HANDLE> list;
    for (HANDLE h : {si.stdIn, si.stdOut, si.stdErr})
        if (h && h != INVALID_HANDLE_VALUE && std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);

    STARTUPINFOEXW sx{};
    sx.StartupInfo.cb = sizeof sx;
    if (si.showHidden) {
        sx.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        sx.StartupInfo.wShowWindow = SW_HIDE;
    }
    std::vector<char> attrBuf;
    LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
    bool inherit = !list.empty();
    if (inherit) {
        sx.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        sx.StartupInfo.hStdInput = si.stdIn;
        sx.StartupInfo.hStdOutput = si.stdOut;
        sx.StartupInfo.hStdError = si.stdErr;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attrBuf.resize(size);
        attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
        if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
            return Error::lastError("InitializeProcThreadAttributeList", "");
        if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                       list.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DWORD e = GetLastError();
            DeleteProcThreadAttributeList(attrs);
            return Error::fromWin32("UpdateProcThreadAttribute", "", e);
        }
        sx.lpAttributeList = attrs;
    }

    InheritScope inheritable(list);

    DWORD flags = si.flags | CREATE_UNICODE_ENVIRONMENT | (inherit ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(prog.c_str(), cmd.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags,
                             si.environment ? const_cast<wchar_t*>(si.environment->c_str()) : nullptr,
                             si.cwd ? cwd.c_str() : nullptr, &sx.StartupInfo, &pi);
    DWORD err = GetLastError();
    if (attrs) DeleteProcThreadAttributeList(attrs);
    if (!ok) return Error::fromWin32("exec:", "\"" + si.program + "\"", err);
    out.process.reset(pi.hProcess);
    out.thread.reset(pi.hThread);
    out.pid = pi.dwProcessId;
    return {};
}

Error startInJob(const StartInfo& si, Child& out, UniqueHandle& job) {
    UniqueHandle j(CreateJobObjectW(nullptr, nullptr));
    if (!j) return Error::lastError("CreateJobObject", "");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(j.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return Error::lastError("SetInformationJobObject", "");
    // Suspended until it is in the job, so that nothing it starts is outside.
    StartInfo suspended = si;
    suspended.flags = (si.flags | CREATE_SUSPENDED) & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    Child c;
    if (Error e = start(suspended, c)) return e;
    if (!AssignProcessToJobObject(j.get(), c.process.get())) {
        Error e = Error::lastError("AssignProcessToJobObject", "\"" + si.program + "\"");
        TerminateProcess(c.process.get(), 1);
        WaitForSingleObject(c.process.get(), 5000);
        return e;
    }
    if (ResumeThread(c.thread.get()) == static_cast<DWORD>(-1)) {
        Error e = Error::lastError("ResumeThread", "\"" + si.program + "\"");
        TerminateJobObject(j.get(), 1);
        return e;
    }
    out = std::move(c);
    job = std::move(j);
    return {};
}

Error wait(const Child& c, DWORD& exitCode, DWORD timeoutMs) {
    DWORD r = WaitForSingleObject(c.process.get(), timeoutMs);
    if (r == WAIT_TIMEOUT) return Error("wait: timed out", WAIT_TIMEOUT);
    if (r != WAIT_OBJECT_0) return Error::lastError("wait", "");
    if (!GetExitCodeProcess(c.process.get(), &exitCode)) return Error::lastError("GetExitCodeProcess", "");
    return {};
}

Error runCaptured(StartInfo si, std::string& output, DWORD& exitCode) {
    Pipe pipe;
    if (Error e = Pipe::create(pipe)) return e;
    UniqueHandle nul = openNul(false);
    si.stdIn = nul.get();
    si.stdOut = pipe.write.get();
    si.stdErr = pipe.write.get();
    Child child;
    Error e = start(si, child);
    pipe.write.reset();  // our copy of the child's end: the read ends when the child's does
    if (e) return e;
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(pipe.read.get(), buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
    return wait(child, exitCode);
}

} // namespace jov::proc
