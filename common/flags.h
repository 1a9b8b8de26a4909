// Command-line flags of jovservice and jovpatch. A flag is written with one
// leading dash (two are accepted too); a text flag as "-name value" or
// "-name=value"; a switch as "-name" or "-name=<bool>" (1, 0, t, f, true,
// false, TRUE, FALSE, True, False). Parsing stops at the first word that is
// not a flag, or after "--"; the words left are the arguments.
#pragma once
#include <string>
#include <vector>

namespace jov {

class FlagSet {
public:
    explicit FlagSet(std::string program) : program_(std::move(program)) {}
    // The pointers must outlive the parse; they hold the defaults on entry.
    void addSwitch(const std::string& name, bool* value, const std::string& usage);
    void addText(const std::string& name, std::string* value, const std::string& usage);

    enum class Result { Ok, Help, Error };
    // Parses the arguments after the program name. On Help the caller prints
    // usage() on standard output and exits 0; on Error, error() and usage()
    // go to standard error and the exit code is 2.
    Result parse(const std::vector<std::string>& args);
    const std::vector<std::string>& rest() const { return rest_; }
    const std::string& error() const { return error_; }  // one line, line end included
    std::string usage() const;                           // "Usage of <program>:" and every flag

private:
    struct Flag {
        std::string name, usage, defaultText;
        bool* sw = nullptr;
        std::string* text = nullptr;
    };
    Flag* find(const std::string& name);
    std::string program_;
    std::vector<Flag> flags_;
    std::vector<std::string> rest_;
    std::string error_;
};

// Reads a switch's value word; false when it is not one of the accepted words.
bool parseBoolWord(const std::string& word, bool& value);

} // namespace jov
