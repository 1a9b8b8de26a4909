// Folder copy, move and removal.
#include "FolderOperations.h"

#include <random>
#include <string>

namespace {

// How many names MakeUniqueFileName tries before giving up; each try draws one of 26^3 = 17576
// three-letter names.
constexpr int kUniqueNameTries = 200;

CConvString Formatted(const char* format, const char* a) {
    CConvString out;
    out.Format(format, a);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy or move

FO_Copy_or_MoveFolderEnumerationToDestination::FO_Copy_or_MoveFolderEnumerationToDestination(
    const char* source, const char* destination, int flags_, ProgressInfo* progress_)
    : sourceText(source), destinationText(destination), flags(flags_), progress(progress_) {
    // Both texts are parsed the same way; an unusable destination is caught for each folder by the
    // IsValid check in operator().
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
    const CConvString folderText = folder.GetFolder();
    const CConvString baseText = base.GetFolder();
    CConvString rest;
    below = false;
    if (base.IsValid() && StartsWithNoCase(folderText, baseText)) {
        rest = folderText.substr(baseText.size());
        below = !rest.empty();
    } else {
        // Not below the base: the folder's whole directory chain.
        rest = folder.GetFolderText();
    }
    APath target = destinationFolder;
    // A remainder of only a backslash names no directory, so nothing is appended for it.
    if (!rest.empty() && rest != "\\") target.AppendDirectories(rest.c_str());
    return target;
}

void FO_Copy_or_MoveFolderEnumerationToDestination::operator()(const FolderDictionary::value_type& entry) {
    const FolderEnumerationInfo& record = entry.second;
    // Each folder record checks this, so an invalid destination is logged once per folder and
    // nothing is copied.
    if (!destinationFolder.IsValid()) {
        WriteLine(Formatted("Destination folder '%s' is invalid.", destinationFolder.GetFolder().c_str()));
        return;
    }
    bool below = false;
    const APath target = MapBelow(record.folder, sourceFolder, below);
    // Only folders strictly below the source are queued; the source root itself can be removed
    // only by the upward climb in RemoveFolderIfEmpty.
    if ((flags & FOLDEROP_MOVE) != 0 && below) emptiedFolders.push_back(CConvString(entry.first));

    const CConvString targetText = target.GetFolder();
    WriteLine(Formatted("Creating folder %s.", targetText.c_str()));
    // A failed creation is logged, but the files are still tried, and each then fails and logs on
    // its own.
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
        BOOL ok;
        if ((flags & FOLDEROP_MOVE) != 0) {
            // The high word of flags carries MoveFileEx's flags as CopyEnumeratedTree packs them;
            // shifting right by 16 recovers them, e.g. 0x30000 gives 3.
            ok = MoveFileExA(from.c_str(), to.c_str(), static_cast<DWORD>(flags) >> 16);
        } else {
            // CopyFileA refuses an existing target only when FOLDEROP_FAIL_IF_EXISTS is set;
            // otherwise it overwrites it.
            ok = CopyFileA(from.c_str(), to.c_str(), (flags & FOLDEROP_FAIL_IF_EXISTS) != 0);
        }
        if (!ok) {
            const DWORD error = GetLastError();
            WriteLine(" (Failed).");
            WriteError(error);
            // A failed file skips the attribute and time steps below.
            continue;
        }
        WriteLine(" (Success).");
        // The source's enumerated attributes are written to the new file with only the read-only
        // bit removed.
        if ((flags & FOLDEROP_CLEAR_READONLY) != 0 && (file.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesA(to.c_str(), file.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
        if ((flags & FOLDEROP_COPY_TIMES) != 0) {
            // Setting times needs a write handle; a file that cannot be opened keeps the times the
            // copy or move left it.
            HANDLE h = CreateFileA(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                // The last access time is set to the source's last write time.
                SetFileTime(h, &file.creationTime, &file.lastWriteTime, &file.lastWriteTime);
                CloseHandle(h);
            }
        }
    }
}

// Copies or moves every enumerated folder below the enumerator's root to the same place under
// destination, with times copied and read-only cleared. A move replaces existing targets and may
// copy across volumes. Folders are removed only after every folder has been processed, since a
// folder is empty only once its subfolders' files are gone too.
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

// Tries each queued folder in queue order; the result of each removal is not used and 0 is always
// returned.
int FO_Copy_or_MoveFolderEnumerationToDestination::RemoveEmptiedFolders() {
    for (const CConvString& folder : emptiedFolders) RemoveFolderIfEmpty(folder);
    return 0;
}

bool FO_Copy_or_MoveFolderEnumerationToDestination::RemoveFolderIfEmpty(const CConvString& folderText) {
    // Preset so that each early false return below leaves ERROR_WRITE_PROTECT as the last error.
    SetLastError(ERROR_WRITE_PROTECT);
    APath folder;
    if (folder.Parse(folderText.c_str(), false) != 0) return false;
    // A drive or share root is never removed.
    if (folder.directories.empty()) return false;
    APath stop = sourceFolder;
    stop.RemoveLastDirectory();
    if (folder == stop) return false;

    CConvString text = folder.GetFolder();
    AppendBackslash(text);
    WIN32_FIND_DATAA data{};
    // The search lists "." and ".." in any folder, so only a third name makes it non-empty; if the
    // search itself fails, the folder is treated as empty and RemoveDirectoryA decides.
    HANDLE find = FindFirstFileA((text + "*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        bool empty = true;
        do {
            const std::string name = data.cFileName;
            if (name != "." && name != "..") {
                empty = false;
                break;
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
        if (!empty) return false;
    }
    // A read-only folder is made writable first so RemoveDirectoryA is not refused on that
    // account.
    if ((flags & FOLDEROP_CLEAR_READONLY) != 0) {
        const DWORD attributes = GetFileAttributesA(text.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesA(text.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
    }
    if (RemoveDirectoryA(text.c_str())) {
        APath parent = folder;
        // The parent is tried in turn, so a chain of folders left empty is removed bottom-up; the
        // parent's result is not used.
        if (parent.RemoveLastDirectory()) RemoveFolderIfEmpty(parent.GetFolder());
        return true;
    }
    const DWORD error = GetLastError();
    // A folder that is already gone counts as removed.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (progress != nullptr) {
        progress->Printf("Directory '%s' could not be removed. Skipping removal. ", text.c_str());
        progress->WriteSystemMessage(static_cast<int>(error));
    }
    // The removal's error is restored after logging, which may have changed it.
    SetLastError(error);
    return false;
}

// ---------------------------------------------------------------------------
// Removal

FO_RemoveFolderEnumeration::FO_RemoveFolderEnumeration(const char* folder, ProgressInfo* progress_)
    : FO_Copy_or_MoveFolderEnumerationToDestination(folder, folder, FOLDEROP_MOVE, progress_) {}

// With toBase true the source root moves to baseFolder and sourceFolder is cleared; with false it
// moves back only when a base was saved, so a second false call does nothing.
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
        // A saved base, when there is one, is the prefix the record's folder is measured against.
        const APath mapped = MapBelow(record.folder, baseFolder.IsValid() ? baseFolder : sourceFolder, below);
        // A mapping with no directories is dropped, leaving the record's own folder.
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
            const DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
                SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
            }
            ok = DeleteFileOrScheduleOnReboot(path.c_str(), progress);
        } else {
            ok = MoveFileExA(path.c_str(), nullptr, static_cast<DWORD>(flags) >> 16);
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
    CConvString text = folder.GetFolder();
    // FindFirstFileA is given the folder without trailing backslashes so that it finds the
    // folder's own entry.
    TrimTrailingBackslashes(text);
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(text.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        // An existing directory needs nothing; an existing file of that name falls through, and
        // CreateDirectoryA then fails.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    }
    APath parent = folder;
    // Missing parents are created first, top-down, stopping above the root; their results are not
    // checked, since the final CreateDirectoryA reports any failure.
    if (parent.RemoveLastDirectory() && !parent.directories.empty()) CreateDirectoryTree(parent);
    return CreateDirectoryA(text.c_str(), nullptr) != FALSE;
}

bool MakeUniqueFileName(const APath& folder, CConvString& name) {
    if (name.empty()) name = ".tmp";
    std::random_device device;
    // The seed mixes device randomness with the tick count and the process and thread ids, so
    // callers running together draw different names.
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
        // A path for which GetFileAttributesA reports no attributes is taken as free.
        if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            name = candidate;
            return true;
        }
    }
    return false;
}

// Deletes path now, or frees its name now and deletes it at restart. A missing file counts as
// deleted, with the last error cleared; errors other than sharing violation or access denied are
// warned about and fail.
bool DeleteFileOrScheduleOnReboot(const char* path, ProgressInfo* progress) {
    if (DeleteFileA(path)) return true;
    DWORD error = GetLastError();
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
    // ExpandEnvironmentStringsA returns the length needed including the terminator, so 0 (failure)
    // or more than MAX_PATH (too small) leaves temp unparsed and invalid.
    const DWORD length = ExpandEnvironmentStringsA("%TEMP%", expanded, MAX_PATH);
    APath temp;
    if (length > 0 && length <= MAX_PATH) temp.ParseFolder(expanded);
    CConvString newName = file.fileName;
    // A temporary folder that is a bare root is not used.
    if (temp.IsValid() && !temp.directories.empty() && MakeUniqueFileName(temp, newName)) {
        if (progress != nullptr) {
            progress->Write(Formatted("File is in use. Try to move to temp file %s. ", newName.c_str()));
        }
        // Moving the file aside frees the original path at once; only the renamed file waits for
        // restart.
        if (MoveFileA(path, newName.c_str())) {
            if (progress != nullptr) progress->Write(" Success.  Mark temp file for deletion on reboot.\r\n ");
            if (MoveFileExA(newName.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
            error = GetLastError();
            SetLastError(error);
            return false;
        }
        if (progress != nullptr) progress->Write(" Failed. Mark original file for deletion on reboot.\r\n ");
        // Anything left at the new name is deleted before falling back to scheduling the original.
        DeleteFileA(newName.c_str());
    }
    // No free name, or the move failed: the file itself goes at restart.
    if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return true;
    error = GetLastError();
    SetLastError(error);
    return false;
}
