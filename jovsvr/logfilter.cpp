#include "logfilter.h"

#include "console.h"

#include <boost/regex.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace jov {

namespace {

// The server's two log layouts, exactly as the server writes them (Boost
// names groups "(?<name>...)").
const boost::regex& layout1() {
    static const boost::regex re(
        R"((?<name>[0-9]*\:[0-9]*\:[0-9]*\.[0-9]*)\s*(?<Type>.)\s*(?<class>.*)\s\-\s(?<Text>.*)\[(?<func>.*)\])",
        boost::regex::perl);
    return re;
}
const boost::regex& layout2() {
    static const boost::regex re(
        R"((?<name>[0-9]*-[0-9]*-[0-9]*\s*[0-9]*\:[0-9]*\:[0-9]*\.[0-9]*\-[0-9]*)\s*(?<Type>[\w]*)\s*\[(?<func>\w*\s*)\]\s*(?<class>[\w|\w\.\w]*)\s*(?<Text>[\w|\w\s]*)\s\-\-\s\[(?<file>.*)\])",
        boost::regex::perl);
    return re;
}

// Group numbers, in the order the groups open.
constexpr int kType1 = 2, kText1 = 4;
constexpr int kType2 = 2, kText2 = 5;

bool search(std::string_view line, const boost::regex& re, int type, int text, LogLine& out) {
    thread_local boost::match_results<const char*> m;
    try {
        // "." never matches a line feed.
        if (!boost::regex_search(line.data(), line.data() + line.size(), m, re, boost::match_not_dot_newline))
            return false;
    } catch (const std::runtime_error&) {
        return false;  // a pathological line that exceeds the matcher's bounds is not a log line
    }
    out.type = std::string_view(m[type].first, static_cast<size_t>(m[type].length()));
    out.text = std::string_view(m[text].first, static_cast<size_t>(m[text].length()));
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Layout 1 needs a blank, "-" and a blank (before the "[" of its last part);
// layout 2 needs a blank, "--", a blank and "[". Lines without them are no
// log line of that layout, and the expression is not tried.
bool mayBeLayout1(std::string_view s) {
    for (size_t i = s.find('-', 1); i != std::string_view::npos && i + 1 < s.size(); i = s.find('-', i + 1))
        if (isSpace(s[i - 1]) && isSpace(s[i + 1])) return true;
    return false;
}
bool mayBeLayout2(std::string_view s) {
    for (size_t i = s.find("--", 1); i != std::string_view::npos && i + 3 < s.size(); i = s.find("--", i + 1))
        if (isSpace(s[i - 1]) && isSpace(s[i + 2]) && s[i + 3] == '[') return true;
    return false;
}

bool has(std::string_view s, char c) { return std::memchr(s.data(), c, s.size()) != nullptr; }

// Direct readings of the two layouts for the lines the server writes: they
// take each quantifier's first choice (the longest run) and claim a match
// only when that choice succeeds, which is the match the expression finds
// at the line's start. Anything else (a line that does not start with the
// layout, a line end inside, a choice that would need backtracking) is left
// to the expression. Over the line without its own line end.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::string_view content(std::string_view s) {
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}
// No character that "." refuses: the whole content is one run of them.
bool oneRun(std::string_view s) { return !has(s, '\n') && !has(s, '\r') && !has(s, '\f'); }

struct Cursor {
    std::string_view s;
    size_t i = 0;
    void skip(bool (*in)(char)) {
        while (i < s.size() && in(s[i])) ++i;
    }
    bool take(char c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    }
};

// The time of day, "[0-9]*:[0-9]*:[0-9]*.[0-9]*", runs taken whole.
bool timeOfDay(Cursor& k) {
    k.skip(isDigit);
    if (!k.take(':')) return false;
    k.skip(isDigit);
    if (!k.take(':')) return false;
    k.skip(isDigit);
    if (!k.take('.')) return false;
    k.skip(isDigit);
    return true;
}

bool layout1Direct(std::string_view line, LogLine& out) {
    const std::string_view s = content(line);
    if (!oneRun(s)) return false;
    Cursor k{s};
    if (!timeOfDay(k)) return false;
    k.skip(isSpace);
    if (k.i >= s.size()) return false;
    const size_t type = k.i++;
    k.skip(isSpace);
    const size_t classStart = k.i;
    // Text ends at the last "[" before the line's last "]".
    const size_t close = s.rfind(']');
    if (close == std::string_view::npos || close == 0) return false;
    const size_t open = s.rfind('[', close - 1);
    if (open == std::string_view::npos || open < 3) return false;
    // The longest class: the last blank, "-", blank before that "[".
    for (size_t e = open - 3 + 1; e-- > classStart;) {
        if (isSpace(s[e]) && s[e + 1] == '-' && isSpace(s[e + 2])) {
            out.type = s.substr(type, 1);
            out.text = s.substr(e + 3, open - (e + 3));
            return true;
        }
    }
    return false;
}

bool layout2Direct(std::string_view line, LogLine& out) {
    const std::string_view s = content(line);
    if (!oneRun(s)) return false;
    Cursor k{s};
    k.skip(isDigit);
    if (!k.take('-')) return false;
    k.skip(isDigit);
    if (!k.take('-')) return false;
    k.skip(isDigit);
    k.skip(isSpace);
    if (!timeOfDay(k) || !k.take('-')) return false;
    k.skip(isDigit);
    k.skip(isSpace);
    const size_t typeStart = k.i;
    k.skip(isWord);
    const size_t typeEnd = k.i;
    k.skip(isSpace);
    if (!k.take('[')) return false;
    k.skip(isWord);
    k.skip(isSpace);
    if (!k.take(']')) return false;
    k.skip(isSpace);
    k.skip([](char c) { return isWord(c) || c == '|' || c == '.'; });
    k.skip(isSpace);
    const size_t textStart = k.i;
    k.skip([](char c) { return isWord(c) || c == '|' || isSpace(c); });
    // The text gives back its last blank to " -- [".
    const size_t r = k.i;
    if (r == textStart || !isSpace(s[r - 1]) || r + 3 >= s.size() || s[r] != '-' || s[r + 1] != '-' ||
        !isSpace(s[r + 2]) || s[r + 3] != '[')
        return false;
    const size_t close = s.rfind(']');
    if (close == std::string_view::npos || close < r + 4) return false;
    out.type = s.substr(typeStart, typeEnd - typeStart);
    out.text = s.substr(textStart, r - 1 - textStart);
    return true;
}

} // namespace

