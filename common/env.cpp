#include "env.h"

#include "text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace jov::env {

bool validName(std::string_view name) { return !name.empty() && name.find('=') == std::string_view::npos; }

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

void Block::setAll(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::unordered_map<std::string, size_t> index;  // upper-cased name: place in vars_
    index.reserve(vars_.size() + pairs.size());
    auto folded = [](std::string_view name) {
        std::string up(name);
        for (char& c : up)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return up;
    };
    for (size_t i = 0; i < vars_.size(); ++i) index.emplace(folded(vars_[i].first), i);
    for (const auto& [name, value] : pairs) {
        if (!validName(name)) continue;
        auto [it, added] = index.emplace(folded(name), vars_.size());
        if (added) vars_.emplace_back(name, value);
        else vars_[it->second].second = value;
    }
}

bool Block::makeCurrent() const {
    // The process's environment is a block that the system itself frees,
    // and reallocates as variables are set: the new block is allocated the
    // way the system allocates environments, which it is asked by making
    // one (a region of its own, or a block of the process heap).
    using CreateFn = LONG(NTAPI*)(BOOLEAN, PWSTR*);
    using DestroyFn = LONG(NTAPI*)(PWSTR);
    using SetFn = void(NTAPI*)(PWSTR, PWSTR*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return false;
    auto entry = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(ntdll, name)); };
    auto create = reinterpret_cast<CreateFn>(entry("RtlCreateEnvironment"));
    auto destroy = reinterpret_cast<DestroyFn>(entry("RtlDestroyEnvironment"));
    auto setCurrent = reinterpret_cast<SetFn>(entry("RtlSetCurrentEnvironment"));
    if (!create || !destroy || !setCurrent) return false;
    PWSTR probe = nullptr;
    if (create(FALSE, &probe) != 0 || !probe) return false;
    MEMORY_BASIC_INFORMATION mbi{};
    const bool ownRegion = VirtualQuery(probe, &mbi, sizeof mbi) == sizeof mbi && mbi.AllocationBase == probe;
    destroy(probe);

    const std::wstring block = build();
    const size_t bytes = block.size() * sizeof(wchar_t);
    void* mem = ownRegion ? VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                          : HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!mem) return false;
    std::memcpy(mem, block.data(), bytes);
    PWSTR old = nullptr;
    setCurrent(static_cast<PWSTR>(mem), &old);
    if (old) destroy(old);
    return true;
}

std::wstring Block::build() const {
    // Sorted by name as the system keeps an environment (its own inserts
    // and look-ups rely on that order).
    std::vector<std::pair<std::wstring, std::wstring>> sorted;
    sorted.reserve(vars_.size());
    for (const auto& [k, v] : vars_) sorted.emplace_back(widen(k), widen(v));
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                    static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::vector<std::wstring> items;
    items.reserve(sorted.size());
    for (auto& [k, v] : sorted) items.push_back(k + L"=" + v);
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
