/*
 * Parses command-line words into flags registered with pointers to the caller's variables, writing
 * each value through its pointer as it is met. Registration records the current value as the
 * default that usage() shows. parse walks the words left to right until the first word that is not
 * a flag, "--", a help request or an error, and keeps the words left in rest_.
 */
#include "flags.h"

#include <algorithm>

namespace jov {

bool parseBoolWord(const std::string& w, bool& value) {
    static const char* const yes[] = {"1", "t", "T", "true", "TRUE", "True"};
    static const char* const no[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (const char* y : yes)
        if (w == y) return value = true, true;
    for (const char* n : no)
        if (w == n) return value = false, true;
    return false;
}

void FlagSet::addSwitch(const std::string& name, bool* value, const std::string& usage) {
    // A switch gets the default text "true" only when it starts true, so usage shows no default
    // for a false switch.
    flags_.push_back({name, usage, *value ? "true" : "", value, nullptr});
}

void FlagSet::addText(const std::string& name, std::string* value, const std::string& usage) {
    flags_.push_back({name, usage, *value, nullptr, value});
}

FlagSet::Flag* FlagSet::find(const std::string& name) {
    for (auto& f : flags_)
        if (f.name == name) return &f;
    return nullptr;
}

FlagSet::Result FlagSet::parse(const std::vector<std::string>& args) {
    rest_.clear();
    error_.clear();
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-", or a word without a leading dash, ends the flags and stays among the
        // arguments.
        if (a.size() < 2 || a[0] != '-') break;
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) {  // "--" ends the flags
            ++i;
            break;
        }
        std::string name = a.substr(dashes);
        // Rejects "---x", "-=x" and "--=x", whose name would start with '-' or '='.
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            error_ = "bad flag syntax: " + a + "\n";
            return Result::Error;
        }
        std::string value;
        bool hasValue = false;
        // The name ends at the first '=', so "-a=b=c" gives a the value "b=c".
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        Flag* f = find(name);
        if (!f) {
            // Help is returned only when no flag of that name is registered, so a registered "h"
            // is parsed as a flag.
            if (name == "help" || name == "h") return Result::Help;
            error_ = "flag provided but not defined: -" + name + "\n";
            return Result::Error;
        }
        if (f->sw) {
            // A switch never takes the next word as its value; only "-name=<bool>" can set it
            // false.
            if (!hasValue) {
                *f->sw = true;
            } else if (!parseBoolWord(value, *f->sw)) {
                error_ = "invalid boolean value \"" + value + "\" for -" + name + ": parse error\n";
                return Result::Error;
            }
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error_ = "flag needs an argument: -" + name + "\n";
                return Result::Error;
            }
            // The next word is taken even when it starts with a dash: "-o -v" sets o to "-v".
            value = args[++i];
        }
        *f->text = value;
    }
    // i is the first word not used as a flag or value; after "--" it is already past that word.
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return Result::Ok;
}

std::string FlagSet::usage() const {
    std::vector<const Flag*> sorted;
    for (const auto& f : flags_) sorted.push_back(&f);
    // The pointers are sorted, so usage lists flags by name and flags_ keeps its order.
    std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::string s = "Usage of " + program_ + ":\n";
    for (const Flag* f : sorted) {
        s += "  -" + f->name;
        if (f->text) s += " string";
        s += "\n    \t" + f->usage;
        if (!f->defaultText.empty()) {
            if (f->text) s += " (default \"" + f->defaultText + "\")";
            else s += " (default " + f->defaultText + ")";
        }
        s += "\n";
    }
    return s;
}

} // namespace jov
