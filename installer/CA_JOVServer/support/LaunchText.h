// The text rules of the process launcher, apart from its Win32 calls: the
// command line it builds, the text it appends to an output pane and its
// time limit counted in wait ticks.
#pragma once
#include <string>

// The application, in double quotes when it holds a blank anywhere, then
// one blank and the arguments (the blank stands also before empty ones).
std::string BuildLaunchCommandLine(const std::string& application, const std::string& arguments);

// A chunk of child output as an edit control shows it: every carriage
// return dropped, then every line feed written as carriage return and line
// feed.
std::string ToPaneText(const std::string& chunk);

// One wait tick lasts this long; a second is 20 ticks.
constexpr unsigned kLaunchTickMs = 50;

// The number of ticks a wait may take before it ends with the time-out
// (more than this many ticks): seconds x 20; -1 (no limit) for any
// negative number of seconds.
long long LaunchTickLimit(int seconds);
