// Folder copy, move and the removal of emptied folders, opening, creating
// and renaming relative to open folder handles; the report of what is left
// takes the "\\?\" form of its path (APath::GetLongPathW): trees deeper than
// MAX_PATH are handled whole, and names are used exactly as the walk found
// them.
#include "FolderOperations.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

CConvString Formatted(const char* format, const char* a) {
    CConvString out;
    out.Format(format, a);
    return out;
}

// Whether the open folder is found where the system names it: its name on
// its volume, walked from the drive or share root of `asked` without
// following a link, reaches this very folder. A move through handles takes
// the files out of the folder held, wherever it stands by now; a system
// that carries out a rename through a handle by the name that it keeps for
// it (Wine keeps the name of the open, and does not follow a rename of a
// folder above) would take them from whatever was put at that name since.
bool StandsWhereNamed(HANDLE folder, const APath& asked) {
    const std::wstring name = NameOnVolume(folder);
    std::string narrow;
    if (name.empty() || name[0] != L'\\' || !ExactNarrow(name.substr(1), narrow)) return false;
    APath root = asked;
    root.directories.clear();
    root.fileName.clear();
    APath named;
    if (named.ParseFolder((root.GetFolder() + narrow).c_str()) != 0 || !named.IsValid()) return false;
    FolderChain reached;
    DWORD error = 0;
    if (reached.Open(named, error) != EntryOpen::Opened) return false;
    const CConvString identity = HandleIdentity(folder);
    return !identity.empty() && HandleIdentity(reached.Folder()) == identity;
}

CConvString MovedAwayText(const CConvString& folder) {
    CConvString text;
    text.Format("Velmor Setup Wizard::%s no longer stands where the system names it; nothing is moved out of it.",
                folder.c_str());
    return text;
}

// Whether the open file is the entry `name` of the folder whose name on the
// volume is `folder`. A link that the open followed names what it leads
// to: Wine shows a Unix link to a file as a plain file, with its target's
// identity, and opens the target even when asked for the link itself.
bool IsEntryNamed(HANDLE handle, const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && NamesEntryOf(NameOnVolume(handle), folder, name);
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

void FO_Copy_or_MoveFolderEnumerationToDestination::Note(const CConvString& line) const {
    if (note) note(line);
}

bool FO_Copy_or_MoveFolderEnumerationToDestination::MayReplace(const CConvString& relative) const {
    if ((flags & FOLDEROP_NEW_ONLY) != 0) return false;
    if (mayReplace) return mayReplace(relative);
    if ((flags & FOLDEROP_MOVE) != 0) return ((static_cast<DWORD>(flags) >> 16) & MOVEFILE_REPLACE_EXISTING) != 0;
    return (flags & FOLDEROP_FAIL_IF_EXISTS) == 0;
}

EntryOpen FO_Copy_or_MoveFolderEnumerationToDestination::OpenTarget(const APath& target, FolderChain& chain,
                                                                    CConvString& refused, DWORD& error) {
    const EntryOpen outcome = chain.OpenCreating(target, error);
    if (outcome != EntryOpen::Opened) {
        refused = chain.Reached().GetFolder();
        return outcome;
    }
    const size_t destinationLevels = destinationFolder.directories.size();
    CConvString relative;
    for (size_t i = 1; i < chain.levels.size(); ++i) {
        const size_t d = i - 1;
        if (d >= destinationLevels) {
            relative += target.directories[d];
            relative += '\\';
        }
        if (chain.created[i]) {
            if (d < destinationLevels) {
                if (createdOutermost.empty()) {
                    APath level = target;
                    level.directories.resize(i);
                    createdOutermost = level.GetFolder();
                }
            } else if (madeFolders.insert(relative).second) {
                createdFolders.push_back(relative);
            }
        } else if (d >= destinationLevels && (flags & FOLDEROP_NEW_ONLY) != 0 && madeFolders.count(relative) == 0) {
            // Someone else's folder: nothing goes into it.
            APath level = target;
            level.directories.resize(i);
            refused = level.GetFolder();
            error = ERROR_ALREADY_EXISTS;
            return EntryOpen::Changed;
        }
    }
    return EntryOpen::Opened;
}

namespace {

LARGE_INTEGER AsLarge(const FILETIME& time) {
    LARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = static_cast<LONG>(time.dwHighDateTime);
    return value;
}

// The attributes a placed file may be given as they were recorded.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

CConvString StoodText(const CConvString& path) {
    CConvString text;
    text.Format("Velmor Setup Wizard::%s was there before; left in place.", path.c_str());
    return text;
}

}  // namespace

void FO_Copy_or_MoveFolderEnumerationToDestination::Finish(HANDLE placed, HANDLE source,
                                                           const FileEnumerationInfo& file, bool copied) const {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(placed, FileBasicInfo, &basic, sizeof basic)) return;
    FILE_BASIC_INFO wanted{};
    wanted.FileAttributes = basic.FileAttributes;
    if (copied) {
        // As a file copy does: the source's attributes and last write time.
        wanted.FileAttributes = (basic.FileAttributes & ~kKeptAttributes) | (file.attributes & kKeptAttributes);
        FILE_BASIC_INFO from{};
        if (GetFileInformationByHandleEx(source, FileBasicInfo, &from, sizeof from))
            wanted.LastWriteTime = from.LastWriteTime;
    }
    if ((flags & FOLDEROP_CLEAR_READONLY) != 0 && (file.attributes & FILE_ATTRIBUTE_READONLY) != 0)
        wanted.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if ((flags & FOLDEROP_COPY_TIMES) != 0) {
        wanted.CreationTime = AsLarge(file.creationTime);
        wanted.LastAccessTime = AsLarge(file.lastWriteTime);
        wanted.LastWriteTime = AsLarge(file.lastWriteTime);
    }
    if (wanted.FileAttributes == 0) wanted.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(placed, FileBasicInfo, &wanted, sizeof wanted);
}

