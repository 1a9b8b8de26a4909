// CPropertyPairs: parsers, getters, list changes, reference expansion and
// the CustomActionData writer forms.
#include "PropertyPairs.h"

#include <cstring>
#include <utility>

namespace {

// A name as CConvString::CompareNoCase compares it: the classic locale's
// lower case of each character (only A to Z change).
std::string folded(const std::string& name)
{
    std::string out(name);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

} // namespace

// ArgvToStrings fails for a count of zero or less or a null argv; that code returns here with
// nothing allocated to free.
int CPropertyPairs::Parse(int argc, const char* const* argv)
{
    CConvString* tokens = nullptr;
    int result = ArgvToStrings(argc, argv, tokens);
    if (result != 0)
        return result;
    result = ParseTokens(argc, tokens);
    delete[] tokens;
    return result;
}

int CPropertyPairs::Parse(int count, const CConvString* tokens)
{
    return ParseTokens(count, tokens);
}

// Cuts at blanks and tabs outside double quotes; a quote toggles quoting and is dropped, and a
// doubled quote inside quotes gives one literal quote. Starting from one empty token, empty text
// gives one empty token, and two blanks in a row leave an empty token between them. Example: a "b
// c" "x""y" gives a, b c and x"y.
std::vector<CConvString> CPropertyPairs::Tokenize(const char* text)
{
    std::vector<CConvString> tokens(1);
    bool quoted = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        // A lead byte travels with its trail byte, so a trail byte equal to a quote or blank
        // neither toggles quoting nor cuts the token.
        if (IsDBCSLeadByte(static_cast<BYTE>(c)) && p[1]) {
            tokens.back() += c;
            tokens.back() += *++p;
            continue;
        }
        if (c == '"') {
            if (quoted && p[1] == '"') {
                tokens.back() += '"';
                ++p;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && (c == ' ' || c == '\t')) {
            tokens.emplace_back();
        } else {
            tokens.back() += c;
        }
    }
    return tokens;
}

int CPropertyPairs::Parse(const char* text)
{
    std::vector<CConvString> tokens = Tokenize(text);
    return ParseTokens(static_cast<int>(tokens.size()), tokens.data());
}

// Entries with no '=' or starting with '=' are skipped; only the value is trimmed, and quotes are
// kept. Always returns 0.
int CPropertyPairs::Parse(const char* const* entries)
{
    for (const char* const* e = entries; e && *e; ++e) {
        CConvString entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        CConvString name(entry.substr(0, eq));
        CConvString value(entry.substr(eq + 1));
        value.TrimLeft();
        value.TrimRight();
        Store(name, value);
    }
    return 0;
}

bool CPropertyPairs::GetInt(const char* name, int& out) const
{
    if (!HasValue(name))
        return false;
    CConvString value;
    GetValue(name, value);
    out = static_cast<int>(LeadingDecimal(value));
    return true;
}

bool CPropertyPairs::GetFlag(const char* name, int& out) const
{
    if (!HasValue(name))
        return false;
    CConvString value;
    GetValue(name, value);
    // 1 for a nonzero leading number or for a value equal to Y in either case, otherwise 0.
    out = (LeadingDecimal(value) != 0 || value.CompareNoCase("Y") == 0) ? 1 : 0;
    return true;
}

bool CPropertyPairs::GetInvertedFlag(const char* name, int& out) const
{
    if (!HasValue(name))
        return false;
    CConvString value;
    GetValue(name, value);
    out = LeadingDecimal(value) == 0 ? 1 : 0;
    return true;
}

bool CPropertyPairs::HasValueNoCase(const char* name) const
{
    const PropertyPair* pair = Find(name, true);
    return pair && !pair->value.empty();
}

bool CPropertyPairs::HasValue(const char* name) const
{
    const PropertyPair* pair = Find(name, false);
    return pair && !pair->value.empty();
}

// Returns the value's length, so 0 stands for a missing name and an empty value alike.
int CPropertyPairs::GetValue(const char* name, CConvString& out, bool noCase) const
{
    const PropertyPair* pair = Find(name, noCase);
    if (!pair) {
        out.clear();
        return 0;
    }
    out = pair->value;
    return static_cast<int>(out.size());
}

// Only the first pair of a name here is matched, unnamed pairs are always appended, and `unique`
// is not consulted. Pairs appended earlier in this loop match too: other's A=1 then A=2, with
// overwrite and no A here, end as one pair A=2.
int CPropertyPairs::Merge(const CPropertyPairs& other, bool overwrite, bool noCase)
{
    // A copy: `other` may be this list.
    const List incoming = other.list;
    for (const PropertyPair& pair : incoming) {
        PropertyPair* mine = nullptr;
        if (!pair.name.empty())
            mine = const_cast<PropertyPair*>(Find(pair.name, noCase));
        if (mine) {
            if (overwrite)
                mine->value = pair.value;
        } else {
            Append(pair);
        }
    }
    return 1;
}

int CPropertyPairs::Add(const char* name, const char* value)
{
    Append(PropertyPair{CConvString(name ? name : ""), CConvString(value ? value : "")});
    return 1;
}

void CPropertyPairs::Append(PropertyPair pair)
{
    // Taken before push_back, this is the new pair's index. Empty names are never indexed, just as
    // Find refuses them.
    const size_t position = list.size();
    if (!pair.name.empty()) {
        // emplace keeps an existing entry: the first pair of a name counts.
        exactIndex.emplace(pair.name, position);
        foldedIndex.emplace(folded(pair.name), position);
    }
    list.push_back(std::move(pair));
}

void CPropertyPairs::Clear()
{
    list.clear();
    exactIndex.clear();
    foldedIndex.clear();
}

// Only an exact-case match is changed; a name that differs only in case is appended as a new pair.
int CPropertyPairs::Set(const char* name, const char* value)
{
    if (PropertyPair* pair = FindExact(name)) {
        pair->value = value ? value : "";
        return 1;
    }
    return Add(name, value);
}

// One left-to-right scan: the first two % signs pair up, the text after the second is expanded
// recursively, and a replacement is not rescanned in this pass. %% gives %, a known name (in any
// case) gives its value, and an unknown one stays as written. With A=x%B% and B=y, %A%-%B% gives
// x%B%-y.
CConvString& CPropertyPairs::ExpandReferencesOnce(CConvString& out, const char* text) const
{
    const CConvString input(text ? text : "");
    out = input;
    size_t open = input.find('%');
    if (open == std::string::npos)
        return out;
    size_t close = input.find('%', open + 1);
    if (close == std::string::npos)
        return out;
    CConvString name(input.substr(open + 1, close - open - 1));
    CConvString replacement;
    if (name.empty()) {
        replacement = "%";
    } else if (const PropertyPair* pair = Find(name, true)) {
        replacement = pair->value;
    } else {
        replacement = "%" + name + "%";
    }
    CConvString rest;
    ExpandReferencesOnce(rest, input.substr(close + 1).c_str());
    out = input.substr(0, open) + replacement + rest;
    return out;
}

// A negative maxPasses turns expansion off, 0 means one pass, and passes stop once no % remains.
// The second pass turns x%B%-y into xy-y; a %% escape lasts only one pass, as %%B%% becomes %B%
// and then y.
CConvString& CPropertyPairs::ExpandReferences(CConvString& out, const char* text) const
{
    out = text ? text : "";
    if (maxPasses < 0)
        return out;
    int passes = maxPasses == 0 ? 1 : maxPasses;
    for (int i = 0; i < passes && out.find('%') != std::string::npos; ++i) {
        CConvString next;
        ExpandReferencesOnce(next, out);
        out = std::move(next);
    }
    return out;
}

int CPropertyPairs::ArgvToStrings(int count, const char* const* argv, CConvString*& tokens) const
{
    if (count <= 0 || !argv)
        return ERROR_FUNCTION_FAILED;
    tokens = new CConvString[static_cast<size_t>(count)];
    for (int i = 0; i < count; ++i)
        tokens[i] = argv[i] ? argv[i] : "";
    return 0;
}

// The prefix may sit anywhere in the token, not only at its start. A missing or empty prefix
// returns -1 and leaves notHandled as it was; otherwise the pair is stored under SLASH_ plus a
// name, whichever prefix matched.
int CPropertyPairs::AddSwitch(const CConvString& token, const CConvString& prefix, int index, int& notHandled)
{
    size_t at = token.find(prefix);
    if (prefix.empty() || at == std::string::npos)
        return -1;
    notHandled = 0;
    CConvString indexText;
    indexText.Format("%d", index);
    size_t after = at + prefix.size();
    CConvString name, value;
    // Here the one character after the prefix is the name and the trimmed rest the value, or the
    // index when that is empty: /Qn at index 3 gives SLASH_Q=n, /Q gives SLASH_Q=3. Higher modes
    // name the whole rest: /quiet at 2 gives SLASH_quiet=2.
    if (switchMode <= 1) {
        // A token that ends in the prefix gives an empty name.
        if (after < token.size()) {
            name = token.substr(after, 1);
            value = token.substr(after + 1);
            value.TrimLeft();
            value.TrimRight();
        }
        if (value.empty())
            value = indexText;
    } else {
        name = token.substr(after);
        value = indexText;
    }
    CConvString pairName("SLASH_");
    pairName += name;
    return Store(pairName, value);
}

int CPropertyPairs::ParseTokens(int count, const CConvString* tokens)
{
    // Names use the token's index, so ARG_n keeps gaps: A=1 foo gives ARG_1=foo.
    for (int i = 0; i < count; ++i) {
        const CConvString& token = tokens[i];
        // An '=' anywhere wins over a switch, so /a=b stores the name /a with the value b.
        if (!token.empty() && token.find('=') != std::string::npos) {
            ParseAssignment(token);
            continue;
        }
        if (switchMode != 0) {
            int notHandled = 1;
            AddSwitch(token, "/", i, notHandled);
            if (switchMode >= 3 && notHandled)
                AddSwitch(token, "-", i, notHandled);
            if (!notHandled)
                continue;
        }
        // "ARG_%d", without a formatting buffer for each of many tokens.
        const CConvString name("ARG_" + std::to_string(i));
        Store(name, token);
    }
    return 0;
}

// The pointer is into `list`, so a later append may move the pairs and leave it dangling.
const PropertyPair* CPropertyPairs::Find(const char* name, bool noCase) const
{
    if (!name || !*name)
        return nullptr;
    const auto& index = noCase ? foldedIndex : exactIndex;
    const auto found = index.find(noCase ? folded(name) : std::string(name));
    return found == index.end() ? nullptr : &list[found->second];
}

PropertyPair* CPropertyPairs::FindExact(const char* name)
{
    return const_cast<PropertyPair*>(Find(name, false));
}

void CPropertyPairs::ParseAssignment(const CConvString& token)
{
    // Cuts at the first '=': A=b=c gives A and b=c, and =x stores an empty name, which is appended
    // unindexed.
    size_t eq = token.find('=');
    if (eq == std::string::npos)
        return;
    CConvString name(token.substr(0, eq));
    CConvString value(token.substr(eq + 1));
    name.TrimLeft();
    name.TrimRight();
    value.TrimLeft();
    value.TrimRight();
    // "x" gives x and a lone quote gives an empty value; tokens from Parse(text) have already lost
    // their quotes in Tokenize.
    if (stripQuotes && !value.empty() && value.front() == '"' && value.back() == '"')
        value = value.size() >= 2 ? CConvString(value.substr(1, value.size() - 2)) : CConvString();
    Store(name, value);
}

// The value say "hi" under the name A gives  "A=say ""hi""", which Tokenize reads back as the
// single token A=say "hi".
void AppendQuotedPair(CConvString& cad, const char* name, const char* value)
{
    CConvString quoted(value ? value : "");
    quoted.Replace("\"", "\"\"");
    cad += " \"";
    cad += name ? name : "";
    cad += "=";
    cad += quoted;
    cad += "\"";
}

void AppendCADPair(CConvString& cad, const char* name, const char* value)
{
    AppendQuotedPair(cad, name, value);
    cad += " ";
}

// The word is not quoted, so it reads back whole only while it has no blank or tab.
void AppendCADAction(CConvString& cad, const char* word)
{
    cad += " Action=";
    cad += word ? word : "";
    cad += " ";
}
