#include "servers.h"

#include "text.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>

namespace jovtest {

namespace {

using jov::narrow;
using jov::widen;

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

} // namespace

bool Record::has(const std::string& arg) const {
    for (const auto& a : args)
        if (a == arg) return true;
    return false;
}

// Matches name plus '=' against each entry's first name.size() + 1 characters, ignoring case, and
// returns the rest of the first match: JOV_ROOT_DIR finds jov_root_dir=C:/x and gives C:/x, but
// does not match JOV_ROOT_DIRX=1.
std::string Record::envValue(const std::string& name) const {
    for (const auto& e : env)
        if (lower(e.substr(0, name.size() + 1)) == lower(name) + "=") return e.substr(name.size() + 1);
    return {};
}

bool lastRecord(const FixtureRoot& fx, const std::string& name, Record& out) {
    // An empty text returns false with out untouched; otherwise out is reset first, so no field of
    // an earlier record carries over.
    const std::string text = fx.read("lib\\jdk\\bin\\last-" + name + ".txt");
    if (text.empty()) return false;
    out = Record{};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.rfind("pid=", 0) == 0) out.pid = std::stoul(line.substr(4));
        else if (line.rfind("cwd=", 0) == 0) out.cwd = line.substr(4);
        else if (line.rfind("arg=", 0) == 0) out.args.push_back(line.substr(4));
        else if (line.rfind("env=", 0) == 0) out.env.push_back(line.substr(4));
        else if (line.rfind("hexarg=", 0) == 0) {
            std::string arg;
            // Two hex digits per byte from offset 7: hexarg=410A gives A and a line feed, and an
            // odd last digit is dropped by the i + 1 test.
            for (size_t i = 7; i + 1 < line.size(); i += 2) arg += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            out.exactArgs.push_back(arg);
        }
    }
    return true;
}

// Counts up from word-1.txt until the first missing number, so files 1, 2 and 4 give 2.
int recordCount(const FixtureRoot& fx, const std::string& word) {
    int n = 0;
    while (fx.exists("lib\\jdk\\bin\\records\\" + word + "-" + std::to_string(n + 1) + ".txt")) ++n;
    return n;
}

void writeScript(const FixtureRoot& fx, const std::string& ini) { fx.write("lib\\jdk\\bin\\standin.ini", ini); }

// The server gets only two variables, the root with forward slashes and SystemRoot, inherits no
// handles and runs in the run folder; both handles are closed at once, so callers know it only by
// its id.
DWORD startServerDirectly(const FixtureRoot& fx, const std::string& exe) {
    const std::string program = fx.path(exe);
    std::string root = fx.root();
    for (char& c : root)
        if (c == '\\') c = '/';
    std::wstring env;
    for (const std::wstring& v : {L"JOV_ROOT_DIR=" + widen(root), std::wstring(L"SystemRoot=C:\\windows")}) env += v + L'\0';
    env += L'\0';
    std::wstring cmd = L"\"" + widen(program) + L"\" -cp x com.norvella.tessaline.jov.server.ServerMain start";
    std::wstring cwd = widen(fx.path("run"));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(widen(program).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), cwd.c_str(), &si, &pi)) {
        ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Generous: a loaded machine can take seconds to start a Wine process.
    EXPECT_TRUE(waitForPidFile(fx, pi.dwProcessId)) << "the server wrote no PID file";
    return pi.dwProcessId;
}