FO_Copy_or_MoveFolderEnumerationToDestination::Placement FO_Copy_or_MoveFolderEnumerationToDestination::CopyInto(
    HANDLE source, HANDLE into, const FileEnumerationInfo& file, const CConvString& toText,
    const CConvString& relative, DWORD& error) {
    std::wstring name;
    NarrowToWide(name, file.name);
    // Written first, given its read-only attribute at the end.
    DWORD attributes = file.attributes & kKeptAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    constexpr ACCESS_MASK kWrite = GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES;
    ScopedKernelHandle target;
    const EntryCreate made = CreateEntry(into, name, false, kWrite, attributes, target, error);
    if (made == EntryCreate::Failed) return Placement::Failed;
    if (made == EntryCreate::Exists) {
        if (!MayReplace(relative)) {
            error = ERROR_FILE_EXISTS;
            return Placement::Stood;
        }
        EntryOpen standing = OpenEntry(into, name, false, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, nullptr, target, error);
        if (standing == EntryOpen::Opened && !IsEntryNamed(target.get(), intoName, name)) {
            target.reset();
            standing = EntryOpen::Link;
        }
        if (standing == EntryOpen::Link || standing == EntryOpen::Changed) {
            Note(LeftInPlaceText(toText, standing));
            error = ERROR_CANT_ACCESS_FILE;
            return Placement::Left;
        }
        if (standing != EntryOpen::Opened) return Placement::Failed;
    }
    if (!CopyThroughHandles(source, target.get(), error)) {
        DWORD ignored = 0;
        if (made == EntryCreate::Created) DeleteThroughHandle(target.get(), ignored);
        return Placement::Failed;
    }
    Finish(target.get(), source, file, true);
    return Placement::Placed;
}

