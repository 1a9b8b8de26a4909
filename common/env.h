// Process environment access that tells a variable that is defined but empty
// from one that is not defined at all, and environment blocks for children.
//
// The process keeps one environment block of its own, taken from the
// system's environment at first use. The program reads its settings from
// it, and every child that common/process starts is given it explicitly
// (CreateProcessW with CREATE_UNICODE_ENVIRONMENT), so that a file of many
// pairs laid over it once (`overlay`) reaches both without setting each
// variable in the system's environment one by one.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::env {

// A name a variable can be set under: not empty, no NUL, and no "=" but as
// its first character (a leading "=" names the system's per-drive folders).
bool validName(std::string_view name);

// The process's own environment (see above). `set` and `unset` also change
// the system's environment of the process, for what the system itself
// starts (the shell); the pairs of `overlay` are kept in the block alone.
std::optional<std::string> get(std::string_view name);
// The value, or "" when undefined.
std::string getOr(std::string_view name, std::string_view fallback = {});
// True when defined and not empty.
bool isSet(std::string_view name);
bool set(std::string_view name, std::string_view value);
bool unset(std::string_view name);

// Name and value, as UTF-8 text.
using Pair = std::pair<std::string, std::string>;

// An environment that children can be given. Names are equal when Windows'
// case-insensitive comparison of them says so (CompareStringOrdinal with
// case ignored, the rule of the system's own environment): `Äx` and `äX`
// are one variable. Kept sorted by that rule; look-ups and changes are
// searches, so a block of many variables costs time in proportion to its
// size.
class Block {
public:
    // A copy of the process's own environment.
    static Block current();
    // A copy of the system's environment of the process.
    static Block system();
    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;
    // The UTF-16 block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT),
    // sorted as the system keeps one.
    std::wstring build() const;
    // Every variable, in the block's order.
    std::vector<Pair> entries() const;
    size_t size() const { return vars_.size(); }
    // Sets every pair in one pass (a later pair of the same name wins), in
    // time linear in the block and the pairs, after sorting the pairs.
    // A value ends at its first NUL, as when each pair is set on its own.
    // Pairs whose names no variable can have (`validName`) are left out and
    // returned in `refused`; nothing else of the block changes.
    void setAll(const std::vector<Pair>& pairs, std::vector<std::string>* refused = nullptr);

private:
    struct Var {
        std::wstring name, value;
    };
    // The place of the first variable not less than `name` under the rule.
    size_t lowerBound(std::wstring_view name) const;
    std::vector<Var> vars_;
};

// Lays the pairs over the process's own environment (Block::setAll) in one
// pass; returns the names refused. Children started afterwards, and the
// program's own reads, see the pairs.
std::vector<std::string> overlay(const std::vector<Pair>& pairs);

// The process's own environment as a block for CreateProcessW.
std::wstring processBlock();

} // namespace jov::env
