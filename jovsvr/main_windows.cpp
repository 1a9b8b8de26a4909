// The controller's Windows work: platform queries of start-up and the
// server process commands (start, stop, status and blocking commands).
#include "jovsvr.h"
#include "handle.h"
#include "text.h"

#include <windows.h>

namespace jovsvr {

jov::Error fullyQualifiedHostName(std::string& name) {
    DWORD n = 0;
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &n);
    std::wstring buf(n + 1, L'\0');
    if (n == 0 || !GetComputerNameExW(ComputerNameDnsFullyQualified, buf.data(), &n))
        return jov::Error::lastError("GetComputerNameEx", "");
    buf.resize(n);
    name = jov::narrow(buf);
    if (name.empty()) return jov::Error("no host name");
    return {};
}

jov::Error currentUserName(std::string& name) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return jov::Error::lastError("OpenProcessToken", "");
    jov::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
        return jov::Error::lastError("GetTokenInformation", "");
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    wchar_t user[256], domain[256];
    DWORD un = 256, dn = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, user, &un, domain, &dn, &use))
        return jov::Error::lastError("LookupAccountSid", "");
    name = jov::narrow(domain) + "\\" + jov::narrow(user);
    return {};
}

// The server process commands come with the start, stop and status work.
static Outcome notYet(const char* what) {
    return failErr(1, std::string("ERROR: ") + what + " is not available in this build\n");
}
Outcome startCommand() { return notYet("start"); }
Outcome statusCommand() { return notYet("status"); }
Outcome stopCommand() { return notYet("stop"); }
Outcome blockingServerCommand() { return notYet(settings().word.c_str()); }

void setCollectFailed() { settings().collectFAILED = true; }
void JcmdRun(const std::string&, const std::vector<std::string>&) { setCollectFailed(); }
int JavaRun(const std::string&, const std::vector<std::string>&, jov::Error& err) {
    setCollectFailed();
    err = jov::Error("not available in this build");
    return -1;
}
jov::Error getMatchingNames(const std::string&, const std::string&, bool, std::vector<std::string>&) {
    return jov::Error("not available in this build");
}
jov::Error CompletelyDeleteFolder(const std::string&) { return jov::Error("not available in this build"); }
void collectCleanup() {}

} // namespace jovsvr
