// Process environment access that tells a variable that is defined but empty
// from one that is not defined at all, and environment blocks for children.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::env {

// A name a variable can have: not empty, no "=" (a leading "=" names the
// system's per-drive folders, which only the system sets).
bool validName(std::string_view name);

std::optional<std::string> get(std::string_view name);
// The value, or "" when undefined.
std::string getOr(std::string_view name, std::string_view fallback = {});
// True when defined and not empty.
bool isSet(std::string_view name);
bool set(std::string_view name, std::string_view value);
bool unset(std::string_view name);

// A copy of an environment that children can be given. Names compare without
// regard to case, as Windows does.
class Block {
public:
    static Block current();
    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;
    // The UTF-16 block for CreateProcessW (CREATE_UNICODE_ENVIRONMENT), sorted.
    std::wstring build() const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return vars_; }
    // Sets every pair in one pass (a later pair of the same name wins), in
    // time linear in the block and the pairs; names that no variable can
    // have (empty, or holding "=") are left out.
    void setAll(const std::vector<std::pair<std::string, std::string>>& pairs);
    // Makes this block the process's own environment in one step.
    bool makeCurrent() const;

private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

} // namespace jov::env
