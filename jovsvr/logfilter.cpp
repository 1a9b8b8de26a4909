#include "logfilter.h"

#include "console.h"

#include <boost/regex.hpp>

#include <cstring>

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

bool search(std::string_view line, const boost::regex& re, LogLine& out) {
    boost::match_results<const char*> m;
    try {
        // "." never matches a line feed.
        if (!boost::regex_search(line.data(), line.data() + line.size(), m, re, boost::match_not_dot_newline))
            return false;
    } catch (const std::runtime_error&) {
        return false;  // a pathological line that exceeds the matcher's bounds is not a log line
    }
    const auto& type = m["Type"];
    const auto& text = m["Text"];
    out.type = std::string_view(type.first, static_cast<size_t>(type.length()));
    out.text = std::string_view(text.first, static_cast<size_t>(text.length()));
    return true;
}

bool has(std::string_view s, char c) { return std::memchr(s.data(), c, s.size()) != nullptr; }

} // namespace

bool matchLogLine(std::string_view line, LogLine& out) {
    // Both layouts need these characters; most plain lines lack "[".
    if (!has(line, '[') || !has(line, ']') || !has(line, ':') || !has(line, '-')) return false;
    return search(line, layout1(), out) || search(line, layout2(), out);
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
    jov::out::write(prefix_ == "stdout" ? jov::out::Stream::Out : jov::out::Stream::Err, console_);
    console_.clear();
}

Error Logfilter::Write(std::string_view bytes) {
    size_t pos = 0;
    if (!buf_.empty()) {
        size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            buf_.append(bytes);
            if (buf_.size() >= kMaxPending) {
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
            if (rest.size() >= kMaxPending) emit(rest);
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

Error pump(HANDLE from, Logfilter& to) {
    static constexpr DWORD kIdleMs = 10;
    std::string buf(64 * 1024, '\0');
    Error result;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(from, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            DWORD e = GetLastError();
            if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) result = Error::fromWin32("read", "", e);
            break;
        }
        if (n == 0) continue;  // a zero-byte message on a pipe is not its end
        to.Write(std::string_view(buf.data(), n));
        if (!to.pending()) continue;
        // A partial line: wait briefly for the rest before showing it as it is.
        bool more = false;
        for (DWORD waited = 0; waited < kIdleMs && !more; ++waited) {
            DWORD avail = 0;
            if (!PeekNamedPipe(from, nullptr, 0, nullptr, &avail, nullptr)) {
                more = true;  // not a pipe, or its end: the next read tells
                break;
            }
            if (avail) more = true;
            else Sleep(1);
        }
        if (!more) to.FlushPending();
    }
    to.FlushPending();
    return result;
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
