// Folder copy and move over the records of a FolderEnumerator, with every
// step reported to a progress sink, and the removal of the folders a move
// emptied. They work through handles opened relative to their folders
// (HandleTree): no MAX_PATH limit, names taken as they are; only the closing
// report of what is left looks folders up by their "\\?\" paths.
#pragma once
#include <windows.h>

#include <functional>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

#include "APath.h"
#include "ConvString.h"
#include "FolderEnumerator.h"
#include "HandleTree.h"
#include "ProgressInfo.h"

// Flag bits of the folder functors.
enum : int {
    FOLDEROP_FAIL_IF_EXISTS = 0x2,   // copy: fail when the target exists
    FOLDEROP_MOVE = 0x4,             // move (copy functor) or delete (removal functor) each file
    FOLDEROP_COPY_TIMES = 0x10,      // set the target's creation and write times from the record
    FOLDEROP_CLEAR_READONLY = 0x20,  // clear the read-only attribute (targets, emptied folders)
    FOLDEROP_NEW_ONLY = 0x40,        // copy or move: only into folders and names that this functor made
};

// Recreates the walked tree below a destination and copies or moves every
// listed file into it. Applied by value to every dictionary entry; the copy
// that comes back holds the folders that a move may have emptied and what
// was placed. Every source folder is opened from its drive root without
// following a link, every target folder likewise (its missing levels made
// relative to the level above), and every file opened, created or renamed
// relative to those open folders: a link in the source or the destination,
// wherever it stands and whenever it appears, leads nowhere; it is left, and
// noted.
class FO_Copy_or_MoveFolderEnumerationToDestination {
public:
    FO_Copy_or_MoveFolderEnumerationToDestination(const char* source, const char* destination, int flags,
                                                  ProgressInfo* progress);
    FO_Copy_or_MoveFolderEnumerationToDestination(const FO_Copy_or_MoveFolderEnumerationToDestination&) = default;
    FO_Copy_or_MoveFolderEnumerationToDestination& operator=(const FO_Copy_or_MoveFolderEnumerationToDestination&) =
        default;
    virtual ~FO_Copy_or_MoveFolderEnumerationToDestination() = default;

    void operator()(const FolderDictionary::value_type& entry);

    // Removes every collected folder that is empty now, bottom-up, then
    // reports each collected folder that still holds something; 0.
    int RemoveEmptiedFolders();
    // Removes the folder when it is empty, then its parents while they are.
    bool RemoveFolderIfEmpty(const CConvString& folderText);

    CConvString sourceText;
    CConvString destinationText;
    int flags = 0;
    ProgressInfo* progress = nullptr;
    std::list<CConvString> emptiedFolders;
    APath sourceFolder;
    APath destinationFolder;

    // For a target file that stands already: whether it may be replaced, by
    // its path relative to the destination. Without it the flags decide.
    std::function<bool(const CConvString& relative)> mayReplace;
    // Told of what was left (a link, a file or folder that stood there), as a
    // line for the installer log.
    WalkNote note;
    // The folder the source lies in, held (a chain that holds the whole of
    // it): every source folder is opened below it from a second handle of
    // it, never from its path again, and so are the emptied folders that
    // are removed. Null: each source folder is opened from its drive root.
    const FolderChain* sourceHeld = nullptr;
    // What the functor made below the destination, relative to it: files
    // ("a\name") and folders ("a\"), in the order made; and the outermost
    // level of the destination itself that it made ("" when it stood).
    std::vector<CConvString> placedFiles;
    std::vector<CConvString> createdFolders;
    CConvString createdOutermost;

protected:
    enum class Placement { Placed, Stood, Left, Failed };
    // The target folder opened (missing levels made); the text of the level
    // that was refused in `refused`.
    EntryOpen OpenTarget(const APath& target, FolderChain& chain, CConvString& refused, DWORD& error);
    bool MayReplace(const CConvString& relative) const;
    // `listed`: the source folder's listing entry of the file (null: looked
    // up by itself).
    Placement PlaceFile(HANDLE from, HANDLE into, const FileEnumerationInfo& file, const FolderEntry* listed,
                        const CConvString& fromText, const CConvString& toText, const CConvString& relative,
                        DWORD& error);
    Placement CopyInto(HANDLE source, HANDLE into, const FileEnumerationInfo& file, const CConvString& toText,
                       const CConvString& relative, DWORD& error);
    void Finish(HANDLE placed, HANDLE source, const FileEnumerationInfo& file, bool copied) const;
    void Note(const CConvString& line) const;
    std::unordered_set<std::string> madeFolders;
    // The names on their volumes of the source and target folders of the
    // record being placed, against which each file opened in them is
    // checked.
    std::wstring fromName;
    std::wstring intoName;

    // The destination plus the folders of `folder` below `base` (the same
    // root and leading folders, case ignored); `below` tells whether it lay
    // below `base`.
    APath MapBelow(const APath& folder, const APath& base, bool& below) const;
    // The root of the walk the functor was applied to.
    virtual const APath& WalkedRoot() const { return sourceFolder; }
    // A folder of the source side opened as the functor opens it: below the
    // held folder when there is one, else from its drive root.
    EntryOpen OpenSourceFolder(const APath& folder, FolderChain& chain, DWORD& error) const;
    enum class Removal { Kept, Removed, Gone, Failed };
    // One folder without its parents: kept (a root, the stop folder, not
    // empty), removed, already gone, or failed (reported, last error set).
    Removal RemoveOneIfEmpty(const APath& folder, const APath& stop);
    void WriteLine(const CConvString& text) const;
    void Write(const CConvString& text) const;
    void WriteError(DWORD code) const;
};

// Copies every folder that `enumerator` listed, with its files, below
// `destination`, keeping file times and clearing read-only, with progress on
// the debugger output. With `move` the files are moved instead (replacing
// what stands there, copied across volumes) and the folders the move emptied
// are removed.
void CopyEnumeratedTree(const FolderEnumerator& enumerator, const char* destination, bool move);

// The same with the rules of a placement: what may be replaced, whether
// only new folders and names are used, where notes go; what was placed.
struct PlacementRules {
    bool move = false;
    bool newOnly = false;
    std::function<bool(const CConvString& relative)> mayReplace;
    WalkNote note;
    // The enumerated root, held: the files are taken through it (see
    // FO_Copy_or_MoveFolderEnumerationToDestination::sourceHeld).
    const FolderChain* from = nullptr;
};
struct Placed {
    std::vector<CConvString> files;
    std::vector<CConvString> folders;
    CConvString createdOutermost;
};
Placed PlaceEnumeratedTree(const FolderEnumerator& enumerator, const char* destination, const PlacementRules& rules);
