/*
 * Parses Windows path text into a root, a directory list and a file name, and rebuilds those parts
 * as text in several forms. Each scan steps through the text with AnsiCharSize, so only
 * single-byte characters are tested against separators. Parse is the entry point: it turns '/'
 * into '\', takes a UNC or drive root, then walks the elements with ForEachElement, skipping "."
 * and applying "..". The getters build on GetRoot, GetFolderText and fileName, and RemoveSubPath
 * reparses a cut prefix and appends the remainder through AppendDirectories. Failures return 87
 * (ERROR_INVALID_PARAMETER).
 */
#include "APath.h"

#include <windows.h>

#include <cstring>
#include <locale>
#include <string>

namespace {

// Characters that no file or directory name may hold; only single-byte
// characters can be one of them.
bool HasForbiddenCharacter(const std::string& element) {
    for (size_t i = 0; i < element.size(); i += AnsiCharSize(element, i)) {
        // The nul test is needed because strchr matches the string's own terminator. Without it,
        // an embedded '\0' would count as forbidden.
        if (AnsiCharSize(element, i) == 1 && element[i] != '\0' && std::strchr("/\\*:?<>|\"", element[i]) != nullptr)
            return true;
    }
    return false;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Position of the first separator of `separators` at or after `from`.
size_t FindSeparator(const std::string& text, size_t from, const char* separators) {
    for (size_t i = from; i < text.size(); i += AnsiCharSize(text, i)) {
        // As in HasForbiddenCharacter, the '\0' test keeps strchr's terminator match from turning
        // an embedded nul into a separator.
        if (AnsiCharSize(text, i) == 1 && text[i] != '\0' && std::strchr(separators, text[i]) != nullptr) return i;
    }
    return std::string::npos;
}

// Pieces of a separated text, empty ones included.
template <class Visit>
void ForEachElement(const std::string& text, Visit visit, const char* separators = "\\") {
    size_t start = 0;
    for (;;) {
        size_t end = FindSeparator(text, start, separators);
        bool last = end == std::string::npos;
        // The text a\\b (two backslashes) gives the elements "a", "" and "b", and only "b" is
        // passed with last set. A text with no separator gives one element.
        std::string element = text.substr(start, last ? std::string::npos : end - start);
        // A visitor that returns false ends the walk early, as Parse does on a forbidden element.
        if (!visit(element, last)) return;
        if (last) return;
        start = end + 1;
    }
}

// Doubled backslashes made single, scanning from the left.
CConvString WithoutDoubledBackslashes(const std::string& text) {
    CConvString out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = AnsiCharSize(text, i);
        out.append(text, i, n);
        // Only a backslash that is directly followed by another is collapsed, working left to
        // right. Example: a\\\b (three backslashes) becomes a\\b (two).
        if (n == 1 && text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
        i += n;
    }
    return out;
}

} // namespace

std::vector<CConvString> SplitPathElements(const std::string& text) {
    std::vector<CConvString> elements;
    ForEachElement(
        text,
        [&](const std::string& element, bool) {
            elements.emplace_back(element);
            return true;
        },
        "\\/");
    return elements;
}

APath::APath(const char* text, bool hasFileName) {
    Parse(text, hasFileName);
}

unsigned APath::Parse(const char* text, bool hasFileName) {
    Clear();
    if (text == nullptr || *text == '\0') return 0;

    CConvString work(text);
    for (size_t i = 0; i < work.size(); i += AnsiCharSize(work, i))
        if (work[i] == '/') work[i] = '\\';
    work.TrimLeft();

    if (ParseUncRoot(work.c_str()) == 0) {
        // GetRoot rebuilds "\\server\share" from the parsed parts, so its length equals the prefix
        // just consumed. Example: \\srv\sh\a leaves \a, which yields the elements "" and "a".
        work.erase(0, GetRoot().size());
    } else {
        if (work.size() < 2 || AnsiCharSize(work, 0) != 1 || work[1] != ':') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return ERROR_INVALID_PARAMETER;
        }
        // A character that is no letter leaves the drive unset: the path is
        // then not valid.
        SetDrive(work[0]);
        // Only the letter and the colon: a separator after them is an empty
        // element, and "C:name" keeps its first character.
        work.erase(0, 2);
    }

    unsigned result = 0;
    ForEachElement(work, [&](const std::string& element, bool last) {
        // Empty elements come from a leading, trailing or doubled separator. They are skipped
        // along with ".".
        if (element.empty() || element == ".") return true;
        if (HasForbiddenCharacter(element)) {
            Clear();
            SetLastError(ERROR_INVALID_PARAMETER);
            result = ERROR_INVALID_PARAMETER;
            return false;
        }
        if (element == "..") {
            // A ".." with no directory left is simply dropped, so C:\..\a parses as C:\a\.
            RemoveLastDirectory();
        } else if (hasFileName && last) {
            fileName = element;
        } else {
            directories.push_back(element);
        }
        return true;
    });
    return result;
}

unsigned APath::ParseFolder(const char* text) {
    return Parse(text, false);
}

unsigned APath::ParseUncRoot(const char* text) {
    if (text == nullptr || text[0] != '\\' || text[1] != '\\') return ERROR_INVALID_PARAMETER;
    std::string rest(text + 2);
    size_t slash = FindAnsiChar(rest, '\\');
    // A server name needs a backslash after it, so \\srv alone fails.
    if (slash == std::string::npos) return ERROR_INVALID_PARAMETER;
    std::string serverName = rest.substr(0, slash);
    rest.erase(0, slash + 1);
    if (rest.empty()) {
        server.clear();
        return ERROR_INVALID_PARAMETER;
    }
    server = serverName;
    share = rest.substr(0, FindAnsiChar(rest, '\\'));
    isUnc = true;
    return 0;
}

