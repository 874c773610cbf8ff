// A module's resources: the .res blob that tvr_add_resources embeds behind
// the export TvrResources, walked field by field within its size; and the
// type library behind TVR_TYPE_LIBRARY's export.
#include "tvr/platform/resources.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

using TypeLibraryFn = const char* (*)();

// The blob's place: 8 bytes of size, 8 of padding, then the blob.
constexpr std::size_t kBlobPrefix = 16;
// DataSize, HeaderSize, the two shortest names (numbers), DataVersion,
// MemoryFlags, LanguageId, Version, Characteristics.
constexpr std::size_t kMinResourceHeader = 32;

WORD readWord(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}
DWORD readDword(std::span<const std::uint8_t> b, std::size_t at) {
    return DWORD{readWord(b, at)} | (DWORD{readWord(b, at + 2)} << 16);
}

// A type or name inside a header that ends at `end`; false when it runs
// past it (a string without its terminator).
bool readName(std::span<const std::uint8_t> b, std::size_t& at, std::size_t end, tvr::plat::ResourceName& out) {
    if (end - at < 2) return false;
    if (readWord(b, at) == 0xFFFF) {
        if (end - at < 4) return false;
        out.isId = true;
        out.id = readWord(b, at + 2);
        at += 4;
        return true;
    }
    for (;;) {
        if (end - at < 2) return false;
        const WORD c = readWord(b, at);
        at += 2;
        if (c == 0) return true;
        out.name.push_back(static_cast<char16_t>(c));
    }
}

// Where entry `index` (0..15) of a string block starts and how many
// characters it has; nullopt when a length before it or its own runs past
// the block.
std::optional<std::pair<std::size_t, std::size_t>> stringInBlock(std::span<const std::uint8_t> block,
                                                                 std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        if (block.size() - at < 2) return std::nullopt;
        const std::size_t length = readWord(block, at);
        at += 2;
        if ((block.size() - at) / 2 < length) return std::nullopt;
        if (i == index) return std::pair{at, length};
        at += 2 * length;
    }
}

