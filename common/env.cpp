/*
 * Keeps the process's own environment as one Block behind one lock, filled from the system's
 * environment at first use. A Block holds wide names and values sorted under CompareStringOrdinal
 * with case ignored. set, unset and get find a name by binary search (lowerBound), setAll merges a
 * sorted batch in one pass, and build lays the variables out as a NUL-separated UTF-16 block. The
 * free functions take the lock around each read or change of the shared block, and set and unset
 * also pass the change on to the system's environment.
 */
#include "env.h"

#include "sync.h"
#include "text.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace jov::env {

// The search for '=' starts at index 1, so a leading '=' is allowed: "=C:" passes, while "A=B" and
// "" fail.
bool validName(std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos &&
           name.find('=', 1) == std::string_view::npos;
}

namespace {

// The system's order and equality of variable names.
int compareNames(std::wstring_view a, std::wstring_view b) {
    // The final TRUE ignores case, so "Path" and "PATH" give 0 and count as one name.
    const int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
    return r == CSTR_LESS_THAN ? -1 : r == CSTR_GREATER_THAN ? 1 : 0;
}

// With no NUL, find gives npos and substr keeps the whole value; "a\0b" becomes "a".
std::string_view beforeNul(std::string_view value) { return value.substr(0, value.find('\0')); }

// The process's own environment and the lock that its readers and writers take.
struct ProcessEnvironment {
    Lock lock;
    // Filled by Block::system() on the first call of processEnvironment(); a function-local static
    // is initialized only once, even with concurrent first callers.
    Block block = Block::system();
};

ProcessEnvironment& processEnvironment() {
    static ProcessEnvironment p;
    return p;
}

} // namespace

// The binary search needs vars_ sorted by compareNames, an order that system, set, setAll and the
// insert below all keep.
size_t Block::lowerBound(std::wstring_view name) const {
    auto it = std::lower_bound(vars_.begin(), vars_.end(), name,
                               [](const Var& v, std::wstring_view n) { return compareNames(v.name, n) < 0; });
    return static_cast<size_t>(it - vars_.begin());
}

Block Block::system() {
    Block b;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return b;
    // The system's block is a run of NUL-terminated entries closed by an empty one; each step
    // skips an entry and its NUL.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        // Entries such as "=C:=C:\dir" start with '='; keep them whole.
        size_t eq = entry.find(L'=', 1);
        // An entry with no '=' after its first character has no value and is left out.
        if (eq == std::wstring_view::npos) continue;
        b.vars_.push_back({std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1))});
    }
    FreeEnvironmentStringsW(block);
    // Sorted by the system's rule; of two names it takes for one, the first
    // stays (the one a look-up of the system's environment finds).
    std::stable_sort(b.vars_.begin(), b.vars_.end(),
                     [](const Var& x, const Var& y) { return compareNames(x.name, y.name) < 0; });
    // stable_sort left equal names in the system's order, and std::unique keeps the first of each
    // run of equal names, so the entry the system lists first survives.
    auto last = std::unique(b.vars_.begin(), b.vars_.end(),
                            [](const Var& x, const Var& y) { return compareNames(x.name, y.name) == 0; });
    b.vars_.erase(last, b.vars_.end());
    return b;
}

Block Block::current() {
    ProcessEnvironment& p = processEnvironment();
    std::lock_guard<Lock> guard(p.lock);
    return p.block;
}

void Block::set(std::string_view name, std::string_view value) {
    if (!validName(name)) return;
    std::wstring wname = widen(name);
    std::wstring wvalue = widen(beforeNul(value));
    const size_t at = lowerBound(wname);
    // A match under the rule replaces name and value together, so the stored spelling follows the
    // caller: setting "path" over "Path" stores "path".
    if (at < vars_.size() && compareNames(vars_[at].name, wname) == 0) {
        vars_[at] = {std::move(wname), std::move(wvalue)};
        return;
    }
    // Inserting at the lower bound keeps the vector sorted.
    vars_.insert(vars_.begin() + static_cast<std::ptrdiff_t>(at), Var{std::move(wname), std::move(wvalue)});
}

