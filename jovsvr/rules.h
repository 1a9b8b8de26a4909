// Text rules of the server commands, apart from any Win32 call: the PID
// file's id, the JVM option decisions and the splitting of the start
// command text.
#pragma once
#include "fileversion.h"
#include "serverpid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jovsvr {

// The server's identity rule is shared with the service wrapper.
using jov::server::isServerImage;
using jov::server::javaFolder;
using jov::server::runtimeImage;
using jov::server::judgePid;
using jov::server::kPidTimeSlack;
using jov::server::PidFacts;
using jov::server::PidVerdict;

// The heap share that "util xmx" answered: the text before the first "%"
// must be a signed decimal integer and nothing else. False when it is not,
// or when the output holds no "%".
bool parseHeapPercent(std::string_view output, long long& percent);
// The share used: a number from 0 to 100 as it came (0 gives no heap
// option), anything else 50.
long long usableHeapPercent(bool parsed, long long percent);
// total × percent / 100, truncated.
uint64_t heapMegabytes(uint64_t totalMiB, long long percent);

// The Java version in "java -version" output: the first white-space field
// holding a ".", one leading and one trailing double quote removed, parsed
// as far as it goes (1.8.0_292 gives Major 1). No such field: 17.
jov::FileVersion javaVersionFromOutput(std::string_view output);
// From Windows 10 build 17134 (version 1803) on.
bool windowsRunsZgc(const jov::FileVersion& windows);
// The ZGC options for the logs folder, blanks as "%20" and the log path's
// double quotes as "%22", with a blank on each side.
std::string zgcOptions(const std::string& logDir);
// The four warning lines shown when Windows is too old for ZGC.
std::string zgcWarning();

// Paths inside the controller's one-text option strings: every character
// that the splitting below or the decoding treats specially is written as
// "%" and two hex digits: "%" as %25, a blank as %20, a double quote as
// %22, a single quote as %27, and tab, line feed, vertical tab, form feed
// and carriage return as %09, %0A, %0B, %0C, %0D.
std::string SafeSpace(std::string_view s);
// One of the administrator's arguments inside the start command text:
// coded whole (its own "%" first), so that the split and the decoding give
// it back byte for byte; an empty one as an empty quoted run.
std::string SafeArgument(std::string_view s);
// The inverse, applied to every Java argument just before a Java process
// starts: each of those codes (hex digits in either case) becomes its
// character again, in one pass; every other "%" stays as it is.
std::string UnsafeSpace(std::string_view s);

// Cuts the start command text into arguments: runs without white space and
// quotes, double-quoted runs (quotes removed) and single-quoted starts
// (the quote kept). The "%" codes stay as they are (see UnsafeSpace).
std::vector<std::string> splitCommandText(std::string_view text);
// The arguments of the start command text as the debug lines show them:
// split and decoded as for the launch, each secret of the text as written
// (jov::secretSpans) masked in every argument that it reaches.
std::vector<std::string> shownCommandArguments(std::string_view text);

// --- the start lock's own access list ---

inline constexpr const char* kSystemSid = "S-1-5-18";
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
// A SID in the text form the system writes: "S-1-", then decimal numbers
// joined by "-" (nothing else, so that it can stand in a descriptor text).
bool isSidText(std::string_view sid);
// The lock's security descriptor: a protected list of its own (nothing
// inherited from the run folder, whose list lets every user read) giving
// full access to the system, the administrators and each of `accounts`
// that is a SID text; anything else in `accounts` is left out.
// What the list is given to: a file, whose entries are its own alone, or a
// folder whose entries every file and folder made in it inherits (so that
// what others write into it, such as the JVM's heap dump, gets them too).
enum class ListFor { Entry, FolderAndContents };
std::string startLockSddl(const std::vector<std::string>& accounts, ListFor use = ListFor::Entry);
// One entry of an access list: whether it allows, the SID it names ("" for
// an entry whose kind names no plain SID) and the access it gives.
struct AceFacts {
    bool allows = false;
    std::string sid;
    uint32_t mask = 0;
};
// Whether the list lets in anyone but `own` (SID texts, letter case
// aside): an entry that allows any access to another SID, or of a kind that
// names none. No list at all lets everyone in; denying entries let no one in.
// With `oneMoreAccount` (the administrative account could not be read, so
// the list is not judged by it) one account beside `own` is let pass: a
// SID of an account of a computer or domain (S-1-5-21-...), never a group
// such as Everyone or Users; `usedIt` then tells whether the list named one.
bool listLetsOthersIn(bool hasList, const std::vector<AceFacts>& entries, const std::vector<std::string>& own,
                      bool oneMoreAccount = false, bool* usedIt = nullptr);

// The exit code of jovsvr bootstart for the exit code of the jovservice
// run: 0 and 5 (no password) mean the same to both and stay; every other
// code becomes the controller's own code of the same meaning, so that no
// code of that command line has two meanings (jovservice's 1 or 40 are
// something else than jovsvr's).
int bootstartExitCode(long long jovserviceCode);

// The admin-user file: the account name on its first line, its SID on the
// second; a carriage return before a line feed is dropped and white space
// around each is trimmed. Missing lines give empty texts.
struct AdminUser {
    std::string account, sid;
};
AdminUser adminUserFromText(std::string_view text);

} // namespace jovsvr
