/*
 * Reads and edits the MediaCache value, a list of product codes each preceded by ";". It also
 * writes and reads the record of what the cache copy placed in its folder, as REG_MULTI_SZ data.
 * Reading drops recorded paths that StaysBelow refuses. MergeEarlierContent folds an earlier
 * record into the current one, and the IsRecorded checks test a record's folders against the form
 * the install writes.
 */
#include "MediaCacheList.h"

#include <memory>
#include <unordered_set>

#include "FolderGuard.h"

bool MediaCacheLists(const CConvString& value, const CConvString& productCode) {
    // An empty code is never listed, whatever pieces the value holds.
    if (productCode.empty()) return false;
    int count = 0;
    std::unique_ptr<CConvString[]> pieces(CConvString(value).Split(&count, ";"));
    for (int i = 0; i < count; ++i)
        if (pieces[i].size() == productCode.size() && pieces[i].CompareNoCase(productCode.c_str()) == 0) return true;
    return false;
}

CConvString MediaCacheWithout(const CConvString& value, const CConvString& productCode) {
    CConvString out(value);
    CConvString entry(";");
    entry += productCode;
    // Unlike MediaCacheLists, this match is exact text. Example: ";A;B" without "B" gives ";A".
    out.Replace(entry.c_str(), "");
    return out;
}

CConvString MediaCacheWith(const CConvString& value, const CConvString& productCode) {
    CConvString out(value);
    // Nothing checks for an existing entry. Example: ";A" with "B" gives ";A;B", and an empty
    // value with "A" gives ";A".
    out += ";";
    out += productCode;
    return out;
}

// Every item starts with a non-empty tag, so even an empty field is never an empty item. Reading
// stops at the first empty item.
std::string SerializeCacheContent(const CacheContent& c) {
    std::string data;
    auto add = [&data](const char* tag, const CConvString& value) {
        data += tag;
        data += value;
        data.push_back('\0');
    };
    add("folder=", c.folder);
    add("created=", c.created);
    for (const auto& d : c.dirs) add("dir=", d);
    for (const auto& f : c.files) add("file=", f);
    data.push_back('\0');
    return data;
}

void MergeEarlierContent(CacheContent& content, const CacheContent& earlier) {
    auto merge = [](std::vector<CConvString>& into, const std::vector<CConvString>& more) {
        // Matching is by exact text. Duplicates already in `into` stay, and each new item is added
        // once even if `more` repeats it.
        std::unordered_set<std::string> seen(into.begin(), into.end());
        for (const CConvString& item : more)
            if (seen.insert(item).second) into.push_back(item);
    };
    merge(content.dirs, earlier.dirs);
    merge(content.files, earlier.files);
    // An empty earlier value keeps the current one.
    if (!earlier.created.empty()) content.created = earlier.created;
}

bool StaysBelow(const CConvString& relative, bool isFile) {
    if (relative.empty()) return false;
    // Put below a root of its own, the path parser's text of it must be the
    // text itself: "..", "." and "/" are rewritten by the parser, a leading
    // or doubled separator dropped, a drive or a wildcard refused.
    CConvString probe("C:\\");
    probe += relative;
    APath path;
    // The round trip refuses anything the parser would rewrite. Example: "a\..\b" prints otherwise
    // and fails.
    if (path.Parse(probe.c_str(), isFile) != 0 || path.GetFullPath() != probe) return false;
    if (HasNameEndingInDotOrBlank(path)) return false;
    // A file needs a name, and a folder needs at least one level. Example: "a\b\" as a folder has
    // two levels.
    return isFile ? !path.fileName.empty() : !path.directories.empty();
}

bool IsRecordedCacheFolder(const CConvString& text, APath& folder) {
    // The text must parse as a folder and print back unchanged before its names are checked.
    if (folder.ParseFolder(text.c_str()) != 0 || folder.GetFolder() != text) return false;
    return CheckFolderNames(folder) == FolderRefusal::None;
}

bool IsRecordedCreatedFolder(const CConvString& text, const APath& cacheFolder, APath& created) {
    // A drive or share root alone, with no levels, is refused.
    if (created.ParseFolder(text.c_str()) != 0 || created.GetFolder() != text || created.directories.empty())
        return false;
    // Both texts end in a separator: a prefix ends at a level.
    return StartsWithNoCase(cacheFolder.GetFolder(), text);
}

CacheContent DeserializeCacheContent(const char* data, unsigned long size) {
    CacheContent c;
    std::string item;
    // Each zero ends an item. Bytes after the last zero, with no zero of their own, are never read
    // as an item.
    for (unsigned long i = 0; i < size; ++i) {
        if (data[i] != '\0') {
            item.push_back(data[i]);
            continue;
        }
        // A second zero in a row is the list's end, so nothing after it is read.
        if (item.empty()) break;
        auto take = [&item](const char* tag, CConvString& out) {
            std::size_t n = std::char_traits<char>::length(tag);
            if (item.compare(0, n, tag) != 0) return false;
            out = item.substr(n).c_str();
            return true;
        };
        CConvString value;
        // Items with an unknown tag are skipped. A later "folder=" or "created=" replaces an
        // earlier one.
        if (take("folder=", value)) c.folder = value;
        else if (take("created=", value)) c.created = value;
        else if (take("dir=", value)) { if (StaysBelow(value, false)) c.dirs.push_back(value); }
        else if (take("file=", value)) { if (StaysBelow(value, true)) c.files.push_back(value); }
        item.clear();
    }
    return c;
}