FO_Copy_or_MoveFolderEnumerationToDestination::Placement FO_Copy_or_MoveFolderEnumerationToDestination::PlaceFile(
    HANDLE from, HANDLE into, const FileEnumerationInfo& file, const FolderEntry* listed, const CConvString& fromText,
    const CConvString& toText, const CConvString& relative, DWORD& error) {
    std::wstring name;
    NarrowToWide(name, file.name);
    const bool move = (flags & FOLDEROP_MOVE) != 0;
    ScopedKernelHandle source;
    EntryOpen opened =
        OpenEntry(from, name, false, move ? GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES : GENERIC_READ, listed,
                  source, error);
    if (opened == EntryOpen::Opened && !IsEntryNamed(source.get(), fromName, name)) {
        // Reached through a link: neither read nor moved.
        source.reset();
        opened = EntryOpen::Link;
    }
    if (opened == EntryOpen::Link || opened == EntryOpen::Changed) {
        Note(LeftInPlaceText(fromText, opened));
        error = ERROR_CANT_ACCESS_FILE;
        return Placement::Left;
    }
    if (opened == EntryOpen::Missing) {
        error = ERROR_FILE_NOT_FOUND;
        return Placement::Failed;
    }
    if (opened != EntryOpen::Opened) return Placement::Failed;
    if (!move) return CopyInto(source.get(), into, file, toText, relative, error);

    if (RenameThroughHandle(source.get(), into, name, false, error)) {
        Finish(source.get(), nullptr, file, false);
        return Placement::Placed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        if (!MayReplace(relative)) return Placement::Stood;
        ScopedKernelHandle standing;
        DWORD standingError = 0;
        const EntryOpen there = OpenEntry(into, name, false, 0, nullptr, standing, standingError);
        if (there == EntryOpen::Link || there == EntryOpen::Changed) {
            Note(LeftInPlaceText(toText, there));
            error = ERROR_CANT_ACCESS_FILE;
            return Placement::Left;
        }
        standing.reset();
        // The rename replaces the entry of that name itself, never what a
        // link put there since would point to.
        if (!RenameThroughHandle(source.get(), into, name, true, error)) return Placement::Failed;
        Finish(source.get(), nullptr, file, false);
        return Placement::Placed;
    }
    if (error == ERROR_NOT_SAME_DEVICE && ((static_cast<DWORD>(flags) >> 16) & MOVEFILE_COPY_ALLOWED) != 0) {
        // Another volume: copied, then the source deleted through its handle.
        const Placement copied = CopyInto(source.get(), into, file, toText, relative, error);
        if (copied == Placement::Placed) {
            DWORD ignored = 0;
            DeleteThroughHandle(source.get(), ignored);
        }
        return copied;
    }
    return Placement::Failed;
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
    FolderChain into;
    CConvString refused;
    DWORD intoError = 0;
    const EntryOpen reached = OpenTarget(target, into, refused, intoError);
    if (reached != EntryOpen::Opened) {
        if (reached == EntryOpen::Link) {
            Note(LeftInPlaceText(refused, reached));
            intoError = ERROR_CANT_ACCESS_FILE;
        } else if (reached == EntryOpen::Changed) {
            Note(intoError == ERROR_ALREADY_EXISTS ? StoodText(refused) : LeftInPlaceText(refused, reached));
            if (intoError == 0) intoError = ERROR_CANT_ACCESS_FILE;
        } else if (intoError == 0) {
            intoError = ERROR_PATH_NOT_FOUND;
        }
        WriteLine(Formatted("Error creating folder %s.", targetText.c_str()));
        WriteError(intoError);
    }
    CConvString acting;
    acting.Format("Acting on %d files", static_cast<int>(record.files.size()));
    WriteLine(acting);
    if (record.files.empty()) return;

    FolderChain from;
    DWORD fromError = 0;
    EntryOpen source = OpenSourceFolder(record.folder, from, fromError);
    if (source == EntryOpen::Link || source == EntryOpen::Changed) {
        Note(LeftInPlaceText(from.Reached().GetFolder(), source));
        fromError = ERROR_CANT_ACCESS_FILE;
    } else if (source == EntryOpen::Missing) {
        fromError = ERROR_PATH_NOT_FOUND;
    } else if (source == EntryOpen::Opened && sourceHeld != nullptr && (flags & FOLDEROP_MOVE) != 0 &&
               !StandsWhereNamed(from.Folder(), record.folder)) {
        Note(MovedAwayText(record.folder.GetFolder()));
        source = EntryOpen::Changed;
        fromError = ERROR_CANT_ACCESS_FILE;
    }

    CConvString relativeFolder;
    for (size_t i = destinationFolder.directories.size(); i < target.directories.size(); ++i) {
        relativeFolder += target.directories[i];
        relativeFolder += '\\';
    }
    // The source folder listed once, through its open handle: each file is
    // opened as the listing shows it (a link refused, its identity checked
    // once it is open), rather than looked up by a query of its own, which
    // costs a directory search per file. A name the listing lacks is looked
    // up by itself.
    std::unordered_map<std::wstring, FolderEntry> listing;
    fromName.clear();
    intoName = reached == EntryOpen::Opened ? NameOnVolume(into.Folder()) : std::wstring();
    if (source == EntryOpen::Opened) {
        fromName = NameOnVolume(from.Folder());
        std::vector<FolderEntry> entries;
        DWORD listError = 0;
        if (ListFolder(from.Folder(), entries, listError)) {
            listing.reserve(entries.size());
            for (FolderEntry& e : entries) {
                std::wstring key = e.name;
                listing.emplace(std::move(key), std::move(e));
            }
        }
    }
    const CConvString sourceFolderText = record.folder.GetFolder();
    for (const FileEnumerationInfo& file : record.files) {
        const CConvString fromText = sourceFolderText + file.name;
        const CConvString toText = targetText + file.name;
        CConvString line;
        line.Format("%s to %s.", fromText.c_str(), toText.c_str());
        Write(line);
        DWORD error = reached != EntryOpen::Opened ? intoError : fromError;
        Placement placement = Placement::Failed;
        if (reached == EntryOpen::Opened && source == EntryOpen::Opened) {
            const CConvString relative = relativeFolder + file.name;
            std::wstring wide;
            NarrowToWide(wide, file.name);
            const auto at = listing.find(wide);
            placement = PlaceFile(from.Folder(), into.Folder(), file, at != listing.end() ? &at->second : nullptr,
                                  fromText, toText, relative, error);
            if (placement == Placement::Placed) placedFiles.push_back(relative);
            if (placement == Placement::Stood) Note(StoodText(toText));
        }
        if (placement != Placement::Placed) {
            WriteLine(" (Failed).");
            WriteError(error);
            continue;
        }
        WriteLine(" (Success).");
    }
}

