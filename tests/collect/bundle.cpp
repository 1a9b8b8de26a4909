/*
 * Helpers for the collect tests. CollectRoot builds a fixture with a config.xml and the tools
 * program as jcmd, runs collect, lists bundle entries in run, predicts bundle names from the clock
 * and plants Unix links with /bin/sh. The output and archive readers find the archive path in
 * collect's output, read each zip member through FileReader, and split the process list into JSON
 * objects. startDetached launches helper processes.
 */
#include "bundle.h"

#include "process.h"
#include "text.h"
#include "zip.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace jovtest;

namespace collecttest {

namespace {

// Adapts a Windows file handle to the zip reader. A failed open leaves INVALID_HANDLE_VALUE, so
// callers check ok() before use.
class FileReader : public jov::zip::RandomReader {
public:
    explicit FileReader(const std::string& p)
        : h_(CreateFileW(jov::widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~FileReader() override {
        if (ok()) CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    bool readAt(uint64_t offset, void* buf, size_t n, size_t& got) override {
        // The handle is not opened for overlapped I/O, so this is a blocking read at an explicit
        // offset split into 32-bit halves; offset 0x100000010 gives OffsetHigh 1 and Offset 0x10.
        OVERLAPPED ov{};
        ov.Offset = DWORD(offset);
        ov.OffsetHigh = DWORD(offset >> 32);
        DWORD done = 0;
        // A read past the end counts as success, with got set to the bytes read, possibly 0.
        if (!ReadFile(h_, buf, DWORD(n), &done, &ov) && GetLastError() != ERROR_HANDLE_EOF) return false;
        got = done;
        return true;
    }
    uint64_t size() override {
        LARGE_INTEGER s{};
        // If the call fails, s stays zero and the size reads as 0.
        GetFileSizeEx(h_, &s);
        return uint64_t(s.QuadPart);
    }

private:
    HANDLE h_;
};

// Builds collect's timestamp for now plus offsetSeconds in local time. FILETIME counts 100 ns
// units, so +2 seconds adds 20,000,000.
std::string stampAt(int offsetSeconds) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart += (long long)offsetSeconds * 10000000LL;
    ft = {t.LowPart, t.HighPart};
    FILETIME local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, &st);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u_%02u.%02u.%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return buf;
}

std::string hostName() {
    wchar_t buf[256];
    DWORD n = 256;
    // On success n is the length without the terminator, so the view holds the name only; on
    // failure the name is empty.
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {};
    return jov::narrow(std::wstring_view(buf, n));
}

} // namespace

std::string toolsExe() { return hostPath(JOVTEST_COLLECT_TOOLS_EXE); }

std::string systemFolder() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return jov::narrow(std::wstring_view(buf, n));
}

CollectRoot::CollectRoot(const std::string& name) : FixtureRoot(name) {
    // Each entry and its "</entry>" share one line, as scanBuildEntry needs.
    write("lib\\webapp\\WEB-INF\\config\\config.xml",
          "<config>\n  <entry key=\"build_version\">3.1.0.7</entry>\n  <entry key=\"build_revision\">abc1234</entry>\n"
          "  <entry key=\"build_date\">2024-03-05</entry>\n</config>\n");
    copyFile(toolsExe(), path("lib\\jdk\\bin\\jcmd.exe"));
}

RunResult CollectRoot::collect(const std::vector<std::string>& options, RunOptions opt) const {
    std::vector<std::string> args{"collect"};
    args.insert(args.end(), options.begin(), options.end());
    return jovsvrRun(args, opt);
}

std::vector<std::string> CollectRoot::bundleEntries() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW fd;
    // The pattern matches bundle folders and archives alike; entries come in the file system's
    // order, unsorted.
    HANDLE f = FindFirstFileW(jov::widen(path("run\\jovsvr-collect-*")).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return found;
    do found.push_back(jov::narrow(fd.cFileName));
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return found;
}

std::vector<std::string> CollectRoot::bundleNamesAround(int from, int to) const {
    std::vector<std::string> out;
    const std::string host = hostName();
    // Inclusive range, one name per second: (-2, 40) yields 43 names. stampAt reads the clock on
    // each call.
    for (int s = from; s <= to; ++s) out.push_back("jovsvr-collect-" + host + "-" + stampAt(s));
    return out;
}

void CollectRoot::linkInRun(const std::vector<std::string>& names, const std::string& unixTarget) const {
    // The first two arguments are the link target and the run folder. After shift 2 the loop links
    // each remaining name, and it stops at the first ln that fails. "sh" fills $0.
    const char* script = "t=$1; d=$2; shift 2; for n; do ln -s \"$t\" \"$d/$n\" || exit 1; done";
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh", unixTarget, unixPath(path("run"))};
    argv.insert(argv.end(), names.begin(), names.end());
    ASSERT_EQ(runUnix(argv), 0u);
}

std::string archiveOf(const std::string& out) {
    const std::string tag = "Creating ";
    // The search includes the leading newline, so the line must follow another. For "A\nCreating
    // x.zip...\n", at is 1, start is 11 and the result is "x.zip".
    size_t at = out.find("\n" + tag);
    if (at == std::string::npos) return {};
    size_t start = at + 1 + tag.size();
    size_t end = out.find("...\n", start);
    return end == std::string::npos ? std::string() : out.substr(start, end - start);
}

std::vector<Member> readArchive(const std::string& p) {
    std::vector<Member> members;
    FileReader in(p);
    if (!in.ok()) {
        ADD_FAILURE() << "cannot open " << p;
        return members;
    }
    jov::zip::Archive archive;
    if (auto e = jov::zip::Archive::open(in, archive); !e.ok()) {
        ADD_FAILURE() << p << ": " << e.message;
        return members;
    }
    for (size_t i = 0; i < archive.entryCount(); ++i) {
        const jov::zip::Entry e = archive.entry(i);
        Member m{e.name, e.method, e.dosDate, e.dosTime, {}};
        jov::zip::EntryReader r;
        // A member that cannot be opened is left out of the list. A read error mid-member keeps
        // the content read so far.
        if (auto err = r.open(in, e); !err.ok()) {
            ADD_FAILURE() << e.name << ": " << err.message;
            continue;
        }
        char buf[65536];
        for (;;) {
            size_t got = 0;
            if (auto err = r.read(buf, sizeof buf, got); !err.ok()) {
                ADD_FAILURE() << e.name << ": " << err.message;
                break;
            }
            if (got == 0) break;
            m.content.append(buf, got);
        }
        members.push_back(std::move(m));
    }
    return members;
}

std::vector<std::string> names(const std::vector<Member>& members) {
    std::vector<std::string> n;
    for (const Member& m : members) n.push_back(m.name);
    return n;
}

const Member* find(const std::vector<Member>& members, const std::string& name) {
    for (const Member& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

// Braces inside strings, escaped quotes included, do not count. Only top-level objects are
// returned, and text between them is ignored: {"a":"}"}{"b":{}} gives two objects.
std::vector<std::string> jsonObjects(const std::string& text) {
    std::vector<std::string> objects;
    int depth = 0;
    bool inString = false, escaped = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            if (depth++ == 0) start = i;
        } else if (c == '}' && --depth == 0) {
            objects.push_back(text.substr(start, i + 1 - start));
        }
    }
    return objects;
}

DWORD startDetached(const std::string& exe, const std::string& cmdline, const std::string& cwd) {
    jov::proc::StartInfo si;
    si.program = exe;
    si.cmdLine = cmdline;
    si.cwd = cwd;
    si.flags = DETACHED_PROCESS;
    jov::proc::Child child;
    // On failure the error is reported as a test failure and the id is 0.
    if (jov::Error e = jov::proc::start(si, child)) {
        ADD_FAILURE() << e.message();
        return 0;
    }
    return child.pid;
}

} // namespace collecttest
