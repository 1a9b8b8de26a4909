// The console log filter: a writer that a child's output is copied into. It
// cuts the output into lines, lets an output step decide what each line
// becomes, and writes the result to the console (or only to a logger).
//
// The Java server logs in two layouts; matchLogLine recognises both. The
// controller's output step (filterText with the filter words of its debug
// level) lives here too; the patch applier brings its own step.
#pragma once
#include "error.h"
#include "process.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace jov {

// The groups of a recognised log line that the filters use.
struct LogLine {
    std::string_view type;  // layout 1: one character; layout 2: a word (possibly empty)
    std::string_view text;  // the message, never the line's own line end
};

// Searches the line with layout 1 (time of day), then layout 2 (date, time
// and zone). False when neither matches. In both "." is any character but a
// line feed. A line (no line feed before its last character, as every piece
// of the filters) is read directly, in time linear in its length; a text of
// several lines goes to the expressions.
bool matchLogLine(std::string_view line, LogLine& out);

namespace detail {
// The same search by the two expressions alone (the tests compare both).
bool matchLogLineByExpression(std::string_view line, LogLine& out);
} // namespace detail

// The level of a log line's type, by its first character: I 5, W 3, E 1,
// D 10, anything else (or nothing) 0.
int logLevel(std::string_view type);

// The words a filter text holds; a word counts wherever it occurs in it.
struct FilterWords {
    bool info, warning, error, debug;
    explicit FilterWords(std::string_view filter);
};

// Receives each piece of output as one logged line.
using LineLogger = std::function<void(std::string_view)>;
// What one piece of output becomes (a line with its line feed, or a last
// piece without one); an empty result passes nothing on. Returns the piece
// itself, a part of it, or a text it made in `scratch` (kept from piece to
// piece, so its storage is reused).
using PieceStep = std::function<std::string_view(std::string_view piece, std::string& scratch)>;

class Logfilter {
public:
    // Longest partial line held back while its end is awaited.
    static constexpr size_t kMaxPending = 64 * 1024;

    // prefix "stdout" or "stderr" writes to that console stream; any other
    // prefix writes nothing to the console and logs prefix + text. With
    // `record` set every piece passed on is also kept (FlushRecord).
    Logfilter(LineLogger logger, std::string prefix, bool record, PieceStep step);
    // Changes the longest partial line held back (kMaxPending by default).
    void setMaxPending(size_t n) { maxPending_ = n; }
    // Whole lines that do not hold `mark` are ones the step passes as they
    // are: without a logger, runs of them skip the step and pass as one piece.
    void passLinesWithout(char mark) { passMark_ = mark; }

    // Takes the bytes; every complete line goes through the output step at
    // once, and the console text of one call is written in one piece. A
    // partial line is held until its line feed arrives, until it grows past
    // kMaxPending, or until Flush (pump() flushes when the pipe falls idle,
    // so a prompt without a line end is still shown).
    Error Write(std::string_view bytes);
    // True while a partial line is held back.
    bool pending() const;
    // Passes on a held partial line as it stands.
    Error FlushPending();
    // FlushPending, then an empty piece (out of an empty text).
    Error Flush();
    // Flush, then starts over with an empty buffer.
    Error Close();
    // The text recorded so far; the record starts over.
    std::string FlushRecord();
    // Emits one piece of text (record, console, logger). Never fails.
    Error out(std::string_view text);

private:
    friend Error pump(proc::PipeSource& from, Logfilter& to);
    void emit(std::string_view text);
    void lines(std::string_view wholeLines);
    void writeConsole();

    LineLogger logger_;
    std::string buf_;
    std::string prefix_;
    bool record_;
    std::string persist_;
    PieceStep step_;
    bool toConsole_;
    std::string scratch_;  // the step's own text
    std::string logged_;   // prefix and text for the logger
    std::string console_;  // console text of the current call
    size_t maxPending_ = kMaxPending;
    std::optional<char> passMark_;
    // While pump() runs, console text goes to its writer thread (in order).
    std::function<void(std::string&)> consoleSink_;
};

// Copies everything readable from `from` (a pipe) into the filter. When a
// read leaves a partial line and nothing more arrives for a short while, that
// line is passed on as it stands; so is a last line without a line end.
// Returns the read error that ended the copy, unless it was the pipe's end.
Error pump(HANDLE from, Logfilter& to);
Error pump(proc::PipeSource& from, Logfilter& to);

// A filtered run: the child's standard output goes through `out` and its
// standard error through `err`, or through `out` too on the same pipe when
// `err` is null. `idleFlush`: each stream is copied by pump (a partial line
// is shown once the pipe falls idle); otherwise the output is read whole
// until it ends and a last line without its line end is passed on then.
// A child that cannot be started gives -1 and "cmd.Start() error: <text>"
// (`started` false); a non-zero exit its code and "exit status <code>"; a
// failed wait -1 and its error.
struct FilteredResult {
    int code = 0;
    Error err;
    bool started = false;
};
FilteredResult runFiltered(proc::StartInfo si, proc::PipedRun how, Logfilter& out, Logfilter* err, bool idleFlush);

} // namespace jov

namespace jovsvr {

// The filter words for a debug level: "" at 0, "error" at 1, then
// ", warning" from 2, ", info" from 4 and ", debug" from 6.
std::string getDefaultFilterString(int debugLevel);

// A log line yields its Text when the filter words admit its level ("info"
// levels below 6, "warning" below 4, "error" below 2, "debug" up to 100),
// else an empty text; any other line is returned unchanged with level 0.
std::pair<std::string, int> filterText(std::string_view line, std::string_view filter);

// The controller's output step: an admitted log line becomes its Text and
// a line end, a refused one nothing, any other piece passes unchanged.
std::string controllerOutputStep(std::string_view piece, std::string_view filter);

// A filter with the controller's output step for the filter words.
jov::Logfilter NewLogfilter(jov::LineLogger logger, std::string prefix, bool record, std::string filter);

} // namespace jovsvr
