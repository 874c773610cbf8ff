#include "engine/setup_store.h"

#include "engine/decode_entry.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/registry.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qdx {
namespace {

constexpr const char16_t* kVersionValue = u"Version";
// The stored version is read into this many bytes; a longer value differs.
constexpr std::uint32_t kVersionBufferBytes = 40;

enum class KeyState : std::uint8_t {
    None,     // no path given yet: the settings live in memory only
    Valid,    // gKeyPath names the key
    Refused,  // the last path could not be kept; saves fail
};

std::array<char16_t, kSetupKeyPathUnits> gKeyPath{};
KeyState gKeyState = KeyState::None;

// Keeps the key open for one load or save and closes it on every path.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::uint32_t openSetupKey(OpenKey& key) {
    switch (gKeyState) {
    case KeyState::None: return ERROR_SUCCESS;
    case KeyState::Refused: return ERROR_FILENAME_EXCED_RANGE;
    case KeyState::Valid: break;
    }
    return static_cast<std::uint32_t>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, gKeyPath.data(), 0, KEY_ALL_ACCESS, key.out()));
}

int mapRegistryError(std::uint32_t error) {
    if (error == ERROR_SUCCESS) return 0;
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) return 4;
    return 3;
}

std::size_t pathLength(const char16_t* path) {
    std::size_t n = 0;
    while (n < kSetupKeyPathUnits && path[n] != 0) ++n;
    return n;
}

// Defaults in memory and the engine started: the library stays usable
// whatever the registry did.
int startWithDefaults(std::uint32_t error) {
    DefaultSetupBlocks();
    InitEngine();
    return mapRegistryError(error);
}

}  // namespace

const char16_t* SetupKeyPath() { return gKeyPath.data(); }

std::uint16_t GetVersionText(char* buffer, std::uint16_t capacity) {
    const std::size_t name = std::strlen(kLibraryName), version = std::strlen(kLibraryVersion);
    const std::size_t total = name + 1 + version;
    static_assert(sizeof(kLibraryName) - 1 + 1 + sizeof(kLibraryVersion) - 1 == kVersionTextLength);
    if (buffer == nullptr || total > capacity) return 0;
    std::memcpy(buffer, kLibraryName, name);
    buffer[name] = ' ';
    std::memcpy(buffer + name + 1, kLibraryVersion, version);
    if (total < capacity) buffer[total] = 0;
    return static_cast<std::uint16_t>(total);
}

std::uint32_t ReadVersionValue(HKEY key, std::uint8_t* buffer, std::uint32_t* size) {
    DWORD type = 0;
    DWORD bytes = *size;
    const LONG r = RegQueryValueExW(key, kVersionValue, nullptr, &type, buffer, &bytes);
    *size = bytes;
    if (r != ERROR_SUCCESS) return static_cast<std::uint32_t>(r);
    return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

std::uint32_t WriteVersionValue(HKEY key, const char* text, std::uint32_t byteCount) {
    return static_cast<std::uint32_t>(RegSetValueExW(key, kVersionValue, 0, REG_BINARY,
                                                     reinterpret_cast<const BYTE*>(text), byteCount));
}

std::uint32_t WriteSetupBlock(HKEY key, BlockId row) {
    const SetupBlockRow& info = SetupBlockInfo(row);
    const std::span<std::uint8_t> block = SetupBlock(row);
    return static_cast<std::uint32_t>(RegSetValueExW(key, info.valueName, 0, info.valueType, block.data(),
                                                     static_cast<DWORD>(block.size())));
}

std::uint32_t ReadSetupBlock(HKEY key, BlockId row) {
    const SetupBlockRow& info = SetupBlockInfo(row);
    const std::span<std::uint8_t> block = SetupBlock(row);
    // Read aside first: a value of another size or type never reaches the
    // block the decoders use.
    std::array<std::uint8_t, kLargestSetupBlock> stored{};
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(block.size());
    const LONG r = RegQueryValueExW(key, info.valueName, nullptr, &type, stored.data(), &size);
    if (r != ERROR_SUCCESS) return static_cast<std::uint32_t>(r);
    if (size != block.size() || type != info.valueType) return 1;
    std::copy_n(stored.begin(), block.size(), block.begin());
    return ERROR_SUCCESS;
}

std::uint32_t LoadSetupBlocks() {
    if (gKeyState == KeyState::None) return ERROR_FILE_NOT_FOUND;
    OpenKey key;
    if (const std::uint32_t r = openSetupKey(key); r != ERROR_SUCCESS) return r;
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
        if (const std::uint32_t r = ReadSetupBlock(key.get(), static_cast<BlockId>(i)); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

std::uint32_t SaveSetupBlocks() {
    if (gKeyState == KeyState::None) return ERROR_SUCCESS;
    OpenKey key;
    if (const std::uint32_t r = openSetupKey(key); r != ERROR_SUCCESS) return r;
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
        if (const std::uint32_t r = WriteSetupBlock(key.get(), static_cast<BlockId>(i)); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

int InitializeFromRegistry(const char16_t* keyPath, std::uint8_t* versionMatched) {
    if (versionMatched) *versionMatched = 0;
    if (keyPath == nullptr) return startWithDefaults(ERROR_SUCCESS);

    // A path that does not fit the kept copy (or names no key at all) is
    // refused rather than cut short: a shortened path would be another key.
    const std::size_t length = pathLength(keyPath);
    if (length == 0 || length >= kSetupKeyPathUnits) {
        gKeyPath.fill(0);
        gKeyState = KeyState::Refused;
        return startWithDefaults(length == 0 ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    }
    gKeyPath.fill(0);
    std::copy_n(keyPath, length, gKeyPath.begin());
    gKeyState = KeyState::Valid;

    OpenKey key;
    bool created = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, gKeyPath.data(), 0, KEY_ALL_ACCESS, key.out()) != ERROR_SUCCESS) {
        DWORD disposition = 0;
        const LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, gKeyPath.data(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
        if (r != ERROR_SUCCESS) return startWithDefaults(static_cast<std::uint32_t>(r));
        created = true;
    }

    char built[kVersionBufferBytes] = {};
    const std::uint16_t builtLength = GetVersionText(built, sizeof built);

    bool sameVersion = false;
    if (!created) {
        std::uint8_t stored[kVersionBufferBytes + 1] = {};
        std::uint32_t size = kVersionBufferBytes;
        const std::uint32_t r = ReadVersionValue(key.get(), stored, &size);
        if (r == ERROR_SUCCESS) {
            stored[std::min(size, kVersionBufferBytes)] = 0;
            sameVersion = std::strcmp(reinterpret_cast<const char*>(stored), built) == 0;
        } else if (r != ERROR_FILE_NOT_FOUND && r != ERROR_MORE_DATA && r != ERROR_INVALID_PARAMETER) {
            // The value could not be read at all (not missing, not of another
            // size or type): the stored settings may be good, so run on the
            // defaults without writing over them, and say so.
            return startWithDefaults(r);
        }
    }

    if (sameVersion && LoadSetupBlocks() == ERROR_SUCCESS) {
        if (versionMatched) *versionMatched = 1;
        InitEngine();
        return 0;
    }

    DefaultSetupBlocks();
    const std::uint32_t versionWritten = WriteVersionValue(key.get(), built, builtLength + 1u);
    const std::uint32_t saved = SaveSetupBlocks();
    InitEngine();
    return mapRegistryError(versionWritten != ERROR_SUCCESS ? versionWritten : saved);
}

}  // namespace qdx
