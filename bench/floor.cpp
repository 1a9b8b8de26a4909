// The least a Windows program can do to write a tree of files: the floor
// under which no extractor on this system can go. It reads a list of
// "<size> <relative path>" lines, makes each folder once and keeps it open
// (256 at a time: Wine's server keeps a descriptor for each, and the
// process's limit on them may be low), then writes
// each file with four threads: one NtCreateFile relative to its open folder,
// one WriteFile of <size> bytes, one CloseHandle. No archive is read and
// nothing is inflated.
//   floor.exe <list file> <target folder>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct File {
    size_t folder;  // index into the folder list
    std::wstring leaf;
    DWORD size;
};

constexpr size_t kOpenAtOnce = 256;

std::wstring widen(const std::string& s) {
    std::wstring w(s.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                 static_cast<int>(w.size())));
    return w;
}

// Creates the folder `rel` below `root` and its parents, each once.
void makeFolder(const std::wstring& root, const std::wstring& rel, std::unordered_set<std::wstring>& made) {
    if (rel.empty() || made.count(rel)) return;
    const size_t cut = rel.rfind(L'\\');
    if (cut != std::wstring::npos) makeFolder(root, rel.substr(0, cut), made);
    CreateDirectoryW((root + L"\\" + rel).c_str(), nullptr);
    made.insert(rel);
}

HANDLE openFolder(const std::wstring& full) {
    return CreateFileW(full.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor.exe <list file> <target folder>\n");
        return 2;
    }
    const std::wstring root = argv[2];
    CreateDirectoryW(root.c_str(), nullptr);
    std::unordered_map<std::wstring, size_t> folderIndex;
    std::vector<std::wstring> folders;  // relative, in the order first met
    std::vector<File> files;
    std::ifstream list(argv[1]);
    DWORD largest = 0;
    for (std::string line; std::getline(list, line);) {
        const size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        std::wstring rel = widen(line.substr(sp + 1));
        for (wchar_t& c : rel)
            if (c == L'/') c = L'\\';
        const size_t cut = rel.rfind(L'\\');
        const std::wstring dir = cut == std::wstring::npos ? std::wstring() : rel.substr(0, cut);
        const DWORD size = static_cast<DWORD>(std::stoul(line.substr(0, sp)));
        largest = std::max(largest, size);
        auto [it, added] = folderIndex.emplace(dir, folders.size());
        if (added) folders.push_back(dir);
        files.push_back({it->second, rel.substr(cut + 1), size});
    }
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.folder < b.folder; });
    const std::vector<char> data(largest, 'x');
    std::unordered_set<std::wstring> made;
    std::vector<HANDLE> open(kOpenAtOnce);
    size_t first = 0;  // the open batch's first folder
    std::atomic<size_t> next{0};
    size_t end = 0;
    std::atomic<size_t> failed{0};
    auto work = [&] {
        for (size_t i; (i = next++) < end;) {
            File& f = files[i];
            UNICODE_STRING name;
            name.Buffer = f.leaf.data();
            name.Length = name.MaximumLength = static_cast<USHORT>(f.leaf.size() * sizeof(wchar_t));
            OBJECT_ATTRIBUTES attrs;
            InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE, open[f.folder - first], nullptr);
            IO_STATUS_BLOCK io{};
            HANDLE h = nullptr;
            DWORD wrote = 0;
            if (!NT_SUCCESS(NtCreateFile(&h, FILE_GENERIC_WRITE, &attrs, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
                                         FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                                         0)) ||
                !WriteFile(h, data.data(), f.size, &wrote, nullptr))
                ++failed;
            if (h) CloseHandle(h);
        }
    };
    // Folder batch by folder batch: open them, write their files, close them.
    for (size_t at = 0; at < files.size(); first += kOpenAtOnce) {
        const size_t last = std::min(folders.size(), first + kOpenAtOnce);
        for (size_t d = first; d < last; ++d) {
            makeFolder(root, folders[d], made);
            open[d - first] = openFolder(folders[d].empty() ? root : root + L"\\" + folders[d]);
        }
        end = at;
        while (end < files.size() && files[end].folder < last) ++end;
        next = at;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
        for (size_t d = first; d < last; ++d) CloseHandle(open[d - first]);
        at = end;
    }
    if (failed) {
        fprintf(stderr, "%zu of %zu files failed\n", failed.load(), files.size());
        return 1;
    }
    return 0;
}
