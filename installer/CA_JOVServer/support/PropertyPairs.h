// Name/value pairs and the CustomActionData text: the reader (a tokenizer
// with quoted runs, switches and assignments) and the writer forms.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "ConvString.h"

struct PropertyPair {
    CConvString name;
    CConvString value;
};

class CPropertyPairs {
public:
    using List = std::vector<PropertyPair>;
    using Position = List::const_iterator;

    CPropertyPairs(int unique = 1, int stripQuotes = 0, int maxPasses = 3, unsigned switchMode = 1)
        : unique(unique), stripQuotes(stripQuotes), maxPasses(maxPasses), switchMode(switchMode) {}
    virtual ~CPropertyPairs() = default;

    virtual int Parse(int argc, const char* const* argv);
    virtual int Parse(int count, const CConvString* tokens);
    // The CustomActionData reader.
    virtual int Parse(const char* text);
    // "name=value" entries up to a null entry.
    virtual int Parse(const char* const* list);
    // The getters read a value's leading digits only (LeadingDecimal); they
    // are false, leaving `out`, for a missing name or an empty value.
    virtual bool GetInt(const char* name, int& out) const;
    virtual bool GetFlag(const char* name, int& out) const;
    virtual bool GetInvertedFlag(const char* name, int& out) const;
    virtual bool HasValueNoCase(const char* name) const;
    virtual bool HasValue(const char* name) const;
    virtual int GetValue(const char* name, CConvString& out, bool noCase = false) const;
    virtual int Merge(const CPropertyPairs& other, bool overwrite, bool noCase);
    virtual int Add(const char* name, const char* value);
    virtual int Set(const char* name, const char* value);
    virtual Position Begin() const { return list.begin(); }
    virtual Position End() const { return list.end(); }
    virtual void Clear();
    virtual int Count() const { return static_cast<int>(list.size()); }
    virtual CConvString& ExpandReferences(CConvString& out, const char* text) const;
    virtual CConvString& ExpandReferencesOnce(CConvString& out, const char* text) const;
    // A new[] array of `count` copies (the caller frees it); 1627 for none.
    virtual int ArgvToStrings(int count, const char* const* argv, CConvString*& tokens) const;
    virtual int AddSwitch(const CConvString& token, const CConvString& prefix, int index, int& notHandled);
    virtual int ParseTokens(int count, const CConvString* tokens);

    const PropertyPair* Find(const char* name, bool noCase) const;
    void ParseAssignment(const CConvString& token);

    // The tokens of a CustomActionData text, as the reader cuts it.
    static std::vector<CConvString> Tokenize(const char* text);

    int unique;
    int stripQuotes;
    int maxPasses;
    unsigned switchMode;

private:
    PropertyPair* FindExact(const char* name);
    int Store(const char* name, const char* value) { return unique ? Set(name, value) : Add(name, value); }
    void Append(PropertyPair pair);

    // The pairs in insertion order, and beside them the position of the
    // first pair of each name, by the exact name and by the name with its
    // ASCII letters in lower case: a look-up costs the same however many
    // pairs there are, so reading a hand-over stays linear in its length.
    // Pairs are only appended or changed in place (or all cleared), so the
    // positions stay right.
    List list;
    std::unordered_map<std::string, size_t> exactIndex;
    std::unordered_map<std::string, size_t> foldedIndex;
};

// Writer forms of the CustomActionData text.
// ` "name=value"`: a double quote inside the value is doubled, so the value
// reads back whole and cannot end its pair or add pairs of its own.
void AppendQuotedPair(CConvString& cad, const char* name, const char* value);
// ` "name=value" `: the same with a blank after it.
void AppendCADPair(CConvString& cad, const char* name, const char* value);
// ` Action=<word> `: the action word of a deferred pass that branches.
void AppendCADAction(CConvString& cad, const char* word);
