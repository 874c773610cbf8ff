// The decoder's settings: 25 small fixed-layout blocks, one per symbology
// module or service. The decoders read them in place; the KWAL layer reads
// and writes them item by item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qdx {

// Table order: the order of defaulting, loading and saving.
enum class BlockId : std::uint8_t {
    Codabar, Code39, Code128, CodeEan, Code25Int, Code25M, Code25S, Code11, Code93, CodeMsi, CodeTlp,
    CodePls, CodePdf, CodeRss, Maxicode, CodeDtm, CodeQr, ImagerParameters, CodeCdb, KwalParameters,
    MsgFmt, DecSecurity, Configuration, LinearImager, ReservedRecCde,
};
inline constexpr std::size_t kSetupBlockCount = 25;
inline constexpr std::size_t kLargestSetupBlock = 32;

struct SetupBlockRow {
    const char16_t* valueName;  // registry value
    std::uint32_t valueType;    // REG_BINARY
    std::span<const std::uint8_t> defaults;
};

const SetupBlockRow& SetupBlockInfo(BlockId id);
std::span<std::uint8_t> SetupBlock(BlockId id);

std::uint16_t BlockWord(BlockId id, std::size_t offset);
void SetBlockWord(BlockId id, std::size_t offset, std::uint16_t value);
std::uint8_t BlockByte(BlockId id, std::size_t offset);
void SetBlockByte(BlockId id, std::size_t offset, std::uint8_t value);
// Bit n of the block's first 16-bit word (or of the word at offset).
bool BlockBit(BlockId id, unsigned bit, std::size_t wordOffset = 0);

// The block's PermissionWord (its last u32); 0 for ReservedRecCde.
std::uint32_t PermissionWord(BlockId id);
void SetPermissionWord(BlockId id, std::uint32_t word);

// Copies the factory bytes over one block, permission word included.
void DefaultSetupBlock(BlockId id);
void DefaultSetupBlocks();
// The defaults function of each block, as the modules name them.
void CodabarDefaults();
void Code128Defaults();
void CodeEanDefaults();
void Code25IntDefaults();
void Code25MDefaults();
void Code25SDefaults();
void Code11Defaults();
void Code93Defaults();
void CodeMsiDefaults();
void CodeTlpDefaults();
void CodePlsDefaults();
void CodePdfDefaults();
void CodeRssDefaults();
void MaxicodeDefaults();
void CodeDtmDefaults();
void CodeQrDefaults();
void ImagerParametersDefaults();
void CodeCdbDefaults();
void KwalParametersDefaults();
void MsgFmtDefaults();
void DecSecurityDefaults();
void ConfigurationDefaults();
void LinearImagerDefaults();
void ReservedRecCdeDefaults();

// Clears every block to zeros: the state before Initialize.
void ClearSetupBlocks();

}  // namespace qdx
