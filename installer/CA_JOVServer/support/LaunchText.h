// The text rules of the process launcher, apart from its Win32 calls: the
// command line it builds, the text it appends to an output pane and its
// time limit counted in wait ticks.
#pragma once
#include <cstddef>
#include <string>
#include <utility>

#include "OutputForm.h"

// The application, in double quotes when it holds a blank anywhere, then
// one blank and the arguments (the blank stands also before empty ones).
std::string BuildLaunchCommandLine(const std::string& application, const std::string& arguments);

// A chunk of child output as an edit control shows it: every carriage
// return dropped, then every line feed written as carriage return and line
// feed.
std::string ToPaneText(const std::string& chunk);

// A child's output as the installer log and the output pane show it, whole
// and told apart from the installer's own lines: every line begins with the
// mark (such as "jovpatch> ") and ends with carriage return and line feed;
// every control character but the line ends (line feed, carriage return and
// line feed) is written as \xHH by the rule of the log's values
// (AppendLogValueChar), NUL included. The output is read as written
// (TellOutputForm, TellEightBitForm): UTF-16 by its byte-order mark or the
// zero bytes of its first characters, UTF-8 when it is valid UTF-8, else
// the ANSI code page. UTF-16 and UTF-8 text is converted to the ANSI code
// page of the log without look-alikes: a character that the code page
// lacks is written as \u{XXXX} (its code point), a byte that is no UTF-8
// as \xHH. Fed in pieces as the output is read, each call gives the text
// complete so far, so the pane and the log show the same text, however the
// pieces were cut.
class MarkedOutput {
public:
    explicit MarkedOutput(std::string mark) : mark_(std::move(mark)) {}
    std::string Append(const char* bytes, size_t size);
    // The rest, a last line without its line end ended.
    std::string Finish();

private:
    std::string Take(bool final);
    // 8-bit text from the front of pending_: while the form is not told
    // yet, its ASCII characters only. The number of bytes taken.
    size_t TakeEightBit(std::string& out, bool final);
    size_t TakeUtf16(std::string& out, bool final);
    void BeginLine(std::string& out);
    void EndLine(std::string& out);

    std::string mark_;
    OutputForm form_ = OutputForm::Undecided;
    std::string pending_;  // bytes not yet converted
    bool lineOpen_ = false;
};
// The whole of an output at once, as MarkedOutput gives it.
std::string MarkOutput(const std::string& mark, const std::string& output);
// TrimToTail for marked text: the kept text then begins at a line's start
// (the partial line before it is left out too, and counted).
void TrimToLineTail(std::string& output, unsigned long long& leftOut);

// Child output as the installer log takes it: a line feed that no carriage
// return precedes gets one; everything else stays. One pass over the text.
std::string ToLogText(const std::string& output);
// The launcher keeps this much of a child's output, the last bytes written:
// a chatty child cannot make the log or the output pane grow without end.
constexpr size_t kLaunchOutputTail = 1024 * 1024;
// The kept tail of `output` once `chunk` is appended: past twice the tail,
// the front is cut back to the tail and its length added to `leftOut`
// (amortised: each byte is moved at most once more).
void AppendKeepingTail(std::string& output, const char* chunk, size_t size, unsigned long long& leftOut);
// The same, cut to the tail exactly (at the end of a run).
void TrimToTail(std::string& output, unsigned long long& leftOut);

// One wait tick lasts this long; a second is 20 ticks.
constexpr unsigned kLaunchTickMs = 50;

// The number of ticks a wait may take before it ends with the time-out
// (more than this many ticks): seconds x 20; -1 (no limit) for any
// negative number of seconds.
long long LaunchTickLimit(int seconds);
