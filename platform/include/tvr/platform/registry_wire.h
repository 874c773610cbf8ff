// Requests of the registry service (service id wire::ServiceId::Registry).
//
// Keys travel as a root id and two paths: the path of the key a handle
// names ("keyPath", which must still exist, else ERROR_KEY_DELETED) and a
// path below it ("subPath", missing: ERROR_FILE_NOT_FOUND). Paths are
// backslash-separated components. Field order of every payload is given
// beside each op; replies carry their status in the header.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvr::plat::regwire {

enum class Root : std::uint32_t { ClassesRoot = 0, CurrentUser = 1, LocalMachine = 2 };
inline constexpr std::uint32_t kRootCount = 3;

enum class Op : std::uint16_t {
    CreateKey = 1,    // root, keyPath, subPath -> u32 disposition
    OpenKey = 2,      // root, keyPath, subPath
    QueryValue = 3,   // root, keyPath, name -> u32 type, bytes data
    SetValue = 4,     // root, keyPath, name, u32 type, bytes data
    DeleteValue = 5,  // root, keyPath, name
    DeleteKey = 6,    // root, keyPath, subPath (the key and everything below it)
    EnumKey = 7,      // root, keyPath, u32 index -> name, u64 last write
    EnumValue = 8,    // root, keyPath, u32 index -> name, u32 type, bytes data
    QueryInfo = 9,    // root, keyPath -> u32 subkeys, u32 max subkey name, u32 values,
                      //   u32 max value name, u32 max value bytes, u64 last write
    Flush = 10,       // root, keyPath
    Watch = 11,       // root, keyPath, u8 subtree, u32 filter, u8 one-shot, u32 watch id;
                      //   one descriptor: written (u64 1) on each change
    Unwatch = 12,     // u32 watch id
    InjectFault = 13, // u32 error, u32 count, u8 writes only (test support only)
};

// The store's change generation: a little-endian u64 at offset 0 of this
// file in the store's directory (<device root>/registry), kept by the
// server (mode 0600). It moves on by one whenever the store changes, before
// the change is answered, and at every start of a server; it never goes
// back. Clients read it to tell whether an answer they hold still stands.
inline constexpr const char* kStoreDirName = "registry";
inline constexpr const char* kGenerationFileName = "generation";
inline constexpr std::size_t kGenerationFileBytes = 8;

// Bounds of names and data, in characters and bytes.
inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;
inline constexpr std::size_t kMaxPathChars = 32767;
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxValueBytes = 128 * 1024;

// Splits a key path at its backslashes, dropping empty components (a
// leading, trailing or doubled backslash is tolerated), and hands each
// component in order to `part`. False when the path or a component is
// longer than a key allows, or when `part` refuses one.
template <typename Part>
bool SplitKeyPath(std::u16string_view text, Part&& part) {
    if (text.size() > kMaxPathChars) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\\', start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) {
            if (end - start > kMaxKeyNameChars) return false;
            if (!part(text.substr(start, end - start))) return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace tvr::plat::regwire
