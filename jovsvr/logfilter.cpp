#include "logfilter.h"

#include "bytescan.h"
#include "console.h"
#include "sync.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace jov {

namespace {

constexpr size_t npos = std::string_view::npos;

// The server's two log layouts, exactly as the server writes them (Boost
// names groups "(?<name>...)"; "." excludes only a line feed, so it is
// written "[^\n]": Boost's own "." would refuse carriage returns too).
const boost::regex& layout1() {
    static const boost::regex re(
        R"((?<name>[0-9]*\:[0-9]*\:[0-9]*\.[0-9]*)\s*(?<Type>[^\n])\s*(?<class>[^\n]*)\s\-\s(?<Text>[^\n]*)\[(?<func>[^\n]*)\])",
        boost::regex::perl);
    return re;
}
const boost::regex& layout2() {
    static const boost::regex re(
        R"((?<name>[0-9]*-[0-9]*-[0-9]*\s*[0-9]*\:[0-9]*\:[0-9]*\.[0-9]*\-[0-9]*)\s*(?<Type>[\w]*)\s*\[(?<func>\w*\s*)\]\s*(?<class>[\w|\w\.\w]*)\s*(?<Text>[\w|\w\s]*)\s\-\-\s\[(?<file>[^\n]*)\])",
        boost::regex::perl);
    return re;
}

// Group numbers, in the order the groups open.
constexpr int kType1 = 2, kText1 = 4;
constexpr int kType2 = 2, kText2 = 5;

bool search(std::string_view line, const boost::regex& re, int type, int text, LogLine& out) {
    thread_local boost::match_results<const char*> m;
    try {
        if (!boost::regex_search(line.data(), line.data() + line.size(), m, re)) return false;
    } catch (const std::exception&) {
        return false;  // a pathological line that exceeds the matcher's bounds is not a log line
    }
    out.type = std::string_view(m[type].first, static_cast<size_t>(m[type].length()));
    out.text = std::string_view(m[text].first, static_cast<size_t>(m[text].length()));
    return true;
}

// The readings below decide each layout directly, in time linear in the
// line's length, with the answer the expression gives: the search's
// leftmost start and each quantifier's first choice that leads to a match.
// They read one line: a text with no line feed before its last character
// (the filters never hand on anything else).

// Character classes as the expressions have them (\s, \w and the two
// sets), one bit each in a table of the 256 byte values.
enum : unsigned char { kSpace = 1, kDigit = 2, kWord = 4, kClassSet = 8, kTextSet = 16 };
struct ClassTable {
    unsigned char bits[256] = {};
    constexpr ClassTable() {
        for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) bits[c] |= kSpace | kTextSet;
        for (int c = 0; c < 256; ++c) {
            const bool digit = c >= '0' && c <= '9';
            if (digit) bits[c] |= kDigit;
            if (digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') bits[c] |= kWord | kClassSet | kTextSet;
        }
        bits[static_cast<unsigned char>('|')] |= kClassSet | kTextSet;  // [\w|\w\.\w] and [\w|\w\s]
        bits[static_cast<unsigned char>('.')] |= kClassSet;
    }
};
constexpr ClassTable kClasses;
bool in(char c, unsigned char mask) { return (kClasses.bits[static_cast<unsigned char>(c)] & mask) != 0; }
bool isSpace(char c) { return in(c, kSpace); }

// The end of the run of characters of `mask` that starts at i.
size_t skip(std::string_view s, size_t i, unsigned char mask) {
    while (i < s.size() && in(s[i], mask)) ++i;
    return i;
}
bool at(std::string_view s, size_t i, char c) { return i < s.size() && s[i] == c; }

// Layout 1. A match needs a "[" with a "]" after it; the Text group ends
// at the last "[" that has one (its greedy choice), and the class ends at
// the last blank, "-", blank that still leaves the Text room before that
// "[". Both are the same whichever time of day starts the match. The match
// starts at the leftmost time of day "[0-9]*:[0-9]*:[0-9]*.[0-9]*" whose
// fraction begins before the class's end; Type is the first character
// after the fraction's digits and blanks, or the last one before the
// class's end when the blanks reach it (the expression then gives those
// back, one by one, to Type and the class).
// `close` is the line's last "]".
bool layout1Direct(std::string_view s, size_t close, LogLine& out) {
    if (close == 0) return false;
    const size_t open = findLastByte(s, '[', close);
    if (open == npos || open < 3) return false;
    size_t e = npos;  // the blank before the class's " - "
    for (size_t d = findLastByte(s, '-', open - 1); d != npos; d = findLastByte(s, '-', d)) {
        if (d >= 1 && isSpace(s[d - 1]) && isSpace(s[d + 1])) {
            e = d - 1;
            break;
        }
    }
    if (e == npos || e == 0) return false;
    for (size_t x = findByte(s, ':'); x != npos && x < e; x = findByte(s, ':', x + 1)) {
        size_t k = skip(s, x + 1, kDigit);
        if (!at(s, k, ':')) continue;
        k = skip(s, k + 1, kDigit);
        if (!at(s, k, '.')) continue;
        const size_t fraction = k + 1;
        // Every later time of day starts after this one's fraction.
        if (fraction + 1 > e) return false;
        const size_t type = std::min(skip(s, skip(s, fraction, kDigit), kSpace), e - 1);
        out.type = s.substr(type, 1);
        out.text = s.substr(e + 3, open - (e + 3));
        return true;
    }
    return false;
}

// Layout 2. From a date's first "-" everything up to the Text is forced:
// each run is taken whole (a shorter one leaves a character that the next
// part refuses), and the digits that the zone could give back to Type lead
// to a match only where the whole zone does too. The Text's set holds
// neither "-" nor what ends the class, so the Text ends right before the
// " -- [", or is empty when the class's blanks end at "--" (one blank is
// then given back). The first date whose reading succeeds is the leftmost
// match.
bool layout2Direct(std::string_view s, size_t lastClose, LogLine& out) {
    // " -- [" at r - 1 with a "]" after it.
    auto tailAt = [&](size_t r) {
        return r >= 1 && isSpace(s[r - 1]) && at(s, r, '-') && at(s, r + 1, '-') && r + 2 < s.size() &&
               isSpace(s[r + 2]) && at(s, r + 3, '[') && lastClose > r + 3;
    };
    for (size_t x = findByte(s, '-'); x != npos && x < lastClose; x = findByte(s, '-', x + 1)) {
        size_t k = skip(s, x + 1, kDigit);
        if (!at(s, k, '-')) continue;
        k = skip(s, skip(s, skip(s, k + 1, kDigit), kSpace), kDigit);
        if (!at(s, k, ':')) continue;
        k = skip(s, k + 1, kDigit);
        if (!at(s, k, ':')) continue;
        k = skip(s, k + 1, kDigit);
        if (!at(s, k, '.')) continue;
        k = skip(s, k + 1, kDigit);
        if (!at(s, k, '-')) continue;
        const size_t typeStart = skip(s, skip(s, k + 1, kDigit), kSpace);
        const size_t typeEnd = skip(s, typeStart, kWord);
        k = skip(s, typeEnd, kSpace);
        if (!at(s, k, '[')) continue;
        k = skip(s, skip(s, k + 1, kWord), kSpace);
        if (!at(s, k, ']')) continue;
        const size_t h = k + 1;
        const size_t hd = skip(s, skip(s, skip(s, h, kSpace), kClassSet), kSpace);
        if (hd < s.size() && in(s[hd], kTextSet)) {
            const size_t r = skip(s, hd, kTextSet);
            if (!tailAt(r)) continue;
            out.text = s.substr(hd, r - 1 - hd);
        } else {
            if (hd == h || !tailAt(hd)) continue;
            out.text = s.substr(hd - 1, 0);
        }
        out.type = s.substr(typeStart, typeEnd - typeStart);
        return true;
    }
    return false;
}

bool one(std::string_view s) {
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return findByte(s, '\n') == npos;
}

} // namespace

