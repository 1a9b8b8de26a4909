/*
 * Parses Windows path text into a root (a drive letter or a UNC server and share), a list of
 * directories and an optional file name, and builds text back from those parts. Parse turns
 * slashes into backslashes, takes the root, then folds each backslash-separated element: empty and
 * "." are skipped, ".." drops the last directory, and an element with a forbidden character clears
 * the whole path. GetRoot, GetFolderText, GetFolder and GetFullPath join the parts again, every
 * folder text ending in a backslash. RemoveSubPath and the relative getters cut the root or a
 * matching stretch of folders away, and comparison ignores case.
 */
#include "APath.h"

#include <windows.h>

#include <cctype>
#include <locale>
#include <string>

namespace {

// Characters that no file or directory name may hold.
bool HasForbiddenCharacter(const std::string& element) {
    // The colon is forbidden too, so once the drive is taken off no element may hold one.
    return element.find_first_of("/\\*:?<>|\"") != std::string::npos;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Pieces of a backslash-separated text, empty ones included.
template <class Visit>
void ForEachElement(const std::string& text, Visit visit) {
    // "a\\\\b\\" gives "a", "", "b" and a last empty element, so text ending in a separator ends
    // on an empty piece.
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\\', start);
        bool last = end == std::string::npos;
        std::string element = text.substr(start, last ? std::string::npos : end - start);
        if (!visit(element, last)) return;
        if (last) return;
        start = end + 1;
    }
}

} // namespace

APath::APath(const char* text, bool hasFileName) {
    Parse(text, hasFileName);
}

unsigned APath::Parse(const char* text, bool hasFileName) {
    Clear();
    // Empty text leaves a cleared path and returns 0, not an error.
    if (text == nullptr || *text == '\0') return 0;

    CConvString work(text);
    for (char& c : work)
        if (c == '/') c = '\\';
    work.TrimLeft();

    // ParseUncRoot returns 0 on success; "\\\\srv\\sh\\d\\f.txt" rebuilds the root "\\\\srv\\sh",
    // whose 8 characters are erased to leave "\\d\\f.txt".
    if (ParseUncRoot(work.c_str()) == 0) {
        work.erase(0, GetRoot().size());
    } else {
        // Text with neither a UNC root nor a drive colon, such as "dir\\f.txt", is rejected with
        // 87.
        if (work.size() < 2 || work[1] != ':') {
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
        if (element.empty() || element == ".") return true;
        if (HasForbiddenCharacter(element)) {
            Clear();
            SetLastError(ERROR_INVALID_PARAMETER);
            result = ERROR_INVALID_PARAMETER;
            return false;
        }
        // ".." above the root is dropped silently: "C:\\a\\..\\..\\b" keeps only "b".
        if (element == "..") {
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

// "\\\\srv" with no separator and "\\\\srv\\" with nothing after it both give 87; "\\\\srv\\sh\\x"
// gives server "srv" and share "sh".
unsigned APath::ParseUncRoot(const char* text) {
    if (text == nullptr || text[0] != '\\' || text[1] != '\\') return ERROR_INVALID_PARAMETER;
    std::string rest(text + 2);
    size_t slash = rest.find('\\');
    if (slash == std::string::npos) return ERROR_INVALID_PARAMETER;
    std::string serverName = rest.substr(0, slash);
    rest.erase(0, slash + 1);
    if (rest.empty()) {
        server.clear();
        return ERROR_INVALID_PARAMETER;
    }
    server = serverName;
    // Only the share is taken here; the text after it is left for the element loop.
    share = rest.substr(0, rest.find('\\'));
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

// Relative paths and paths without a drive or UNC parts have an empty root.
CConvString APath::GetRoot() const {
    CConvString root;
    if (!isUnc && drive != 0) {
        root.Format("%c:", drive);
    } else if (isUnc && !server.empty() && !share.empty()) {
        root = "\\\\" + server + "\\" + share;
    }
    return root;
}

// Directories {a, b} give "\\a\\b\\"; with none the text is a lone backslash.
CConvString APath::GetFolderText() const {
    CConvString text;
    for (const CConvString& directory : directories) {
        text += "\\";
        text += directory;
    }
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

// Matching ignores case and collapses doubled backslashes in the piece: in "C:\\prog\\app\\data\\"
// the piece "\\app\\" is found at 7, the text before it reparses to C:\\prog, and "data\\" is
// appended, giving "C:\\prog\\data\\" with the file name kept.
APath& APath::RemoveSubPath(const char* piece) {
    SetLastError(0);
    if (piece == nullptr || *piece == '\0') return *this;

    CConvString lowPiece(piece);
    lowPiece.MakeLower(std::locale());
    lowPiece.Replace("\\\\", "\\");
    CConvString folder = GetFolder();
    CConvString lowFolder = folder;
    lowFolder.MakeLower(std::locale());

    size_t at = lowFolder.find(lowPiece);
    if (at == std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return *this;
    }
    APath cut;
    if (cut.Parse(folder.substr(0, at).c_str(), false) != 0) return *this;
    // Nothing below the piece leaves 87 as the last error: the callers read
    // that as "not inside".
    cut.AppendDirectories(folder.substr(at + lowPiece.size()).c_str());
    // A match at the very start leaves an empty, invalid prefix, so the remaining folders become a
    // relative path.
    if (!cut.IsValid() && IsValid()) cut.MakeRelative();
    cut.fileName = fileName;
    *this = cut;
    return *this;
}

// The root is dropped but directories and the file name stay.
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

// An absolute path needs a root; a relative one needs at least one directory or a file name.
bool APath::IsValid() const {
    if (!isRelative) return !GetRoot().empty();
    return !directories.empty() || !fileName.empty();
}

// Folds elements like Parse but checks no characters and makes every element a directory, the last
// one included.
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

// isRelative is not compared; "C:\\A\\x" equals "c:\\a\\X".
bool APath::operator==(const APath& other) const {
    if (isUnc != other.isUnc) return false;
    if (isUnc) {
        if (server.CompareNoCase(other.server) != 0 || share.CompareNoCase(other.share) != 0)
            return false;
    } else {
        auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
        if (fold(drive) != fold(other.drive)) return false;
    }
    return GetFolderText().CompareNoCase(other.GetFolderText()) == 0 &&
           fileName.CompareNoCase(other.fileName) == 0;
}