std::size_t alignDword(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

const link_map* linkMapOfHandle(void* handle) {
    link_map* map = nullptr;
    return ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

const link_map* linkMapOfAddress(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    return ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 ? map : nullptr;
}

// The module's blob; false (with the last error set) for a bad handle. A
// module without resources has an empty one. dlsym also searches the
// module's dependencies (and the main program's handle every global
// module): the symbol found must lie in the module asked for.
bool moduleBlob(HMODULE module, std::span<const std::uint8_t>& blob) {
    blob = {};
    void* handle = module != nullptr ? module : GetModuleHandleW(nullptr);
    const FARPROC found = GetProcAddress(handle, "TvrResources");
    if (found == nullptr) {
        if (GetLastError() == ERROR_INVALID_HANDLE) return false;
        return true;
    }
    const auto* place = reinterpret_cast<const std::uint8_t*>(found);
    const link_map* own = linkMapOfHandle(handle);
    if (own == nullptr || linkMapOfAddress(place) != own) return true;
    std::uint64_t size = 0;
    std::memcpy(&size, place, sizeof size);
    blob = {place + kBlobPrefix, static_cast<std::size_t>(size)};
    return true;
}

bool nameMatches(const tvr::plat::ResourceName& have, LPCWSTR want) {
    if (IS_INTRESOURCE(want)) return have.isId && have.id == static_cast<WORD>(reinterpret_cast<std::uintptr_t>(want));
    const std::u16string_view text(want, tvr::str::length(want));
    if (!text.empty() && text[0] == u'#') {
        // "#123" is the number 123.
        DWORD n = 0;
        if (text.size() < 2 || text.size() > 6) return false;
        for (char16_t c : text.substr(1)) {
            if (c < u'0' || c > u'9') return false;
            n = n * 10 + (c - u'0');
        }
        return n <= 0xFFFF && have.isId && have.id == n;
    }
    return !have.isId && tvr::str::equalsIgnoreCase(have.name, text);
}

// Neutral first, then US English, then the first other language; with a
// language other than neutral asked for, only that one.
const tvr::plat::ResourceEntry* pickLanguage(const std::vector<const tvr::plat::ResourceEntry*>& found,
                                             std::optional<WORD> language) {
    if (language && *language != LANG_NEUTRAL) {
        for (const auto* e : found)
            if (e->language == *language) return e;
        return nullptr;
    }
    for (WORD wanted : {LANG_NEUTRAL, kLanguageUsEnglish})
        for (const auto* e : found)
            if (e->language == wanted) return e;
    return found.empty() ? nullptr : found.front();
}

// The resource FindResourceW and FindResourceExW pick: the place of its
// header in the module's blob (what its HRSRC is) and its bytes.
struct FoundResource {
    const std::uint8_t* header;
    std::span<const std::uint8_t> data;
};

// With the last error set when there is none.
std::optional<FoundResource> findEntry(HMODULE module, LPCWSTR type, LPCWSTR name, std::optional<WORD> language) {
    if (type == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::span<const std::uint8_t> blob;
    if (!moduleBlob(module, blob)) return std::nullopt;
    const auto entries = tvr::plat::parseResources(blob, nullptr);
    if (!entries) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    bool typeSeen = false;
    std::vector<const tvr::plat::ResourceEntry*> named;
    for (const auto& e : *entries) {
        if (!nameMatches(e.type, type)) continue;
        typeSeen = true;
        if (nameMatches(e.name, name)) named.push_back(&e);
    }
    if (named.empty()) {
        SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    const tvr::plat::ResourceEntry* chosen = pickLanguage(named, language);
    if (chosen == nullptr) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return std::nullopt;
    }
    return FoundResource{blob.data() + chosen->headerOffset, chosen->data};
}

HRSRC findResource(HMODULE module, LPCWSTR type, LPCWSTR name, std::optional<WORD> language) {
    const auto found = findEntry(module, type, name, language);
    return found ? reinterpret_cast<HRSRC>(const_cast<std::uint8_t*>(found->header)) : nullptr;
}

// The entry a handle from FindResourceW stands for, if it is one of the module's.
std::optional<tvr::plat::ResourceEntry> entryOf(HMODULE module, HRSRC resource) {
    std::span<const std::uint8_t> blob;
    if (resource != nullptr && moduleBlob(module, blob) && !blob.empty()) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(resource);
        if (at >= blob.data() && at < blob.data() + blob.size())
            if (const auto entries = tvr::plat::parseResources(blob, nullptr))
                for (const auto& e : *entries)
                    if (blob.data() + e.headerOffset == at) return e;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
}

}  // namespace

namespace tvr::plat {

std::optional<std::vector<ResourceEntry>> parseResources(std::span<const std::uint8_t> blob, std::string* error) {
    auto refuse = [error](std::size_t at, const std::string& why) -> std::optional<std::vector<ResourceEntry>> {
        if (error != nullptr) *error = why + " at offset " + std::to_string(at);
        return std::nullopt;
    };
    std::vector<ResourceEntry> entries;
    std::size_t at = 0;
    while (at < blob.size()) {
        const std::size_t left = blob.size() - at;
        if (left < 8) return refuse(at, "resource header runs past the end of the blob");
        const DWORD dataSize = readDword(blob, at);
        const DWORD headerSize = readDword(blob, at + 4);
        if (headerSize < kMinResourceHeader) return refuse(at, "resource header smaller than a header");
        if (headerSize % 4 != 0) return refuse(at, "resource header size not a multiple of 4");
        if (headerSize > left) return refuse(at, "resource header runs past the end of the blob");
        if (dataSize > left - headerSize) return refuse(at, "resource data runs past the end of the blob");
        const std::size_t headerEnd = at + headerSize;
        ResourceEntry e;
        std::size_t p = at + 8;
        if (!readName(blob, p, headerEnd, e.type)) return refuse(at, "resource type runs past its header");
        if (!readName(blob, p, headerEnd, e.name)) return refuse(at, "resource name runs past its header");
        p = alignDword(p);
        if (p > headerEnd || headerEnd - p < 16) return refuse(at, "resource header fields run past the header");
        e.dataVersion = readDword(blob, p);
        e.memoryFlags = readWord(blob, p + 4);
        e.language = readWord(blob, p + 6);
        e.version = readDword(blob, p + 8);
        e.characteristics = readDword(blob, p + 12);
        e.data = blob.subspan(headerEnd, dataSize);
        e.headerOffset = at;
        // The last entry's padding may be missing.
        at = std::min(alignDword(headerEnd + dataSize), blob.size());
        // The empty entry that opens every .res (and each blob concatenated after it).
        if (e.type.isId && e.type.id == 0 && e.name.isId && e.name.id == 0 && dataSize == 0) continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<std::vector<std::u16string>> parseStringBlock(std::span<const std::uint8_t> block) {
    std::vector<std::u16string> strings(16);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const auto place = stringInBlock(block, i);
        if (!place) return std::nullopt;
        strings[i].resize(place->second);
        for (std::size_t c = 0; c < place->second; ++c)
            strings[i][c] = static_cast<char16_t>(readWord(block, place->first + 2 * c));
    }
    return strings;
}

std::span<const std::uint8_t> resourceBlob(HMODULE module) {
    std::span<const std::uint8_t> blob;
    return moduleBlob(module, blob) ? blob : std::span<const std::uint8_t>{};
}

std::vector<ResourceEntry> resourceEntries(HMODULE module) {
    std::span<const std::uint8_t> blob;
    if (!moduleBlob(module, blob)) return {};
    auto entries = parseResources(blob, nullptr);
    if (!entries) {
        SetLastError(ERROR_INVALID_DATA);
        return {};
    }
    return std::move(*entries);
}

const char* moduleTypeLibrary(HMODULE module) {
    const auto library = reinterpret_cast<TypeLibraryFn>(GetProcAddress(module, "TvrTypeLibrary"));
    const char* text = library != nullptr ? library() : nullptr;
    if (text == nullptr) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return text;
}

}  // namespace tvr::plat

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return findResource(module, type, name, std::nullopt); }

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return findResource(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    const auto e = entryOf(module, resource);
    return e ? const_cast<std::uint8_t*>(e->data.data()) : nullptr;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    const auto e = entryOf(module, resource);
    return e ? static_cast<DWORD>(e->data.size()) : 0;
}

void* LockResource(HGLOBAL loaded) { return loaded; }

int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int size) {
    if (buffer == nullptr || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size > 0) buffer[0] = 0;
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const auto found = findEntry(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), std::nullopt);
    if (!found) return 0;
    const std::span<const std::uint8_t> block = found->data;
    const std::uint8_t* data = block.data();
    const auto place = stringInBlock(block, id % 16);
    const std::size_t at = place ? place->first : 0;
    const std::size_t length = place ? place->second : 0;
    if (length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (size == 0) {
        // The blob lies DWORD-aligned in the module and every header is a
        // whole number of DWORDs, so the characters are aligned for char16_t.
        const auto* text = reinterpret_cast<const char16_t*>(data + at);
        std::memcpy(buffer, &text, sizeof text);
        return static_cast<int>(length);
    }
    const std::size_t copied = std::min(length, static_cast<std::size_t>(size) - 1);
    for (std::size_t i = 0; i < copied; ++i) buffer[i] = static_cast<char16_t>(readWord(block, at + 2 * i));
    buffer[copied] = 0;
    return static_cast<int>(copied);
}
