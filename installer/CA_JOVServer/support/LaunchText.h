// The text rules of the process launcher, apart from its Win32 calls: the
// command line it builds, the text it appends to an output pane and its
// time limit counted in wait ticks.
#pragma once
#include <cstddef>
#include <string>

// The application, in double quotes when it holds a blank anywhere, then
// one blank and the arguments (the blank stands also before empty ones).
std::string BuildLaunchCommandLine(const std::string& application, const std::string& arguments);

// A chunk of child output as an edit control shows it: every carriage
// return dropped, then every line feed written as carriage return and line
// feed.
std::string ToPaneText(const std::string& chunk);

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
