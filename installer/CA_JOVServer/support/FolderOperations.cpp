// Folder copy, move and removal. Every file-system call takes the "\\?\"
// form of its path (APath::GetLongPathW): trees deeper than MAX_PATH are
// handled whole, and names are used exactly as the walk found them.
#include "FolderOperations.h"

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kUniqueNameTries = 200;

CConvString Formatted(const char* format, const char* a) {
    CConvString out;
    out.Format(format, a);
    return out;
}

// The file `name` in `folder`.
std::wstring LongFilePath(const APath& folder, const CConvString& name) {
    APath file = folder;
    file.fileName = name;
    return file.GetLongPathW();
}

// The long form of a path text; a text that is no rooted path is passed on
// as it is, so that the call reports what is wrong with it.
std::wstring LongPathOf(const char* text, bool hasFileName) {
    APath path;
    const DWORD error = GetLastError();
    if (text != nullptr && path.Parse(text, hasFileName) == 0 && path.IsValid()) return path.GetLongPathW();
    SetLastError(error);
    std::wstring out;
    NarrowToWide(out, text != nullptr ? text : "");
    return out;
}

bool IsDirectoryW(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the folder holds anything; a folder that cannot be searched
// counts as empty.
bool HoldsAnything(const APath& folder) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(LongFilePath(folder, "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool holds = false;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            holds = true;
            break;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return holds;
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy or move

FO_Copy_or_MoveFolderEnumerationToDestination::FO_Copy_or_MoveFolderEnumerationToDestination(
    const char* source, const char* destination, int flags_, ProgressInfo* progress_)
    : sourceText(source), destinationText(destination), flags(flags_), progress(progress_) {
    sourceFolder.Parse(source, false);
    destinationFolder.Parse(destination, false);
}

void FO_Copy_or_MoveFolderEnumerationToDestination::WriteLine(const CConvString& text) const {
    if (progress != nullptr) progress->WriteLine(text);
}

void FO_Copy_or_MoveFolderEnumerationToDestination::Write(const CConvString& text) const {
    if (progress != nullptr) progress->Write(text);
}

void FO_Copy_or_MoveFolderEnumerationToDestination::WriteError(DWORD code) const {
    if (progress != nullptr) progress->WriteSystemMessage(static_cast<int>(code));
}

APath FO_Copy_or_MoveFolderEnumerationToDestination::MapBelow(const APath& folder, const APath& base,
                                                              bool& below) const {
    // Not below the base: the folder's whole directory chain.
    size_t first = 0;
    below = false;
    if (base.IsValid() && base.ContainsFolder(folder)) {
        first = base.directories.size();
        below = folder.directories.size() > first;
    }
    // The names are taken one by one as they are, never split again.
    APath target = destinationFolder;
    for (size_t i = first; i < folder.directories.size(); ++i) target.directories.push_back(folder.directories[i]);
    return target;
}

void FO_Copy_or_MoveFolderEnumerationToDestination::operator()(const FolderDictionary::value_type& entry) {
    const FolderEnumerationInfo& record = entry.second;
    if (!destinationFolder.IsValid()) {
        WriteLine(Formatted("Destination folder '%s' is invalid.", destinationFolder.GetFolder().c_str()));
        return;
    }
    bool below = false;
    const APath target = MapBelow(record.folder, sourceFolder, below);
    if ((flags & FOLDEROP_MOVE) != 0 && below) emptiedFolders.push_back(CConvString(entry.first));

    const CConvString targetText = target.GetFolder();
    WriteLine(Formatted("Creating folder %s.", targetText.c_str()));
    if (!CreateDirectoryTree(target)) {
        const DWORD error = GetLastError();
        WriteLine(Formatted("Error creating folder %s.", targetText.c_str()));
        WriteError(error);
    }
    CConvString acting;
    acting.Format("Acting on %d files", static_cast<int>(record.files.size()));
    WriteLine(acting);

    const CConvString sourceFolderText = record.folder.GetFolder();
    for (const FileEnumerationInfo& file : record.files) {
        const CConvString from = sourceFolderText + file.name;
        const CConvString to = targetText + file.name;
        CConvString line;
        line.Format("%s to %s.", from.c_str(), to.c_str());
        Write(line);
        const std::wstring longFrom = LongFilePath(record.folder, file.name);
        const std::wstring longTo = LongFilePath(target, file.name);
        BOOL ok;
        if ((flags & FOLDEROP_MOVE) != 0) {
            ok = MoveFileExW(longFrom.c_str(), longTo.c_str(), static_cast<DWORD>(flags) >> 16);
        } else {
            ok = CopyFileW(longFrom.c_str(), longTo.c_str(), (flags & FOLDEROP_FAIL_IF_EXISTS) != 0);
        }
        if (!ok) {
            const DWORD error = GetLastError();
            WriteLine(" (Failed).");
            WriteError(error);
            continue;
        }
        WriteLine(" (Success).");
        if ((flags & FOLDEROP_CLEAR_READONLY) != 0 && (file.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesW(longTo.c_str(), file.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
        if ((flags & FOLDEROP_COPY_TIMES) != 0) {
            HANDLE h = CreateFileW(longTo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                SetFileTime(h, &file.creationTime, &file.lastWriteTime, &file.lastWriteTime);
                CloseHandle(h);
            }
        }
    }
}

void CopyEnumeratedTree(const FolderEnumerator& enumerator, const char* destination, bool move) {
    // MoveFileEx's flags ride in the high word.
    constexpr int kMoveFileFlags = (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) << 16;
    int flags = FOLDEROP_COPY_TIMES | FOLDEROP_CLEAR_READONLY;
    if (move) flags |= FOLDEROP_MOVE | kMoveFileFlags;
    CConvString root;
    enumerator.GetRootFolder(root);
    OutputDebugStringProgressInfo progress;
    FO_Copy_or_MoveFolderEnumerationToDestination copy(root.c_str(), destination, flags, &progress);
    for (const auto& folder : enumerator.folders) copy(folder);
    if (move) copy.RemoveEmptiedFolders();
}

int FO_Copy_or_MoveFolderEnumerationToDestination::RemoveEmptiedFolders() {
    for (const CConvString& folder : emptiedFolders) RemoveFolderIfEmpty(folder);
    // What is still there now could not be emptied (a file that stayed, a
    // name that cannot be handled, a link): said once per folder, the
    // walked root included. A folder that was empty but refused its
    // removal has been reported already.
    std::vector<APath> left;
    const APath& root = WalkedRoot();
    if (!root.directories.empty()) left.push_back(root);
    for (const CConvString& text : emptiedFolders) {
        APath folder;
        if (folder.Parse(text.c_str(), false) == 0) left.push_back(folder);
    }
    for (const APath& folder : left) {
        if (!HoldsAnything(folder)) continue;
        if (progress != nullptr) {
            progress->Printf("Directory '%s' could not be removed. Skipping removal. ", folder.GetFolder().c_str());
            progress->WriteSystemMessage(ERROR_DIR_NOT_EMPTY);
        }
    }
    return 0;
}

FO_Copy_or_MoveFolderEnumerationToDestination::Removal FO_Copy_or_MoveFolderEnumerationToDestination::RemoveOneIfEmpty(
    const APath& folder, const APath& stop) {
    // A drive or share root is never removed.
    if (folder.directories.empty() || folder == stop || HoldsAnything(folder)) return Removal::Kept;
    const std::wstring path = folder.GetLongPathW();
    if ((flags & FOLDEROP_CLEAR_READONLY) != 0) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
    }
    if (RemoveDirectoryW(path.c_str())) return Removal::Removed;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Removal::Gone;
    if (progress != nullptr) {
        progress->Printf("Directory '%s' could not be removed. Skipping removal. ", folder.GetFolder().c_str());
        progress->WriteSystemMessage(static_cast<int>(error));
    }
    SetLastError(error);
    return Removal::Failed;
}

bool FO_Copy_or_MoveFolderEnumerationToDestination::RemoveFolderIfEmpty(const CConvString& folderText) {
    SetLastError(ERROR_WRITE_PROTECT);
    APath folder;
    if (folder.Parse(folderText.c_str(), false) != 0) return false;
    APath stop = sourceFolder;
    stop.RemoveLastDirectory();
    // The folder, then each parent that the removal left empty, in a loop:
    // a deep chain of emptied folders does not grow the stack.
    const Removal first = RemoveOneIfEmpty(folder, stop);
    if (first == Removal::Kept) SetLastError(ERROR_WRITE_PROTECT);
    if (first == Removal::Removed) {
        while (folder.RemoveLastDirectory()) {
            SetLastError(ERROR_WRITE_PROTECT);
            if (RemoveOneIfEmpty(folder, stop) != Removal::Removed) break;
        }
    }
    return first == Removal::Removed || first == Removal::Gone;
}

// ---------------------------------------------------------------------------
// Removal

FO_RemoveFolderEnumeration::FO_RemoveFolderEnumeration(const char* folder, ProgressInfo* progress_)
    : FO_Copy_or_MoveFolderEnumerationToDestination(folder, folder, FOLDEROP_MOVE, progress_) {}

const APath& FO_RemoveFolderEnumeration::WalkedRoot() const { return baseFolder.IsValid() ? baseFolder : sourceFolder; }

void FO_RemoveFolderEnumeration::MoveRootToBase(bool toBase) {
    if (toBase) {
        baseFolder = sourceFolder;
        sourceFolder.Clear();
    } else if (baseFolder.IsValid()) {
        sourceFolder = baseFolder;
        baseFolder.Clear();
    }
}

void FO_RemoveFolderEnumeration::operator()(const FolderDictionary::value_type& entry) {
    const FolderEnumerationInfo& record = entry.second;
    APath folder = record.folder;
    if (destinationFolder.IsValid()) {
        bool below = false;
        const APath mapped = MapBelow(record.folder, baseFolder.IsValid() ? baseFolder : sourceFolder, below);
        if (!mapped.directories.empty()) folder = mapped;
        if ((flags & FOLDEROP_MOVE) != 0 && below) emptiedFolders.push_back(CConvString(entry.first));
    }
    const CConvString folderText = folder.GetFolder();
    for (const FileEnumerationInfo& file : record.files) {
        const CConvString path = folderText + file.name;
        Write(path + ".");
        BOOL ok;
        if ((flags & FOLDEROP_MOVE) != 0) {
            // A read-only file is made writable, so that it is deleted now
            // rather than parked for a restart.
            const std::wstring longPath = LongFilePath(folder, file.name);
            const DWORD attributes = GetFileAttributesW(longPath.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
                SetFileAttributesW(longPath.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            }
            ok = DeleteFileOrScheduleOnReboot(path.c_str(), progress);
        } else {
            ok = MoveFileExW(LongFilePath(folder, file.name).c_str(), nullptr, static_cast<DWORD>(flags) >> 16);
        }
        if (!ok) {
            const DWORD error = GetLastError();
            WriteLine(" (Failed).");
            WriteError(error);
        } else {
            WriteLine(" (Success).");
        }
    }
}

// ---------------------------------------------------------------------------
// Free operations

bool CreateDirectoryTree(const APath& folder) {
    // A drive or share root cannot be created; it is there or not.
    if (folder.directories.empty()) return folder.IsValid();
    // The missing levels, innermost first, up to the first one that is there.
    std::vector<std::wstring> missing;
    APath level = folder;
    while (!level.directories.empty()) {
        std::wstring path = level.GetLongPathW();
        if (IsDirectoryW(path)) break;
        missing.push_back(std::move(path));
        level.RemoveLastDirectory();
    }
    if (missing.empty()) return true;
    // The outer levels first; whether the folder itself was made decides.
    for (size_t i = missing.size() - 1; i > 0; --i) CreateDirectoryW(missing[i].c_str(), nullptr);
    return CreateDirectoryW(missing[0].c_str(), nullptr) != FALSE;
}

bool MakeUniqueFileName(const APath& folder, CConvString& name) {
    if (name.empty()) name = ".tmp";
    std::random_device device;
    std::seed_seq seed{device(), static_cast<unsigned>(GetTickCount()), static_cast<unsigned>(GetCurrentProcessId()),
                       static_cast<unsigned>(GetCurrentThreadId())};
    std::mt19937 random(seed);
    const CConvString folderText = folder.GetFolder();
    for (int attempt = 0; attempt < kUniqueNameTries; ++attempt) {
        CConvString candidate = folderText;
        candidate += '_';
        for (int i = 0; i < 3; ++i) candidate += static_cast<char>('A' + random() % 26);
        candidate += '.';
        candidate += name;
        if (GetFileAttributesW(LongPathOf(candidate.c_str(), true).c_str()) == INVALID_FILE_ATTRIBUTES) {
            name = candidate;
            return true;
        }
    }
    return false;
}

bool DeleteFileOrScheduleOnReboot(const char* path, ProgressInfo* progress) {
    const std::wstring longPath = LongPathOf(path, true);
    if (DeleteFileW(longPath.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        SetLastError(0);
        return true;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        if (progress != nullptr) progress->Write(Formatted("Warning: Could not remove %s.\r\n ", path));
        SetLastError(error);
        return false;
    }
    APath file(path, true);
    char expanded[MAX_PATH] = {};
    const DWORD length = ExpandEnvironmentStringsA("%TEMP%", expanded, MAX_PATH);
    APath temp;
    if (length > 0 && length <= MAX_PATH) temp.ParseFolder(expanded);
    CConvString newName = file.fileName;
    if (temp.IsValid() && !temp.directories.empty() && MakeUniqueFileName(temp, newName)) {
        if (progress != nullptr) {
            progress->Write(Formatted("File is in use. Try to move to temp file %s. ", newName.c_str()));
        }
        const std::wstring longNewName = LongPathOf(newName.c_str(), true);
        if (MoveFileW(longPath.c_str(), longNewName.c_str())) {
            if (progress != nullptr) progress->Write(" Success.  Mark temp file for deletion on reboot.\r\n ");
            return MoveFileExW(longNewName.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
        }
        if (progress != nullptr) progress->Write(" Failed. Mark original file for deletion on reboot.\r\n ");
        DeleteFileW(longNewName.c_str());
    }
    // No free name, or the move failed: the file itself goes at restart.
    return MoveFileExW(longPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}