unsigned APath::SetDrive(char letter) {
    if (!IsAsciiLetter(letter)) return ERROR_INVALID_PARAMETER;
    isUnc = false;
    server.clear();
    share.clear();
    drive = letter;
    return 0;
}

CConvString APath::GetRoot() const {
    CConvString root;
    // A root is produced only when a drive letter is set, or when both the server and the share
    // are set. Otherwise the root is "", which IsValid reads as having no root.
    if (!isUnc && drive != 0) {
        root.Format("%c:", drive);
    } else if (isUnc && !server.empty() && !share.empty()) {
        root = "\\\\" + server + "\\" + share;
    }
    return root;
}

CConvString APath::GetFolderText() const {
    CConvString text;
    for (const CConvString& directory : directories) {
        text += "\\";
        text += directory;
    }
    // The closing backslash is always added. With no directories the result is "\", so GetFolder
    // gives "C:\".
    text += "\\";
    return text;
}

CConvString APath::GetFolder() const {
    CConvString folder = GetRoot();
    folder += GetFolderText();
    return folder;
}

CConvString APath::GetFullPath() const {
    CConvString path = GetFolder();
    path += fileName;
    return path;
}

APath APath::GetRelativePath() const {
    APath relative;
    relative.isRelative = true;
    relative.directories = directories;
    relative.fileName = fileName;
    return relative;
}

APath APath::GetRelativeFolder() const {
    APath relative = GetRelativePath();
    relative.fileName.clear();
    return relative;
}

APath& APath::RemoveSubPath(const char* piece) {
    SetLastError(0);
    if (piece == nullptr || *piece == '\0') return *this;

    CConvString lowPiece = WithoutDoubledBackslashes(piece);
    lowPiece.MakeLower(std::locale());
    CConvString folder = GetFolder();
    CConvString lowFolder = folder;
    lowFolder.MakeLower(std::locale());

    size_t at = FindAnsiText(lowFolder, lowPiece);
    if (at == std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return *this;
    }
    APath cut;
    // A piece found at position 0 leaves an empty prefix. That parses with 0 into an empty path
    // with no root.
    if (cut.Parse(folder.substr(0, at).c_str(), false) != 0) return *this;
    // Nothing below the piece leaves 87 as the last error: the callers read
    // that as "not inside".
    cut.AppendDirectories(folder.substr(at + lowPiece.size()).c_str());
    if (!cut.IsValid() && IsValid()) cut.MakeRelative();
    cut.fileName = fileName;
    *this = cut;
    return *this;
}

unsigned APath::MakeRelative() {
    isUnc = false;
    drive = 0;
    server.clear();
    share.clear();
    isRelative = true;
    return 0;
}

void APath::Clear() {
    drive = 0;
    server.clear();
    share.clear();
    directories.clear();
    fileName.clear();
    isUnc = false;
}

unsigned APath::SetFileName(const char* name) {
    fileName = name;
    return 0;
}

bool APath::RemoveLastDirectory() {
    if (directories.empty()) return false;
    directories.pop_back();
    return true;
}

bool APath::IsValid() const {
    // An absolute path is valid exactly when it has a root. A relative one is valid when it has
    // any directory or a file name.
    if (!isRelative) return !GetRoot().empty();
    return !directories.empty() || !fileName.empty();
}

unsigned APath::AppendDirectories(const char* text) {
    if (text == nullptr || *text == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    ForEachElement(text, [&](const std::string& element, bool) {
        if (element.empty() || element == ".") return true;
        if (element == "..")
            RemoveLastDirectory();
        else
            directories.push_back(element);
        return true;
    });
    return 0;
}

bool APath::SameRoot(const APath& other) const {
    if (isUnc != other.isUnc) return false;
    if (isUnc) return server.CompareNoCase(other.server) == 0 && share.CompareNoCase(other.share) == 0;
    // Two non-UNC paths with no drive set (drive 0) count as having the same root.
    return AsciiLower(drive) == AsciiLower(other.drive);
}

bool APath::operator==(const APath& other) const {
    return SameRoot(other) && GetFolderText().CompareNoCase(other.GetFolderText()) == 0 &&
           fileName.CompareNoCase(other.fileName) == 0;
}

bool APath::ContainsFolder(const APath& other) const {
    // If `other` has fewer directories, it cannot lie inside this folder. Equal counts with
    // matching names mean it is the same folder.
    if (!SameRoot(other) || other.directories.size() < directories.size()) return false;
    for (size_t i = 0; i < directories.size(); ++i)
        if (directories[i].CompareNoCase(other.directories[i]) != 0) return false;
    return true;
}

std::wstring APath::GetLongPathW() const {
    std::wstring out;
    if (isRelative || !IsValid()) {
        NarrowToWide(out, GetFullPath());
        return out;
    }
    CConvString text = isUnc ? "UNC\\" + server + "\\" + share : GetRoot();
    for (const CConvString& directory : directories) {
        text += "\\";
        text += directory;
    }
    if (!fileName.empty()) {
        text += "\\";
        text += fileName;
    } else if (directories.empty()) {
        text += "\\";
    }
    NarrowToWide(out, text);
    return L"\\\\?\\" + out;
}