// A name with no match leaves the block unchanged.
void Block::unset(std::string_view name) {
    const std::wstring wname = widen(name);
    const size_t at = lowerBound(wname);
    if (at < vars_.size() && compareNames(vars_[at].name, wname) == 0)
        vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::optional<std::string> Block::get(std::string_view name) const {
    const std::wstring wname = widen(name);
    const size_t at = lowerBound(wname);
    // Values are converted back to UTF-8 on each read.
    if (at < vars_.size() && compareNames(vars_[at].name, wname) == 0) return narrow(vars_[at].value);
    return std::nullopt;
}

std::vector<Pair> Block::entries() const {
    std::vector<Pair> out;
    out.reserve(vars_.size());
    for (const Var& v : vars_) out.emplace_back(narrow(v.name), narrow(v.value));
    return out;
}

void Block::setAll(const std::vector<Pair>& pairs, std::vector<std::string>* refused) {
    std::vector<Var> add;
    add.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
        if (!validName(name)) {
            if (refused) refused->push_back(name);
            continue;
        }
        add.push_back({widen(name), widen(beforeNul(value))});
    }
    // Of pairs that name one variable, the last wins.
    std::stable_sort(add.begin(), add.end(), [](const Var& x, const Var& y) { return compareNames(x.name, y.name) < 0; });
    std::vector<Var> merged;
    merged.reserve(vars_.size() + add.size());
    size_t i = 0;
    for (size_t j = 0; j < add.size(); ++j) {
        // Equal names in the batch sit together in input order after stable_sort, so skipping
        // every pair that an equal name follows keeps the last one: A=1 then a=2 gives a=2.
        if (j + 1 < add.size() && compareNames(add[j].name, add[j + 1].name) == 0) continue;
        while (i < vars_.size() && compareNames(vars_[i].name, add[j].name) < 0) merged.push_back(std::move(vars_[i++]));
        while (i < vars_.size() && compareNames(vars_[i].name, add[j].name) == 0) ++i;  // replaced
        // Old variables ordered before this pair have been moved in and those with an equal name
        // skipped, so the pair replaces them and merged stays sorted.
        merged.push_back(std::move(add[j]));
    }
    while (i < vars_.size()) merged.push_back(std::move(vars_[i++]));
    // Old variables after the last pair were appended above, so nothing of the block is lost.
    vars_ = std::move(merged);
}

std::wstring Block::build() const {
    // Each variable takes name, '=', value and NUL; the two extra places hold the closing NULs of
    // an empty block.
    size_t total = 2;
    for (const Var& v : vars_) total += v.name.size() + v.value.size() + 2;
    std::wstring out;
    out.reserve(total);
    for (const Var& v : vars_) {
        out += v.name;
        out += L'=';
        out += v.value;
        out += L'\0';
    }
    // An empty block is written as two NULs; otherwise the last entry's NUL and the one below
    // close the block.
    if (vars_.empty()) out += L'\0';
    out += L'\0';
    return out;
}

std::optional<std::string> get(std::string_view name) {
    ProcessEnvironment& p = processEnvironment();
    std::lock_guard<Lock> guard(p.lock);
    return p.block.get(name);
}

std::string getOr(std::string_view name, std::string_view fallback) {
    auto v = get(name);
    return v ? *v : std::string(fallback);
}

bool isSet(std::string_view name) {
    auto v = get(name);
    // A variable defined as "" counts as not set here.
    return v && !v->empty();
}

bool set(std::string_view name, std::string_view value) {
    if (!validName(name)) return false;
    ProcessEnvironment& p = processEnvironment();
    std::lock_guard<Lock> guard(p.lock);
    p.block.set(name, value);
    // The process block changes first; the result reports only whether the system's environment
    // took the value.
    return SetEnvironmentVariableW(widen(name).c_str(), widen(beforeNul(value)).c_str()) != 0;
}

bool unset(std::string_view name) {
    ProcessEnvironment& p = processEnvironment();
    std::lock_guard<Lock> guard(p.lock);
    p.block.unset(name);
    // A name the system does not have counts as success, since the variable is absent either way.
    return SetEnvironmentVariableW(widen(name).c_str(), nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::vector<std::string> overlay(const std::vector<Pair>& pairs) {
    std::vector<std::string> refused;
    ProcessEnvironment& p = processEnvironment();
    std::lock_guard<Lock> guard(p.lock);
    p.block.setAll(pairs, &refused);
    return refused;
}

std::wstring processBlock() {
    ProcessEnvironment& p = processEnvironment();
    std::lock_guard<Lock> guard(p.lock);
    return p.block.build();
}

} // namespace jov::env
