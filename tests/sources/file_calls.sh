#!/bin/bash
# Every file operation of the console programs below the installation root
# goes through the handle layer (common/ownfile.cpp), which names only the
# root by its path. This reads the programs' sources: a path-based file call
# outside the layer fails the test, unless the list below names its file, the
# call and how often it stands there, and says why it names no entry below
# the root.
set -u
src=${1:?the source folder}
cd "$src" || exit 2

calls='CreateFile[AW]|DeleteFile[AW]|SetFileAttributes[AW]|GetFileAttributes(Ex)?[AW]|CreateDirectory(Ex)?[AW]|RemoveDirectory[AW]|MoveFile(Ex)?[AW]|CopyFile(Ex)?[AW]|ReplaceFile[AW]|FindFirstFile(Ex)?[AW]|CreateHardLink[AW]|CreateSymbolicLink[AW]|fs::(readFile|writeFile|appendFile|makeDirs|exists|isDirectory|isFile)\('

# file|call|how often|why
allowed='
common/ownfile.cpp|*|*|the layer itself: the root opened by its path, everything below it relative to a held folder
common/fileio.cpp|*|*|the generic path helpers, for paths outside an installation (the programs call only fullPath, currentDirectory and executablePath)
common/process.cpp|CreateFileW|2|a pipe and the null device, no file of the installation
common/zipfile_win.cpp|CreateFileW|1|FileReader::open for an archive anywhere; jovpatch hands it packages opened through the layer
common/serverpid_win.cpp|CreateFileW|1|the final path of a process image, which names the program it runs
jovservice/svc_install.cpp|GetFileAttributesW|1|the running program'"'"'s own image
jovsvr/main.cpp|fs::exists(|1|the Java command, started by its path, which may lie outside the root
jovsvr/config.cpp|fs::readFile(|1|loadConfig by a path; the programs read their files through the layer and parse the text
jovsvr/files.cpp|CreateFileW|2|Copy and CopySymLink, path helpers that no program calls (below)
jovsvr/files.cpp|CreateSymbolicLinkW|1|CopySymLink, a path helper that no program calls (below)
jovsvr/files.cpp|fs::readFile(|1|MemoryFileCopy, a path helper that no program calls (below)
jovsvr/files.cpp|fs::writeFile(|1|MemoryFileCopy, a path helper that no program calls (below)
jovsvr/files.cpp|GetFileAttributesExW|1|getMatchingNames, a path helper that no program calls (below)
'

declare -A seen
# The entry of the list that allows the call in the file: "file|call|count", or nothing.
allowing() {  # file call
    local line file call count
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        IFS='|' read -r file call count _ <<<"$line"
        [ "$file" = "$1" ] || continue
        if [ "$call" = "*" ]; then echo "$file|*|*"; return; fi
        case "$2" in "$call"*) echo "$file|$call|$count"; return ;; esac
    done <<<"$allowed"
}

failed=0
for f in common/*.cpp common/*.h jovsvr/*.cpp jovsvr/*.h jovpatch/*.cpp jovpatch/*.h jovservice/*.cpp jovservice/*.h; do
    while IFS= read -r hit; do
        [ -z "$hit" ] && continue
        lineno=${hit%%:*}
        call=$(grep -oE "$calls" <<<"${hit#*:}" | head -1)
        entry=$(allowing "$f" "$call")
        if [ -z "$entry" ]; then
            echo "$f:$lineno: $call names an entry by its path outside the handle layer"
            failed=1
        elif [ "${entry##*|}" != "*" ]; then
            key=${entry%|*}
            seen[$key]=$(( ${seen[$key]:-0} + 1 ))
            if [ "${seen[$key]}" -gt "${entry##*|}" ]; then
                echo "$f:$lineno: $call: more than the ${entry##*|} the list allows in $f"
                failed=1
            fi
        fi
    done < <(grep -nE "(^|[^A-Za-z_])($calls)" "$f" | grep -vE '^[0-9]+:\s*//')
done

# The path helpers that the list allows are called by no program.
helpers='(^|[^A-Za-z_:.>])(jov::)?(Copy|CopyOpened|CopySymLink|MemoryFileCopy|IsWritableFolder|listFolder|CompletelyDeleteFolder|getMatchingNames|removeTreeAt|loadConfig)\('
for f in jovsvr/*.cpp jovpatch/*.cpp jovservice/*.cpp; do
    case "$f" in jovsvr/files.cpp | jovsvr/config.cpp) continue ;; esac
    while IFS= read -r hit; do
        [ -z "$hit" ] && continue
        echo "$f:${hit%%:*}: calls a path helper: $(grep -oE "$helpers" <<<"${hit#*:}" | head -1)"
        failed=1
    done < <(grep -nE "$helpers" "$f" | grep -vE '^[0-9]+:\s*//')
done

[ "$failed" = 0 ] && echo "no path-based file call below the root outside the handle layer"
exit "$failed"