namespace detail {

bool matchLogLineByExpression(std::string_view line, LogLine& out) {
    return search(line, layout1(), kType1, kText1, out) || search(line, layout2(), kType2, kText2, out);
}

} // namespace detail

bool matchLogLine(std::string_view line, LogLine& out) {
    // A text of several lines (no filter hands one on) goes to the
    // expressions, whose errors are caught.
    if (!one(line)) return detail::matchLogLineByExpression(line, out);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // Both layouts end in the line's last "]".
    const size_t close = findLastByte(line, ']');
    if (close == npos) return false;
    return layout1Direct(line, close, out) || layout2Direct(line, close, out);
}

FilterWords::FilterWords(std::string_view filter) {
    auto has = [&](std::string_view word) { return filter.find(word) != std::string_view::npos; };
    info = has("info"), warning = has("warning"), error = has("error"), debug = has("debug");
}

int logLevel(std::string_view type) {
    if (type.empty()) return 0;
    switch (type[0]) {
    case 'I': return 5;
    case 'W': return 3;
    case 'E': return 1;
    case 'D': return 10;
    default: return 0;
    }
}

Logfilter::Logfilter(LineLogger logger, std::string prefix, bool record, PieceStep step)
    : logger_(std::move(logger)), prefix_(std::move(prefix)), record_(record), step_(std::move(step)),
      toConsole_(prefix_ == "stdout" || prefix_ == "stderr") {}

