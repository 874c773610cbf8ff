/*
 * Holds the live decoder setup as fixed-size byte blocks, one per BlockId, together with the
 * factory values that can be copied back over them. The accessors go through blockBytes, which
 * turns an id into a view of the block in gBlocks; words are read and written in little-endian
 * order at byte offsets. The blocks start as zeros, so DefaultSetupBlocks or other writes must
 * come before the values are used. gBlocks is shared by all callers and has no lock.
 */
#include "engine/setup_blocks.h"

#include "qdx/byte_order.h"

#include <algorithm>
#include <array>

namespace qdx {
namespace {

// The registry's type number for binary data, REG_BINARY.
constexpr std::uint32_t kRegBinary = 3;

// The size is part of the type, so a table with too many bytes does not compile; one with too few
// is filled up with zeros.
template <std::size_t N>
using Bytes = std::array<std::uint8_t, N>;

// Factory values, memory order.
constexpr Bytes<16> kCodabar{0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x37, 0x42, 0, 0, 0, 0, 0, 0};
constexpr Bytes<16> kCode39{0x25, 0x00, 0x00, 0x00, 0x02, 0x00, 0x31, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<24> kCode128{0x1d, 0x03, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x33, 0x42, 0x00, 0x00,
                             0x02, 0x00, 0x39, 0x43, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<32> kCodeEan{0x8f, 0xfc, 0x0a, 0x00, 0x01, 0x00, 0x00, 0x46, 0x00, 0x00, 0x02,
                             0x00, 0x46, 0x46, 0x00, 0x00, 0x02, 0x00, 0x30, 0x41, 0x00, 0x00,
                             0x02, 0x00, 0x30, 0x45, 0, 0, 0, 0, 0, 0};
constexpr Bytes<16> kCode25Int{0xc0, 0x00, 0x00, 0x00, 0x02, 0x00, 0x32, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<12> kCode25M{0x30, 0x00, 0x02, 0x00, 0x34, 0x42, 0, 0, 0, 0, 0, 0};
constexpr Bytes<16> kCode25S{0xc0, 0x00, 0x00, 0x00, 0x02, 0x00, 0x35, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<12> kCode11{0x0a, 0x00, 0x02, 0x00, 0x31, 0x43, 0, 0, 0, 0, 0, 0};
constexpr Bytes<16> kCode93{0x88, 0x00, 0x01, 0x00, 0x02, 0x00, 0x36, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<12> kCodeMsi{0x6a, 0x00, 0x02, 0x00, 0x38, 0x42, 0, 0, 0, 0, 0, 0};
constexpr Bytes<12> kCodeTlp{0x00, 0x00, 0x02, 0x00, 0x36, 0x43, 0, 0, 0, 0, 0, 0};
constexpr Bytes<12> kCodePls{0x00, 0x00, 0x02, 0x00, 0x32, 0x43, 0, 0, 0, 0, 0, 0};
constexpr Bytes<20> kCodePdf{0x01, 0x00, 0x02, 0x00, 0x37, 0x43, 0x00, 0x00, 0x02, 0x00,
                             0x38, 0x43, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<24> kCodeRss{0x00, 0x00, 0x02, 0x00, 0x33, 0x43, 0x00, 0x00, 0x02, 0x00, 0x34, 0x43,
                             0x00, 0x00, 0x02, 0x00, 0x35, 0x43, 0, 0, 0, 0, 0, 0};
constexpr Bytes<20> kMaxicode{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x02, 0x00, 0x30, 0x55, 0, 0, 0, 0, 0, 0};
constexpr Bytes<20> kCodeDtm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x02, 0x00, 0x30, 0x44, 0, 0, 0, 0, 0, 0};
constexpr Bytes<20> kCodeQr{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x02, 0x00, 0x31, 0x44, 0, 0, 0, 0, 0, 0};
constexpr Bytes<8> kImagerParameters{0x01, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<20> kCodeCdb{0x00, 0x00, 0x02, 0x00, 0x30, 0x4b, 0x00, 0x00, 0x02, 0x00,
                             0x31, 0x4b, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<8> kKwalParameters{0x03, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<8> kMsgFmt{};
// The words at offsets 0, 2 and 4 are the ones the reread filter reads; the permission word starts
// at offset 8.
constexpr Bytes<12> kDecSecurity{0x2c, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr Bytes<8> kConfiguration{};
constexpr Bytes<8> kLinearImager{};
// Just one word, the smallest margin width the scan passes try. Two bytes leave no room for a
// permission word, which is why PermissionWord treats this block apart.
constexpr Bytes<2> kReservedRecCde{0x0a, 0x00};

// SetupBlockInfo indexes this table with the numeric BlockId, so the rows must stand in enum
// order. A row out of place would give one block the defaults of another and, with unequal sizes,
// could write past its end.
const std::array<SetupBlockRow, kSetupBlockCount> kRows{{
    {u"Codabar", kRegBinary, kCodabar},
    {u"Code39", kRegBinary, kCode39},
    {u"Code128", kRegBinary, kCode128},
    {u"CodeEan", kRegBinary, kCodeEan},
    {u"Code25Int", kRegBinary, kCode25Int},
    {u"Code25M", kRegBinary, kCode25M},
    {u"Code25S", kRegBinary, kCode25S},
    {u"Code11", kRegBinary, kCode11},
    {u"Code93", kRegBinary, kCode93},
    {u"CodeMsi", kRegBinary, kCodeMsi},
    {u"CodeTlp", kRegBinary, kCodeTlp},
    {u"CodePls", kRegBinary, kCodePls},
    {u"CodePdf", kRegBinary, kCodePdf},
    {u"CodeRss", kRegBinary, kCodeRss},
    {u"Maxicode", kRegBinary, kMaxicode},
    {u"CodeDtm", kRegBinary, kCodeDtm},
    {u"CodeQr", kRegBinary, kCodeQr},
    {u"ImagerParameters", kRegBinary, kImagerParameters},
    {u"CodeCdb", kRegBinary, kCodeCdb},
    {u"KwalParameters", kRegBinary, kKwalParameters},
    {u"MsgFmt", kRegBinary, kMsgFmt},
    {u"DecSecurity", kRegBinary, kDecSecurity},
    {u"Configuration", kRegBinary, kConfiguration},
    {u"LinearImager", kRegBinary, kLinearImager},
    {u"ReservedRecCde", kRegBinary, kReservedRecCde},
}};

// The live blocks, each exactly its factory size.
struct Blocks {
    // Byte arrays need no alignment, so the struct has no padding and its size is the plain sum of
    // the blocks, 374 bytes; the size assertion below depends on that.
    Bytes<16> codabar, code39;
    Bytes<24> code128;
    Bytes<32> codeEan;
    Bytes<16> code25Int;
    Bytes<12> code25M;
    Bytes<16> code25S;
    Bytes<12> code11;
    Bytes<16> code93;
    Bytes<12> codeMsi, codeTlp, codePls;
    Bytes<20> codePdf;
    Bytes<24> codeRss;
    Bytes<20> maxicode, codeDtm, codeQr;
    Bytes<8> imagerParameters;
    Bytes<20> codeCdb;
    Bytes<8> kwalParameters, msgFmt;
    Bytes<12> decSecurity;
    Bytes<8> configuration, linearImager;
    Bytes<2> reservedRecCde;
};
Blocks gBlocks{};

// Sizes of the registry values, byte for byte.
static_assert(sizeof(Blocks) == 16 + 16 + 24 + 32 + 16 + 12 + 16 + 12 + 16 + 12 * 3 + 20 + 24 + 20 * 3 + 8 + 20 + 8 * 2 +
                                    12 + 8 * 2 + 2);
// DefaultSetupBlock copies by the length of the factory table and does not look at the block's
// own, so a table and its member in Blocks must change size together, along with these checks.
static_assert(kCodabar.size() == 16 && kCode39.size() == 16 && kCode128.size() == 24 && kCodeEan.size() == 32);
static_assert(kCode25Int.size() == 16 && kCode25M.size() == 12 && kCode25S.size() == 16 && kCode11.size() == 12);
static_assert(kCode93.size() == 16 && kCodeMsi.size() == 12 && kCodeTlp.size() == 12 && kCodePls.size() == 12);
static_assert(kCodePdf.size() == 20 && kCodeRss.size() == 24 && kMaxicode.size() == 20 && kCodeDtm.size() == 20);
static_assert(kCodeQr.size() == 20 && kImagerParameters.size() == 8 && kCodeCdb.size() == 20);
static_assert(kKwalParameters.size() == 8 && kMsgFmt.size() == 8 && kDecSecurity.size() == 12);
static_assert(kConfiguration.size() == 8 && kLinearImager.size() == 8 && kReservedRecCde.size() == 2);
// If another block outgrows the 32 bytes of CodeEan, this check and the constant must follow it.
static_assert(kCodeEan.size() == kLargestSetupBlock);

// The single point where an id becomes storage: a new block needs a case here, a member in Blocks
// and a row in kRows. The span points into gBlocks, so writes through it change the live setup at
// once.
std::span<std::uint8_t> blockBytes(BlockId id) {
    switch (id) {
    case BlockId::Codabar: return gBlocks.codabar;
    case BlockId::Code39: return gBlocks.code39;
    case BlockId::Code128: return gBlocks.code128;
    case BlockId::CodeEan: return gBlocks.codeEan;
    case BlockId::Code25Int: return gBlocks.code25Int;
    case BlockId::Code25M: return gBlocks.code25M;
    case BlockId::Code25S: return gBlocks.code25S;
    case BlockId::Code11: return gBlocks.code11;
    case BlockId::Code93: return gBlocks.code93;
    case BlockId::CodeMsi: return gBlocks.codeMsi;
    case BlockId::CodeTlp: return gBlocks.codeTlp;
    case BlockId::CodePls: return gBlocks.codePls;
    case BlockId::CodePdf: return gBlocks.codePdf;
    case BlockId::CodeRss: return gBlocks.codeRss;
    case BlockId::Maxicode: return gBlocks.maxicode;
    case BlockId::CodeDtm: return gBlocks.codeDtm;
    case BlockId::CodeQr: return gBlocks.codeQr;
    case BlockId::ImagerParameters: return gBlocks.imagerParameters;
    case BlockId::CodeCdb: return gBlocks.codeCdb;
    case BlockId::KwalParameters: return gBlocks.kwalParameters;
    case BlockId::MsgFmt: return gBlocks.msgFmt;
    case BlockId::DecSecurity: return gBlocks.decSecurity;
    case BlockId::Configuration: return gBlocks.configuration;
    case BlockId::LinearImager: return gBlocks.linearImager;
    case BlockId::ReservedRecCde: return gBlocks.reservedRecCde;
    }
    // An id outside the enum gets an empty span, which the bounds checks of the word and byte
    // accessors turn into 0 or no write. The permission and default functions rely on a valid id
    // instead.
    return {};
}

}  // namespace

const SetupBlockRow& SetupBlockInfo(BlockId id) { return kRows[static_cast<std::size_t>(id)]; }
std::span<std::uint8_t> SetupBlock(BlockId id) { return blockBytes(id); }

// The offset counts bytes, and both bytes must lie inside the block: in an 8-byte block offset 6
// is the last that reads, while 7 gives 0. Bytes 0x34 0x12 read as 0x1234. A result of 0 can thus
// mean a stored zero or an offset out of range.
std::uint16_t BlockWord(BlockId id, std::size_t offset) {
    auto b = blockBytes(id);
    return offset + 2 <= b.size() ? readLe16(b.data() + offset) : 0;
}
void SetBlockWord(BlockId id, std::size_t offset, std::uint16_t value) {
    auto b = blockBytes(id);
    if (offset + 2 <= b.size()) writeLe16(b.data() + offset, value);
}
std::uint8_t BlockByte(BlockId id, std::size_t offset) {
    auto b = blockBytes(id);
    return offset < b.size() ? b[offset] : 0;
}
void SetBlockByte(BlockId id, std::size_t offset, std::uint8_t value) {
    auto b = blockBytes(id);
    if (offset < b.size()) b[offset] = value;
}
// The bit counts from the low end of the word: bit 9 at wordOffset 0 is bit 1 of the second byte.
bool BlockBit(BlockId id, unsigned bit, std::size_t wordOffset) {
    return (BlockWord(id, wordOffset) >> bit) & 1u;
}

// The permission word is the last four bytes, whatever the block's size: offset 12 in a 16-byte
// block, offset 4 in an 8-byte one. SetBlockWord and SetBlockByte can reach those offsets too, and
// then change it.
std::uint32_t PermissionWord(BlockId id) {
    auto b = blockBytes(id);
    return id == BlockId::ReservedRecCde ? 0 : readLe32(b.data() + b.size() - 4);
}
void SetPermissionWord(BlockId id, std::uint32_t word) {
    if (id == BlockId::ReservedRecCde) return;
    auto b = blockBytes(id);
    writeLe32(b.data() + b.size() - 4, word);
}

// Copies the whole table, so the permission word goes back to its factory value too; read it first
// if it has to survive.
void DefaultSetupBlock(BlockId id) {
    auto b = blockBytes(id);
    const auto& d = SetupBlockInfo(id).defaults;
    std::copy(d.begin(), d.end(), b.begin());
}
// Relies on the ids running from 0 without gaps up to kSetupBlockCount - 1.
void DefaultSetupBlocks() {
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) DefaultSetupBlock(static_cast<BlockId>(i));
}
void CodabarDefaults() { DefaultSetupBlock(BlockId::Codabar); }
void Code128Defaults() { DefaultSetupBlock(BlockId::Code128); }
void CodeEanDefaults() { DefaultSetupBlock(BlockId::CodeEan); }
void Code25IntDefaults() { DefaultSetupBlock(BlockId::Code25Int); }
void Code25MDefaults() { DefaultSetupBlock(BlockId::Code25M); }
void Code25SDefaults() { DefaultSetupBlock(BlockId::Code25S); }
void Code11Defaults() { DefaultSetupBlock(BlockId::Code11); }
void Code93Defaults() { DefaultSetupBlock(BlockId::Code93); }
void CodeMsiDefaults() { DefaultSetupBlock(BlockId::CodeMsi); }
void CodeTlpDefaults() { DefaultSetupBlock(BlockId::CodeTlp); }
void CodePlsDefaults() { DefaultSetupBlock(BlockId::CodePls); }
void CodePdfDefaults() { DefaultSetupBlock(BlockId::CodePdf); }
void CodeRssDefaults() { DefaultSetupBlock(BlockId::CodeRss); }
void MaxicodeDefaults() { DefaultSetupBlock(BlockId::Maxicode); }
void CodeDtmDefaults() { DefaultSetupBlock(BlockId::CodeDtm); }
void CodeQrDefaults() { DefaultSetupBlock(BlockId::CodeQr); }
void ImagerParametersDefaults() { DefaultSetupBlock(BlockId::ImagerParameters); }
void CodeCdbDefaults() { DefaultSetupBlock(BlockId::CodeCdb); }
void KwalParametersDefaults() { DefaultSetupBlock(BlockId::KwalParameters); }
void MsgFmtDefaults() { DefaultSetupBlock(BlockId::MsgFmt); }
void DecSecurityDefaults() { DefaultSetupBlock(BlockId::DecSecurity); }
void ConfigurationDefaults() { DefaultSetupBlock(BlockId::Configuration); }
void LinearImagerDefaults() { DefaultSetupBlock(BlockId::LinearImager); }
void ReservedRecCdeDefaults() { DefaultSetupBlock(BlockId::ReservedRecCde); }

// Unlike the defaults, this zeroes permission words and settings alike. Until values are written
// again, the reread times and the smallest margin read as 0, so RereadCheck applies no time limit
// and the scan passes skip no candidate as too narrow.
void ClearSetupBlocks() {
    for (std::size_t i = 0; i < kSetupBlockCount; ++i) {
        auto b = blockBytes(static_cast<BlockId>(i));
        std::fill(b.begin(), b.end(), 0);
    }
}

}  // namespace qdx