Placed PlaceEnumeratedTree(const FolderEnumerator& enumerator, const char* destination, const PlacementRules& rules) {
    // MoveFileEx's flags ride in the high word.
    constexpr int kMoveFileFlags = (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) << 16;
    int flags = FOLDEROP_COPY_TIMES | FOLDEROP_CLEAR_READONLY;
    if (rules.move) flags |= FOLDEROP_MOVE | kMoveFileFlags;
    if (rules.newOnly) flags |= FOLDEROP_NEW_ONLY;
    CConvString root;
    enumerator.GetRootFolder(root);
    OutputDebugStringProgressInfo progress;
    FO_Copy_or_MoveFolderEnumerationToDestination copy(root.c_str(), destination, flags, &progress);
    copy.mayReplace = rules.mayReplace;
    copy.note = rules.note;
    copy.sourceHeld = rules.from;
    for (const auto& folder : enumerator.folders) copy(folder);
    if (rules.move) copy.RemoveEmptiedFolders();
    Placed placed;
    placed.files = std::move(copy.placedFiles);
    placed.folders = std::move(copy.createdFolders);
    placed.createdOutermost = std::move(copy.createdOutermost);
    return placed;
}

void CopyEnumeratedTree(const FolderEnumerator& enumerator, const char* destination, bool move) {
    PlacementRules rules;
    rules.move = move;
    PlaceEnumeratedTree(enumerator, destination, rules);
}

int FO_Copy_or_MoveFolderEnumerationToDestination::RemoveEmptiedFolders() {
    for (const CConvString& folder : emptiedFolders) RemoveFolderIfEmpty(folder);
    // What is still there now could not be emptied (a file that stayed, a
    // name that cannot be handled, a link): said once per folder, the
    // walked root included. A folder that was empty but refused its
    // removal has been reported already.
    std::vector<APath> left;
    if (!sourceFolder.directories.empty()) left.push_back(sourceFolder);
    for (const CConvString& text : emptiedFolders) {
        APath folder;
        if (folder.Parse(text.c_str(), false) == 0) left.push_back(folder);
    }
    for (const APath& folder : left) {
        // Listed through its handle (a folder search would be refused while
        // the held folder is open with delete access); one that cannot be
        // opened or listed counts as empty.
        FolderChain chain;
        DWORD error = 0;
        std::vector<FolderEntry> entries;
        if (OpenSourceFolder(folder, chain, error) != EntryOpen::Opened || !ListFolder(chain.Folder(), entries, error) ||
            entries.empty())
            continue;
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
    if (folder.directories.empty() || folder == stop) return Removal::Kept;
    // Opened from its drive root without following a link, and removed
    // through that handle: a link standing there (or on the way) stays, and
    // so does what it points to.
    FolderChain chain;
    DWORD error = 0;
    const EntryOpen opened = OpenSourceFolder(folder, chain, error);
    if (opened == EntryOpen::Missing) return Removal::Gone;
    if (opened == EntryOpen::Link || opened == EntryOpen::Changed) {
        Note(LeftInPlaceText(folder.GetFolder(), opened));
        return Removal::Kept;
    }
    if (opened == EntryOpen::Opened) {
        std::vector<FolderEntry> entries;
        DWORD listError = 0;
        if (ListFolder(chain.Folder(), entries, listError) && !entries.empty()) return Removal::Kept;
        if (!chain.MayDelete(chain.levels.size() - 1)) {
            error = ERROR_ACCESS_DENIED;
        } else if (DeleteThroughHandle(chain.Folder(), error)) {
            chain.levels.clear();  // the removal takes effect as the handle closes
            return Removal::Removed;
        } else if (error == ERROR_DIR_NOT_EMPTY) {
            return Removal::Kept;
        }
    }
    if (progress != nullptr) {
        progress->Printf("Directory '%s' could not be removed. Skipping removal. ", folder.GetFolder().c_str());
        progress->WriteSystemMessage(static_cast<int>(error));
    }
    SetLastError(error);
    return Removal::Failed;
}

EntryOpen FO_Copy_or_MoveFolderEnumerationToDestination::OpenSourceFolder(const APath& folder, FolderChain& chain,
                                                                          DWORD& error) const {
    return sourceHeld != nullptr ? chain.OpenBelow(*sourceHeld, folder, error) : chain.Open(folder, error);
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