void Logfilter::emit(std::string_view piece) { out(step_(piece, scratch_)); }

Error Logfilter::out(std::string_view text) {
    if (record_) persist_ += text;
    if (toConsole_) console_ += text;
    if (!logger_) return {};
    if (toConsole_) {
        logger_(text);
    } else {
        logged_.assign(prefix_).append(text);
        logger_(logged_);
    }
    return {};
}

void Logfilter::writeConsole() {
    if (console_.empty()) return;
    if (consoleSink_) return consoleSink_(console_);
    jov::out::write(prefix_ == "stdout" ? jov::out::Stream::Out : jov::out::Stream::Err, console_);
    console_.clear();
}

Error Logfilter::Write(std::string_view bytes) {
    size_t pos = 0;
    if (!buf_.empty()) {
        const size_t nl = findByte(bytes, '\n');
        if (nl == npos) {
            buf_.append(bytes);
            if (buf_.size() >= maxPending_) {
                emit(buf_);
                buf_.clear();
            }
            writeConsole();
            return {};
        }
        buf_.append(bytes.substr(0, nl + 1));
        emit(buf_);
        buf_.clear();
        pos = nl + 1;
    }
    const size_t last = findLastByte(bytes, '\n');
    if (last != npos && last >= pos) {
        lines(bytes.substr(pos, last + 1 - pos));
        pos = last + 1;
    }
    if (pos < bytes.size()) {
        const std::string_view rest = bytes.substr(pos);
        if (rest.size() >= maxPending_) emit(rest);
        else buf_.assign(rest);
    }
    writeConsole();
    return {};
}

void Logfilter::lines(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = pos;
        if (passMark_ && !logger_) {
            // The lines before the next line that holds the mark pass as
            // they are, in one piece.
            const size_t mark = findByte(s, *passMark_, pos);
            if (mark == npos) {
                out(s.substr(pos));
                return;
            }
            const size_t before = findLastByte(s, '\n', mark);
            start = before == npos || before < pos ? pos : before + 1;
            if (start > pos) out(s.substr(pos, start - pos));
        }
        const size_t nl = findByte(s, '\n', start);
        emit(s.substr(start, nl + 1 - start));
        pos = nl + 1;
    }
}

bool Logfilter::pending() const { return !buf_.empty(); }

Error Logfilter::FlushPending() {
    if (!buf_.empty()) {
        emit(buf_);
        buf_.clear();
    }
    writeConsole();
    return {};
}

Error Logfilter::Flush() {
    FlushPending();
    out("");
    writeConsole();
    return {};
}

Error Logfilter::Close() {
    Flush();
    std::string().swap(buf_);
    return {};
}

std::string Logfilter::FlushRecord() { return std::exchange(persist_, std::string()); }

namespace {

using jov::Condition;
using jov::Lock;

// Chunks read ahead from a pipe by a reader thread, so that reading the
// child's output and filtering it overlap.
class ReadAhead {
public:
    static constexpr size_t kChunk = 64 * 1024, kDepth = 8;

