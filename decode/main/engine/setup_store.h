// The setup store: the 25 setup blocks kept as REG_BINARY values under the
// caller's key (HKEY_LOCAL_MACHINE\<key>), beside the value "Version" that
// decides between loading them and writing the factory values back.
#pragma once

#include "engine/setup_blocks.h"

#include <cstddef>
#include <cstdint>

struct HKEY__;

namespace qdx {

// Room of the kept key path: 271 characters and the terminator.
inline constexpr std::size_t kSetupKeyPathUnits = 272;

inline constexpr char kLibraryName[] = "QDXDecodeCE";
inline constexpr char kLibraryVersion[] = "1.0.4.2";
inline constexpr std::uint16_t kVersionTextLength = 19;

// The body of Initialize: 0 success, 4 the registry ran out of memory,
// 3 any other registry failure. The blocks hold the stored values or the
// factory values afterwards in every case, and the engine is started.
int InitializeFromRegistry(const char16_t* keyPath, std::uint8_t* versionMatched);

// The registry error of the first failing value, 1 when a stored value
// has another size than its block, 0 when all 25 were read.
std::uint32_t LoadSetupBlocks();
// The registry error of the first failing write (or of opening the key),
// 0 when all 25 were written.
std::uint32_t SaveSetupBlocks();

std::uint32_t WriteSetupBlock(HKEY__* key, BlockId row);
// Reads the row's value into its block; a value of another size than the
// block leaves the block untouched and returns 1.
std::uint32_t ReadSetupBlock(HKEY__* key, BlockId row);

// "QDXDecodeCE 1.0.4.2": returns 19, or 0 (writing nothing) when the
// capacity is below 19. The terminating zero is written only when it fits
// as well, so a buffer of exactly the text's size is never overrun.
std::uint16_t GetVersionText(char* buffer, std::uint16_t capacity);

std::uint32_t ReadVersionValue(HKEY__* key, std::uint8_t* buffer, std::uint32_t* size);
std::uint32_t WriteVersionValue(HKEY__* key, const char* text, std::uint32_t byteCount);

// The key path given to the last Initialize with a path; empty before.
const char16_t* SetupKeyPath();

}  // namespace qdx