DWORD runInJob(const FixtureRoot& fx, const std::vector<std::string>& args, bool breakawayOk, HANDLE& job,
               std::string* output) {
    // The process is created suspended and resumed only once it is in the job, so everything it
    // starts lands in the job too; without breakawayOk no limit flag is set and no child may
    // leave.
    job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (breakawayOk) limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring cmd = L"\"" + widen(fx.jovsvr()) + L"\"";
    for (const auto& a : args) cmd += L" " + widen(a);
    // The test's own environment without what the controller reads.
    std::wstring env;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::string e = lower(narrow(p));
        // rfind(prefix, 0) is 0 only on a match, so an entry stays when none of the three prefixes
        // starts its lower-cased text: JAVA_HOME=x goes, PATH=x stays.
        if (e.rfind("jov_", 0) && e.rfind("java_", 0) && e.rfind("jpda_", 0)) env += std::wstring(p) + L'\0';
    }
    FreeEnvironmentStringsW(block);
    env += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = widen(fx.root());
    // Standard output and error into a file of the root, when asked for.
    const std::string outFile = fx.path("job-output.txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = output ? CreateFileW(widen(outFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      CREATE_ALWAYS, 0, nullptr)
                        : INVALID_HANDLE_VALUE;
    if (out != INVALID_HANDLE_VALUE) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = out;
    }
    const BOOL created = CreateProcessW(widen(fx.jovsvr()).c_str(), cmd.data(), nullptr, nullptr,
                                        out != INVALID_HANDLE_VALUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(),
                                        cwd.c_str(), &si, &pi);
    // The child holds its own inherited copy, so closing the parent's here leaves the file open
    // only through the child.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!created) {
        ADD_FAILURE() << "cannot start jovsvr: " << GetLastError();
        return 0xFFFFFFFF;
    }
    EXPECT_TRUE(AssignProcessToJobObject(job, pi.hProcess)) << GetLastError();
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "jovsvr did not end in time";
        TerminateProcess(pi.hProcess, 1);
    }
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (output) *output = readFile(outFile);
    return code;
}

ServerGuard::~ServerGuard() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        const std::string image = lower(processImage(pe.th32ProcessID));
        for (const auto& [spelling, fx] : roots_) {
            // The root plus a backslash must start the lower-cased image path: root C:\a matches
            // C:\a\bin\x.exe but not C:\ab\x.exe.
            if (image.rfind(lower(spelling) + "\\", 0) != 0) continue;
            HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
            if (!h) continue;
            // A stand-in server ends by itself when told; anything else is terminated.
            fx->write("run\\standin-stop-" + std::to_string(pe.th32ProcessID), "");
            // Three seconds to end on its own after the stop file is written, then termination and
            // up to five seconds more.
            if (WaitForSingleObject(h, 3000) != WAIT_OBJECT_0) {
                TerminateProcess(h, 1);
                WaitForSingleObject(h, 5000);
            }
            CloseHandle(h);
            fx->remove("run\\standin-stop-" + std::to_string(pe.th32ProcessID));
        }
    }
    CloseHandle(snap);
    // An ended process lets go of its working folder (the run folder) a
    // moment later; wait for that, so that the root can be removed.
    for (const auto& [spelling, fx] : roots_) {
        const std::wstring run = widen(fx->path("run"));
        // Up to 200 tries 25 ms apart, about five seconds: an unshared open fails with
        // ERROR_SHARING_VIOLATION while a handle on the folder remains, and success or any other
        // error ends the wait.
        for (int i = 0; i < 200; ++i) {
            HANDLE d = CreateFileW(run.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (d != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
                if (d != INVALID_HANDLE_VALUE) CloseHandle(d);
                break;
            }
            Sleep(25);
        }
    }
}

DriveLink::DriveLink(const FixtureRoot& fx) {
    const std::string target = unixPath(fx.root());
    std::string drives = unixPath("C:\\");  // <prefix>/dosdevices/c:/ (or <prefix>/drive_c/)
    while (!drives.empty() && drives.back() == '/') drives.pop_back();
    // From .../dosdevices/c:/ the trailing slash goes, and the cut after the last slash leaves
    // .../dosdevices/, the folder holding the drive letter links.
    drives = drives.substr(0, drives.find_last_of('/') + 1);
    if (!drives.ends_with("/dosdevices/")) drives += "../dosdevices/";
    if (target.empty() || drives.size() < 12) return;
    const DWORD used = GetLogicalDrives();
    // Tries P to Y in order, skipping letters whose bit (15 for P) is set in GetLogicalDrives; the
    // link is named by the lower-case letter and a colon, such as p:.
    for (char letter = 'P'; letter <= 'Y'; ++letter) {
        if (used & (1u << (letter - 'A'))) continue;
        const std::string link = drives + static_cast<char>(letter - 'A' + 'a') + ":";
        // ln refuses a link that exists, so two tests never share a letter
        // ("-n": without it, ln puts the new link inside the folder that an
        // existing letter's link names, and succeeds).
        if (runUnix({"/bin/ln", "-s", "-n", target, link}) != 0) continue;
        link_ = link;
        root_ = std::string(1, letter) + ":";
        return;
    }
}