    explicit ReadAhead(proc::PipeSource& from) : from_(from), reader_([this] { run(); }) {}
    ~ReadAhead() { reader_.join(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Waits up to `timeoutMs` (INFINITE: for ever) for the next chunk; false
    // when none came in time. At the end of the pipe `chunk` comes back empty.
    bool next(std::string& chunk, DWORD timeoutMs) {
        std::lock_guard<Lock> lock(mu_);
        if (!filled_.wait(mu_, timeoutMs, [&] { return !full_.empty() || done_; })) return false;
        free_.push_back(std::move(chunk));
        if (full_.empty()) {
            chunk.clear();
        } else {
            chunk = std::move(full_.front());
            full_.pop_front();
        }
        // A full queue's reader waits until half of it is taken, so that it
        // is woken once for several chunks.
        if (full_.size() <= kDepth / 2) drained_.notify();
        return true;
    }
    const Error& error() const { return error_; }

private:
    void run() {
        for (;;) {
            std::string buf;
            {
                std::lock_guard<Lock> lock(mu_);
                drained_.wait(mu_, INFINITE, [&] { return full_.size() < kDepth; });
                if (!free_.empty()) {
                    buf = std::move(free_.back());
                    free_.pop_back();
                }
            }
            buf.resize(kChunk);
            DWORD n = 0;
            const bool ok = from_.read(buf.data(), static_cast<DWORD>(buf.size()), n);
            std::lock_guard<Lock> lock(mu_);
            if (!ok) {
                if (from_.error()) error_ = Error::fromWin32("read", "", from_.error());
                done_ = true;
                filled_.notify();
                return;
            }
            if (n == 0) continue;  // a zero-byte message on a pipe is not its end
            buf.resize(n);
            full_.push_back(std::move(buf));
            filled_.notify();
        }
    }

    proc::PipeSource& from_;
    Lock mu_;
    Condition filled_, drained_;
    std::deque<std::string> full_;
    std::vector<std::string> free_;
    bool done_ = false;
    Error error_;
    std::thread reader_;  // last: starts once the rest is ready
};

// Writes console text on a thread of its own, in order, so that writing
// overlaps filtering. Takes over the caller's buffer and hands back an
// empty one that keeps its capacity.
class WriteBehind {
public:
    static constexpr size_t kDepth = 8;

    explicit WriteBehind(jov::out::Stream s) : stream_(s), writer_([this] { run(); }) {}
    ~WriteBehind() {
        {
            std::lock_guard<Lock> lock(mu_);
            done_ = true;
        }
        queued_.notify();
        writer_.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void push(std::string& text) {
        std::lock_guard<Lock> lock(mu_);
        written_.wait(mu_, INFINITE, [&] { return queue_.size() < kDepth; });
        queue_.push_back(std::move(text));
        text.clear();
        if (!free_.empty()) {
            text.swap(free_.back());
            free_.pop_back();
        }
        queued_.notify();
    }

private:
    void run() {
        std::unique_lock<Lock> lock(mu_);
        for (;;) {
            queued_.wait(mu_, INFINITE, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            std::string text = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            jov::out::write(stream_, text);
            text.clear();
            lock.lock();
            free_.push_back(std::move(text));
            // A waiting producer is woken once the queue is half written.
            if (queue_.size() <= kDepth / 2) written_.notify();
        }
    }

    jov::out::Stream stream_;
    Lock mu_;
    Condition queued_, written_;
    std::deque<std::string> queue_;
    std::vector<std::string> free_;
    bool done_ = false;
    std::thread writer_;  // last: starts once the rest is ready
};

} // namespace

Error pump(HANDLE from, Logfilter& to) {
    proc::PipeSource source(from);
    return pump(source, to);
}

Error pump(proc::PipeSource& from, Logfilter& to) {
    // A partial line waits this long for its rest before it is shown as it is.
    static constexpr DWORD kIdleMs = 100;
    std::optional<WriteBehind> writer;
    if (to.toConsole_) {
        writer.emplace(to.prefix_ == "stdout" ? jov::out::Stream::Out : jov::out::Stream::Err);
        to.consoleSink_ = [&](std::string& text) { writer->push(text); };
    }
    ReadAhead chunks(from);
    std::string chunk;
    for (;;) {
        if (to.pending() && !chunks.next(chunk, kIdleMs)) {
            to.FlushPending();
            continue;
        }
        if (!to.pending()) chunks.next(chunk, INFINITE);
        if (chunk.empty()) break;
        to.Write(chunk);
    }
    to.FlushPending();
    to.consoleSink_ = nullptr;  // the writer writes out its queue before pump returns
    return chunks.error();
}

namespace {

// Copies the pipe into the filter in whole reads until the output ends.
void copyWhole(proc::PipeSource& from, Logfilter& to) {
    std::vector<char> buf(64 * 1024);
    DWORD n = 0;
    while (from.read(buf.data(), static_cast<DWORD>(buf.size()), n))
        if (n > 0) to.Write(std::string_view(buf.data(), n));
    to.FlushPending();
}

} // namespace

FilteredResult runFiltered(proc::StartInfo si, proc::PipedRun how, Logfilter& out, Logfilter* err, bool idleFlush) {
    how.merged = err == nullptr;
    auto reader = [idleFlush](Logfilter& f) {
        return [&f, idleFlush](proc::PipeSource& from) {
            if (idleFlush) (void)pump(from, f);
            else copyWhole(from, f);
        };
    };
    FilteredResult r;
    DWORD code = 0;
    const proc::PipeReader readOut = reader(out);
    const proc::PipeReader readErr = err ? reader(*err) : proc::PipeReader();
    if (Error e = proc::runPiped(std::move(si), how, readOut, readErr, code, r.started)) {
        r.code = -1;
        r.err = r.started ? e : Error("cmd.Start() error: " + e.message(), e.code());
        return r;
    }
    r.code = static_cast<int>(code);
    if (code != 0) r.err = Error(proc::exitStatusText(code));
    return r;
}

} // namespace jov

namespace jovsvr {

std::string getDefaultFilterString(int debugLevel) {
    if (debugLevel <= 0) return "";
    if (debugLevel == 1) return "error";
    if (debugLevel <= 3) return "error, warning";
    if (debugLevel <= 5) return "error, warning, info";
    return "error, warning, info, debug";
}

namespace {

// The controller's admission: "info" levels below 6, "warning" below 4,
// "error" below 2, "debug" up to 100.
struct Words : jov::FilterWords {
    using FilterWords::FilterWords;
    bool admit(int level) const {
        return (info && level < 6) || (warning && level < 4) || (error && level < 2) || (debug && level <= 100);
    }
};

// An admitted log line becomes its Text and a line end (made in
// `scratch`), a refused one nothing, any other piece stays as it is.
std::string_view controllerPiece(std::string_view piece, const Words& words, std::string& scratch) {
    jov::LogLine ll;
    if (!jov::matchLogLine(piece, ll)) return piece;
    if (!words.admit(jov::logLevel(ll.type))) return {};
    scratch.assign(ll.text);
    scratch += '\n';
    return scratch;
}

} // namespace

std::pair<std::string, int> filterText(std::string_view line, std::string_view filter) {
    jov::LogLine ll;
    if (!jov::matchLogLine(line, ll)) return {std::string(line), 0};
    int level = jov::logLevel(ll.type);
    if (!Words(filter).admit(level)) return {std::string(), level};
    return {std::string(ll.text), level};
}

std::string controllerOutputStep(std::string_view piece, std::string_view filter) {
    std::string scratch;
    return std::string(controllerPiece(piece, Words(filter), scratch));
}

jov::Logfilter NewLogfilter(jov::LineLogger logger, std::string prefix, bool record, std::string filter) {
    jov::Logfilter f(std::move(logger), std::move(prefix), record,
                     [words = Words(filter)](std::string_view piece, std::string& scratch) {
                         return controllerPiece(piece, words, scratch);
                     });
    // Both layouts end in "]": a line without one is no log line.
    f.passLinesWithout(']');
    return f;
}

} // namespace jovsvr
