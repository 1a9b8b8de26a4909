#include "env.h"

#include "text.h"

#include <windows.h>

#include <algorithm>

namespace jov::env {

std::optional<std::string> get(std::string_view name) {
    std::wstring wname = widen(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(n);
    }
}

std::string getOr(std::string_view name, std::string_view fallback) {
    auto v = get(name);
    return v ? *v : std::string(fallback);
}

bool isSet(std::string_view name) {
    auto v = get(name);
    return v && !v->empty();
}

bool set(std::string_view name, std::string_view value) {
    return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

bool unset(std::string_view name) { return SetEnvironmentVariableW(widen(name).c_str(), nullptr) != 0; }

Block Block::current() {
    Block b;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return b;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        // Entries such as "=C:=C:\dir" start with '='; keep them whole.
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring_view::npos) continue;
        b.vars_.emplace_back(narrow(entry.substr(0, eq)), narrow(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(block);
    return b;
}

void Block::set(std::string_view name, std::string_view value) {
    for (auto& [k, v] : vars_)
        if (equalsNoCase(k, name)) {
            v = value;
            return;
        }
    vars_.emplace_back(std::string(name), std::string(value));
}

void Block::unset(std::string_view name) {
    std::erase_if(vars_, [&](const auto& kv) { return equalsNoCase(kv.first, name); });
}

std::optional<std::string> Block::get(std::string_view name) const {
    for (const auto& [k, v] : vars_)
        if (equalsNoCase(k, name)) return v;
    return std::nullopt;
}

std::wstring Block::build() const {
    std::vector<std::wstring> items;
    items.reserve(vars_.size());
    for (const auto& [k, v] : vars_) items.push_back(widen(k) + L"=" + widen(v));
    std::sort(items.begin(), items.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& s : items) {
        out += s;
        out += L'\0';
    }
    if (items.empty()) out += L'\0';
    out += L'\0';
    return out;
}

} // namespace jov::env