DriveLink::~DriveLink() {
    if (!link_.empty()) runUnix({"/bin/rm", "-f", link_});
}

// The SIDs (as texts) that an entry's list grants any access to, as the
// system reads the list back.
std::vector<std::string> grantedTo(const std::string& file) {
    std::vector<std::string> sids;
    // READ_CONTROL is enough to read the list, and FILE_FLAG_BACKUP_SEMANTICS lets folders be
    // opened too; on failure an empty list is returned.
    HANDLE h = CreateFileA(file.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << file;
        return sids;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd), 0u);
    CloseHandle(h);
    // No list at all grants everyone access; it is reported as a text that no SID equals, so
    // letsOnlyIn fails on it.
    if (!dacl) {
        sids.push_back("(no list: everyone)");
        LocalFree(sd);
        return sids;
    }
    // Entry by entry (Wine has no GetExplicitEntriesFromAcl: it answers 120).
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            sids.push_back("(unreadable entry)");
            continue;
        }
        const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
        // Denying entries grant nothing and are skipped; allowing entries of other kinds show up
        // by their type number.
        if (type == ACCESS_DENIED_ACE_TYPE) continue;
        if (type != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back("(an allowing entry of kind " + std::to_string(type) + ")");
            continue;
        }
        char* text = nullptr;
        ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text);
        sids.push_back(text ? text : "?");
        LocalFree(text);
    }
    LocalFree(sd);
    return sids;
}

testing::AssertionResult letsOnlyIn(const std::string& entry, const std::vector<std::string>& own) {
    const std::vector<std::string> granted = grantedTo(entry);
    // Each granted SID must be in own; the placeholder texts from grantedTo never equal a SID, so
    // they fail here too.
    if (granted.empty()) return testing::AssertionFailure() << "the list of " << entry << " lets no one in";
    for (const std::string& sid : granted)
        if (std::find(own.begin(), own.end(), sid) == own.end())
            return testing::AssertionFailure() << "the list of " << entry << " lets " << sid << " in";
    return testing::AssertionSuccess();
}

std::string selfSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buf[256];
    DWORD n = 0;
    GetTokenInformation(token, TokenUser, buf, sizeof buf, &n);
    CloseHandle(token);
    char* text = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text);
    std::string s = text ? text : "";
    LocalFree(text);
    return s;
}

LiveRun::LiveRun(const FixtureRoot& fx, const std::string& args, bool suspended) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE w = nullptr;
    // Only the child holds the pipe's write end: the read end is made non-inheritable and the
    // parent closes its write copy after creation, so ReadFile sees the pipe's end once the
    // child's copies close.
    CreatePipe(&read_, &w, &sa, 0);
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = nul;
    si.hStdError = w;
    const std::string exe = fx.jovsvr(), root = fx.root();
    std::wstring cmd = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" " + std::wstring(args.begin(), args.end());
    std::wstring cwd(root.begin(), root.end());
    PROCESS_INFORMATION pi{};
    // A null environment passes the test's own on to the child; on failure process_ stays null and
    // started() is false.
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                       cwd.c_str(), &si, &pi)) {
        thread_ = pi.hThread;
        process_ = pi.hProcess;
    }
    CloseHandle(w);
    CloseHandle(nul);
}

LiveRun::~LiveRun() {
    if (thread_) CloseHandle(thread_);
    if (process_) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    CloseHandle(read_);
}

bool LiveRun::readUntil(const std::string& text) {
    char buf[512];
    DWORD n = 0;
    // err_ keeps everything read so far, so a text found by an earlier call returns at once; a
    // failed or empty read, at the pipe's end, returns false.
    while (err_.find(text) == std::string::npos) {
        if (!ReadFile(read_, buf, sizeof buf, &n, nullptr) || n == 0) return false;
        err_.append(buf, n);
    }
    return true;
}

DWORD LiveRun::finish(DWORD timeoutMs) {
    // Waits for a byte not expected in the output, so reading runs to the pipe's end and err_ then
    // holds all of standard error.
    readUntil("\x01");  // to the end of the output
    DWORD code = 0;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code))
        return 0xFFFFFFFF;
    return code;
}

} // namespace jovtest