namespace detail {

bool matchLogLineByExpression(std::string_view line, LogLine& out) {
    return search(line, layout1(), kType1, kText1, out) || search(line, layout2(), kType2, kText2, out);
}

} // namespace detail

bool matchLogLine(std::string_view line, LogLine& out) {
    // Both layouts need these characters; most plain lines lack "[".
    if (!has(line, '[') || !has(line, ']') || !has(line, ':')) return false;
    if (mayBeLayout1(line) && (layout1Direct(line, out) || search(line, layout1(), kType1, kText1, out))) return true;
    return mayBeLayout2(line) && (layout2Direct(line, out) || search(line, layout2(), kType2, kText2, out));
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

Logfilter::Logfilter(LineLogger logger, std::string prefix, bool record, OutputStep step)
    : logger_(std::move(logger)), prefix_(std::move(prefix)), record_(record), step_(std::move(step)) {}

void Logfilter::emit(std::string_view piece) {
    std::string text = step_(piece);
    out(text);
}

Error Logfilter::out(std::string_view text) {
    if (record_) persist_ += text;
    const bool console = prefix_ == "stdout" || prefix_ == "stderr";
    if (console) console_ += text;
    if (logger_) logger_(console ? std::string(text) : prefix_ + std::string(text));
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
        size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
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
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) {
            std::string_view rest = bytes.substr(pos);
            if (rest.size() >= maxPending_) emit(rest);
            else buf_.assign(rest);
            break;
        }
        emit(bytes.substr(pos, nl + 1 - pos));
        pos = nl + 1;
    }
    writeConsole();
    return {};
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

// Chunks read ahead from a pipe by a reader thread, so that reading the
// child's output and filtering it overlap.
class ReadAhead {
public:
    static constexpr size_t kChunk = 64 * 1024, kDepth = 8;

