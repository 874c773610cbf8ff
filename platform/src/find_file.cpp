// File searches: the matching names are listed at FindFirstFileW and handed
// out one by one; the handles are this process's own search records.
#include "tvr/platform/find_file.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lists the names in a folder that match a wildcard pattern and hands them out one per call.
// FindFirstFileW takes the whole listing at once, sorts it and stores it as a Search under a new
// id, which is the handle; FindNextFileW steps through that stored list and FindClose drops it.
// Later changes to the folder therefore do not show in a running search.
struct Found {
    std::u16string name;
    bool directory;
    std::uint64_t size;
};

struct Search {
    std::vector<Found> entries;
    std::size_t next = 0;
};

// Guards both the map and the id counter below.
std::mutex searchesLock;
std::map<std::uintptr_t, Search> searches;
std::uintptr_t nextSearchId = 0x5EA0000;

// Folds ASCII letters only; other characters must match exactly.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

void fill(const Found& f, WIN32_FIND_DATAW* data) {
    *data = {};
    data->dwFileAttributes = f.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(f.size);
    // Needs a name shorter than MAX_PATH, to leave room for the terminator; FindFirstFileW leaves
    // out longer ones.
    std::copy(f.name.begin(), f.name.end(), data->cFileName);
    data->cFileName[f.name.size()] = 0;
}

}  // namespace

namespace tvr::plat {

// The whole name must match. For "a*c" and "abbc", the star first stands for nothing; c fails
// against each b, and each time the star takes one more character, until c meets c and both
// strings end.
bool matchesWildcard(std::u16string_view pattern, std::u16string_view name) {
    // Greedy match with one back-track point per "*".
    std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

}  // namespace tvr::plat

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr || *pattern == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string text(pattern);
    const std::size_t cut = text.find_last_of(u"\\/");
    // The folder keeps its separator: "\Docs\*.txt" splits into "\Docs\" and "*.txt". A pattern
    // without a separator searches the root.
    const std::u16string folder = cut == std::u16string::npos ? u"" : text.substr(0, cut + 1);
    const std::u16string namePattern = cut == std::u16string::npos ? text : text.substr(cut + 1);
    const fs::path host = tvr::plat::toHostPath(folder.empty() ? u"\\" : folder);
    std::error_code ec;
    if (!fs::is_directory(host, ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Search search;
    // The iterator leaves out "." and "..", so they are never found.
    for (const fs::directory_entry& e : fs::directory_iterator(host, ec)) {
        const std::u16string name = tvr::str::fromUtf8(e.path().filename().string());
        if (name.size() >= MAX_PATH || !tvr::plat::matchesWildcard(namePattern, name)) continue;
        std::error_code sizeError;
        const bool directory = e.is_directory(sizeError);
        const std::uint64_t size = directory ? 0 : e.file_size(sizeError);
        // An entry whose size cannot be read is still listed, with size 0.
        search.entries.push_back({name, directory, sizeError ? 0 : size});
    }
    // Directory order is unspecified, so sorting makes results repeatable. It compares code units,
    // which puts "B" before "a".
    std::sort(search.entries.begin(), search.entries.end(),
              [](const Found& a, const Found& b) { return a.name < b.name; });
    if (search.entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    fill(search.entries[0], data);
    search.next = 1;
    // Taken only now, so that a slow folder scan does not hold up other searches.
    std::lock_guard<std::mutex> hold(searchesLock);
    const std::uintptr_t id = nextSearchId++;
    searches.emplace(id, std::move(search));
    return reinterpret_cast<HANDLE>(id);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    std::lock_guard<std::mutex> hold(searchesLock);
    const auto it = searches.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == searches.end() || data == nullptr) {
        SetLastError(it == searches.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The position stays at the end, so further calls give the same error until the search is
    // closed.
    if (it->second.next >= it->second.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    fill(it->second.entries[it->second.next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    std::lock_guard<std::mutex> hold(searchesLock);
    // Nothing erased means an unknown handle or one already closed.
    if (searches.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