    explicit ReadAhead(HANDLE from) : from_(from), reader_([this] { run(); }) {}
    ~ReadAhead() { reader_.join(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Waits up to `timeoutMs` (INFINITE: for ever) for the next chunk; false
    // when none came in time. At the end of the pipe `chunk` comes back empty.
    bool next(std::string& chunk, DWORD timeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        auto ready = [&] { return !full_.empty() || done_; };
        if (timeoutMs == INFINITE) filled_.wait(lock, ready);
        else if (!filled_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return false;
        free_.push_back(std::move(chunk));
        if (full_.empty()) {
            chunk.clear();
        } else {
            chunk = std::move(full_.front());
            full_.pop_front();
        }
        drained_.notify_one();
        return true;
    }
    const Error& error() const { return error_; }

private:
    void run() {
        for (;;) {
            std::string buf;
            {
                std::unique_lock<std::mutex> lock(mu_);
                drained_.wait(lock, [&] { return full_.size() < kDepth; });
                if (!free_.empty()) {
                    buf = std::move(free_.back());
                    free_.pop_back();
                }
            }
            buf.resize(kChunk);
            DWORD n = 0;
            bool ok = ReadFile(from_, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) != 0;
            DWORD e = ok ? 0 : GetLastError();
            std::lock_guard<std::mutex> lock(mu_);
            if (!ok) {
                if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) error_ = Error::fromWin32("read", "", e);
                done_ = true;
                filled_.notify_one();
                return;
            }
            if (n == 0) continue;  // a zero-byte message on a pipe is not its end
            buf.resize(n);
            full_.push_back(std::move(buf));
            filled_.notify_one();
        }
    }

    HANDLE from_;
    std::mutex mu_;
    std::condition_variable filled_, drained_;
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
    static constexpr size_t kDepth = 4;

    explicit WriteBehind(jov::out::Stream s) : stream_(s), writer_([this] { run(); }) {}
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        queued_.notify_one();
        writer_.join();
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void push(std::string& text) {
        std::unique_lock<std::mutex> lock(mu_);
        written_.wait(lock, [&] { return queue_.size() < kDepth; });
        queue_.push_back(std::move(text));
        text.clear();
        if (!free_.empty()) {
            text.swap(free_.back());
            free_.pop_back();
        }
        queued_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            queued_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            std::string text = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            jov::out::write(stream_, text);
            text.clear();
            lock.lock();
            free_.push_back(std::move(text));
            written_.notify_one();
        }
    }

    jov::out::Stream stream_;
    std::mutex mu_;
    std::condition_variable queued_, written_;
    std::deque<std::string> queue_;
    std::vector<std::string> free_;
    bool done_ = false;
    std::thread writer_;  // last: starts once the rest is ready
};

} // namespace

Error pump(HANDLE from, Logfilter& to) {
    // A partial line waits this long for its rest before it is shown as it is.
    static constexpr DWORD kIdleMs = 100;
    std::optional<WriteBehind> writer;
    if (to.prefix_ == "stdout" || to.prefix_ == "stderr") {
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

bool admits(std::string_view filter, int level) {
    auto has = [&](std::string_view word) { return filter.find(word) != std::string_view::npos; };
    return (has("info") && level < 6) || (has("warning") && level < 4) || (has("error") && level < 2) ||
           (has("debug") && level <= 100);
}

} // namespace

std::pair<std::string, int> filterText(std::string_view line, std::string_view filter) {
    jov::LogLine ll;
    if (!jov::matchLogLine(line, ll)) return {std::string(line), 0};
    int level = jov::logLevel(ll.type);
    if (!admits(filter, level)) return {std::string(), level};
    return {std::string(ll.text), level};
}

std::string controllerOutputStep(std::string_view piece, std::string_view filter) {
    jov::LogLine ll;
    if (!jov::matchLogLine(piece, ll)) return std::string(piece);
    if (!admits(filter, jov::logLevel(ll.type))) return {};
    std::string text(ll.text);
    text += '\n';
    return text;
}

jov::Logfilter NewLogfilter(jov::LineLogger logger, std::string prefix, bool record, std::string filter) {
    return jov::Logfilter(std::move(logger), std::move(prefix), record,
                          [filter = std::move(filter)](std::string_view piece) {
                              return controllerOutputStep(piece, filter);
                          });
}

} // namespace jovsvr
