/*
 * Turns a KWAL group and function number into a read or write of one field in a setup block. A
 * setup handler passes its group number to runGroup, which finds the group's row in kGroupTable
 * and hands it to RunSetupItems. That walk lets the item rules judge the request first, then looks
 * up the function's item, checks its class and calls the KWAL helper for its kind of store. The
 * tables are constant; the values live in the setup blocks, and the outcome travels in the
 * request's status. Rules and items are matched by function number, not by position, so their rows
 * may stand in different orders.
 */
#include "engine/setup_items.h"

#include "linear/code39.h"
#include "linear/code_ean.h"

#include <array>

namespace qdx {
namespace {

using R = KwalItemRule;
using I = SetupItem;
using S = ItemStore;

// The field lies inside one 16-bit word, so shift plus width must not pass 16. For example
// bits(0x59, 0, 4, 2) covers bits 4 and 5, mask 0x0030.
constexpr I bits(std::uint8_t f, std::uint8_t offset, std::uint8_t shift, std::uint8_t width) {
    return {f, S::Bits, offset, shift, width};
}
constexpr I byteAt(std::uint8_t f, std::uint8_t offset) { return {f, S::Byte, offset, 0, 1}; }
// Here the width counts bytes, not bits as in bits(); RunSetupItems passes it on as the size of
// the field.
constexpr I number(std::uint8_t f, std::uint8_t offset, std::uint8_t bytes) { return {f, S::Number, offset, 0, bytes}; }
constexpr I word(std::uint8_t f, std::uint8_t offset) { return {f, S::Word, offset, 0, 2}; }
// The width stays 0 because RunSetupItems supplies the room of 4 itself. Where a block holds
// several strings, their offsets lie 6 apart, as 4, 10, 16 and 22 in kCodeEanItems.
constexpr I text(std::uint8_t f, std::uint8_t offset) { return {f, S::String, offset, 0, 0}; }
constexpr I none(std::uint8_t f) { return {f, S::Reserved, 0, 0, 0}; }

// Byte ranges are [low byte, high byte] of the argument: 0x100 is 0..1.
constexpr R kCode39Rules[] = {{0x40, 0, 0x100}, {0x5A, 0, 0x100}, {0x47, 0, 0x100},  {0x58, 0, 0x100}, {0x59, 0, 0x301},
                              {0x4C, 0, 0x300}, {0x54, 0, 0x100}, {0x4F, 0, 0x200},  {0x50, 0, 0xFF00}, {0x51, 0, 0},
                              {0x52, 0, 0},     {0x53, 0, 0},     {0xC0, 3, 0x400}};
// The range 0x301 of function 0x59 is 1..3, which just fits its two bits. Function 0x4F also has
// two bits but is limited to 0..2 by its rule, not by the field. Bits 9, 10 and 13 to 15 of the
// word have no item.
constexpr I kCode39Items[] = {bits(0x40, 0, 0, 1), bits(0x5A, 0, 1, 1), bits(0x47, 0, 2, 1), bits(0x58, 0, 3, 1),
                              bits(0x59, 0, 4, 2), bits(0x4C, 0, 6, 2), bits(0x54, 0, 8, 1), bits(0x4F, 0, 11, 2),
                              byteAt(0x50, 2),     none(0x51),          none(0x52),          none(0x53),
                              text(0xC0, 4)};

constexpr R kCodabarRules[] = {{0x40, 0, 0x100},  {0x58, 0, 0x400},  {0x59, 0, 0x100},  {0x4C, 0, 0x100},
                               {0x54, 0, 0x100},  {0x50, 0, 0xFF00}, {0x51, 0, 0xFF00}, {0x52, 0, 0xFF00},
                               {0x53, 0, 0x100},  {0x5A, 0, 0x300},  {0x5B, 0, 0x300},  {0xC0, 3, 0x400}};
// The items fill bits 0 to 11 of the first word without a gap. Function 0x58 runs 0..4 and so
// needs three bits: a value of 4 at shift 1 becomes 0x0008 under the mask 0x000E. Function 0x53 is
// a real flag here, while several other groups only reserve it.
constexpr I kCodabarItems[] = {bits(0x40, 0, 0, 1), bits(0x58, 0, 1, 3), bits(0x59, 0, 4, 1),  bits(0x4C, 0, 5, 1),
                               bits(0x54, 0, 6, 1), bits(0x53, 0, 7, 1), bits(0x5A, 0, 8, 2),  bits(0x5B, 0, 10, 2),
                               byteAt(0x50, 2),     byteAt(0x51, 3),     byteAt(0x52, 4),      text(0xC0, 6)};

// Read as a byte range, 0 is 0..0, which suits the reserved functions 0x51 to 0x53 that store
// nothing.
constexpr R kCode93Rules[] = {{0x40, 0, 0x100}, {0x50, 0, 0xFF00}, {0x51, 0, 0}, {0x52, 0, 0}, {0x53, 0, 0},
                              {0xC0, 3, 0x400}};
constexpr I kCode93Items[] = {bits(0x40, 0, 0, 1), byteAt(0x50, 2), none(0x51), none(0x52), none(0x53), text(0xC0, 4)};

constexpr R kCode128Rules[] = {{0x40, 0, 0x100}, {0x42, 0, 0x100}, {0x58, 0, 0x100}, {0x59, 0, 0xFF00},
                               {0x4C, 0, 0x100}, {0x41, 0, 0x100}, {0x5A, 0, 0x200}, {0x5B, 0, 0x100},
                               {0x4F, 0, 0x200}, {0x50, 0, 0xFF00}, {0x51, 0, 0},    {0x52, 0, 0},
                               {0x53, 0, 0},     {0x60, 0, 0x100}, {0xC0, 3, 0x400}, {0xC1, 3, 0x400}};
// Function 0x59 takes the whole low byte of the first word, so the flag of function 0x40 sits at
// bit 8 and not at bit 0 as in the other symbology maps that have it there. Functions 0x42 and
// 0x4F live in a second word at offset 2.
constexpr I kCode128Items[] = {bits(0x40, 0, 8, 1),  bits(0x42, 2, 2, 1),  bits(0x58, 0, 9, 1), bits(0x59, 0, 0, 8),
                               bits(0x4C, 0, 14, 1), bits(0x41, 0, 10, 1), bits(0x5A, 0, 11, 2), bits(0x5B, 0, 13, 1),
                               bits(0x4F, 2, 0, 2),  byteAt(0x50, 4),      none(0x51),          none(0x52),
                               none(0x53),           bits(0x60, 0, 15, 1), text(0xC0, 6),       text(0xC1, 12)};

constexpr R kCode25IntRules[] = {{0x40, 0, 0x100},  {0x4C, 0, 0x200},  {0x54, 0, 0x100}, {0x50, 0, 0xFF00},
                                 {0x51, 0, 0xFF00}, {0x52, 0, 0xFF00}, {0x53, 0, 0x100}, {0xC0, 3, 0x400}};
// Function 0x50 is a full byte at bits 5 to 12 and crosses the byte boundary, so it can only be
// reached through the 16-bit word: 6 is held as 0x00C0 and 255 as 0x1FE0. Functions 0x51 and 0x52
// are plain bytes after that word.
constexpr I kCode25IntItems[] = {bits(0x40, 0, 0, 1), bits(0x4C, 0, 1, 2), bits(0x54, 0, 3, 1), bits(0x50, 0, 5, 8),
                                 byteAt(0x51, 2),     byteAt(0x52, 3),     bits(0x53, 0, 4, 1), text(0xC0, 4)};

// Close to the Code25Int layout but not interchangeable with it: 0x4C is 0..1 and one bit wide
// here, so 0x54 moves to bit 2 and 0x58 takes bit 3.
constexpr R kCode25SRules[] = {{0x40, 0, 0x100},  {0x58, 0, 0x100},  {0x4C, 0, 0x100},  {0x54, 0, 0x100}, {0x50, 0, 0xFF00},
                               {0x51, 0, 0xFF00}, {0x52, 0, 0xFF00}, {0x53, 0, 0xFF00}, {0xC0, 3, 0x400}};
// 0x53 takes any byte and keeps its bit 0.
constexpr I kCode25SItems[] = {bits(0x40, 0, 0, 1), bits(0x58, 0, 3, 1), bits(0x4C, 0, 1, 1),
                               bits(0x54, 0, 2, 1), bits(0x50, 0, 5, 8), byteAt(0x51, 2),
                               byteAt(0x52, 3),     bits(0x53, 0, 4, 1), text(0xC0, 4)};

constexpr R kCode25MRules[] = {{0x40, 0, 0x100}, {0x50, 0, 0xFF00}, {0x51, 0, 0}, {0x52, 0, 0}, {0x53, 0, 0},
                               {0xC0, 3, 0x400}};
// The value of 0x50 fills bits 3 to 10, so 10 is held as 0x0050. The string starts at offset 2,
// directly after the only word.
constexpr I kCode25MItems[] = {bits(0x40, 0, 0, 1), bits(0x50, 0, 3, 8), none(0x51), none(0x52), none(0x53),
                               text(0xC0, 2)};

// The range 0x6400 is 0..100 for function 0x47; its item is a whole byte, so only this rule sets
// the limit of 100. The rows must not be sorted to match the items, because their order carries
// the permission bits.
constexpr R kCodeEanRules[] = {{0x40, 0, 0x100}, {0x41, 0, 0x100}, {0x42, 0, 0x100}, {0x43, 0, 0x100},
                               {0x5D, 0, 0x100}, {0x45, 0, 0x100}, {0x46, 0, 0x100}, {0x47, 0, 0x6400},
                               {0x54, 0, 0x100}, {0x55, 0, 0x100}, {0x56, 0, 0x100}, {0x57, 0, 0x100},
                               {0x58, 0, 0x100}, {0x59, 0, 0x100}, {0x5A, 0, 0x100}, {0x5B, 0, 0x100},
                               {0x5C, 0, 0x100}, {0x44, 0, 0x100}, {0x4C, 0, 0x100}, {0x60, 0, 0x100},
                               {0xC3, 3, 0x400}, {0xC2, 3, 0x400}, {0xC0, 3, 0x400}, {0xC1, 3, 0x400}};
// Flags 2 is the byte at offset 3: bits 8-10 of the u16 at offset 2.
constexpr I kCodeEanItems[] = {bits(0x43, 0, 0, 1),  bits(0x42, 0, 1, 1),  bits(0x40, 0, 2, 1),  bits(0x41, 0, 3, 1),
                               bits(0x45, 0, 4, 1),  bits(0x46, 0, 5, 1),  bits(0x5D, 0, 6, 1),  bits(0x5A, 0, 7, 1),
                               bits(0x5C, 0, 8, 1),  bits(0x5B, 0, 9, 1),  bits(0x59, 0, 10, 1), bits(0x58, 0, 11, 1),
                               bits(0x57, 0, 12, 1), bits(0x56, 0, 13, 1), bits(0x54, 0, 14, 1), bits(0x55, 0, 15, 1),
                               byteAt(0x47, 2),      bits(0x44, 2, 8, 1),  bits(0x4C, 2, 9, 1),  bits(0x60, 2, 10, 1),
                               text(0xC3, 4),        text(0xC2, 10),       text(0xC0, 16),       text(0xC1, 22)};

// Code 11 and MSI share one layout: enable, check mode 1..2, transmit,
// minimum length in bits 4-11.
constexpr R kCheckDigitRules[] = {{0x40, 0, 0x100}, {0x4C, 0, 0x201}, {0x54, 0, 0x100}, {0x50, 0, 0xFF00},
                                  {0x51, 0, 0},     {0x52, 0, 0},     {0x53, 0, 0},     {0xC0, 3, 0x400}};
// Sharing the map does not share values, since the block comes from the group's row. A 0x50 value
// of 5 is held as 0x0050.
constexpr I kCheckDigitItems[] = {bits(0x40, 0, 0, 1), bits(0x4C, 0, 1, 2), bits(0x54, 0, 3, 1), bits(0x50, 0, 4, 8),
                                  none(0x51),          none(0x52),          none(0x53),          text(0xC0, 2)};

constexpr R kCodePlsRules[] = {{0x40, 0, 0x100}, {0x54, 0, 0x100}, {0x50, 0, 0xFF00}, {0x51, 0, 0},
                               {0x52, 0, 0},     {0x53, 0, 0},     {0xC0, 3, 0x400}};
constexpr I kCodePlsItems[] = {bits(0x40, 0, 0, 1), bits(0x54, 0, 1, 1), bits(0x50, 0, 2, 8), none(0x51),
                               none(0x52),          none(0x53),          text(0xC0, 2)};

constexpr R kCodeTlpRules[] = {{0x40, 0, 0x100}, {0x58, 0, 0x100}, {0x50, 0, 0xFF00}, {0x51, 0, 0},
                               {0x52, 0, 0},     {0x53, 0, 0},     {0xC0, 3, 0x400}};
// The bit positions equal those of kCodePlsItems, but bit 1 answers to function 0x58 instead of
// 0x54, so the two groups need separate maps.
constexpr I kCodeTlpItems[] = {bits(0x40, 0, 0, 1), bits(0x58, 0, 1, 1), bits(0x50, 0, 2, 8), none(0x51),
                               none(0x52),          none(0x53),          text(0xC0, 2)};

constexpr R kCodePdfRules[] = {{0x40, 0, 0x100}, {0x41, 0, 0},     {0x58, 0, 0x100}, {0x59, 0, 0x100}, {0x5A, 0, 0x100},
                               {0x5B, 0, 0x100}, {0x5C, 0, 0x100}, {0x5D, 0, 0x100}, {0x5E, 0, 0x100}, {0x5F, 0, 0x100},
                               {0x42, 0, 0x100}, {0x45, 0, 0x100}, {0xC0, 3, 0x400}, {0xC1, 3, 0x400}};
// Bits 0 to 11 are one flag each, but not in function order: 0x42 is bit 1 and 0x41 is bit 2.
constexpr I kCodePdfItems[] = {bits(0x40, 0, 0, 1), bits(0x41, 0, 2, 1), bits(0x58, 0, 3, 1),  bits(0x59, 0, 4, 1),
                               bits(0x5A, 0, 5, 1), bits(0x5B, 0, 6, 1), bits(0x5C, 0, 7, 1),  bits(0x5D, 0, 8, 1),
                               bits(0x5E, 0, 9, 1), bits(0x5F, 0, 10, 1), bits(0x42, 0, 1, 1), bits(0x45, 0, 11, 1),
                               text(0xC0, 2),       text(0xC1, 8)};

constexpr R kCodeRssRules[] = {{0x40, 0, 0x100}, {0x41, 0, 0x100}, {0x42, 0, 0x100},
                               {0xC0, 3, 0x400}, {0xC1, 3, 0x400}, {0xC2, 3, 0x400}};
constexpr I kCodeRssItems[] = {bits(0x40, 0, 0, 1), bits(0x41, 0, 1, 1), bits(0x42, 0, 2, 1),
                               text(0xC0, 2),       text(0xC1, 8),       text(0xC2, 14)};

// Data Matrix, QR Code and Maxicode share the 2D layout.
constexpr R k2DRules[] = {{0x40, 0, 0x100}, {0x90, 2, 0}, {0x91, 2, 0}, {0x92, 2, 0}, {0x53, 0, 0}, {0xC0, 3, 0x400}};
// The string at offset 10 leaves bytes 2 to 9 of these blocks without an item. The reserved
// functions 0x90 to 0x92 carry a 2 in their rules where 0x53 carries a 0.
constexpr I k2DItems[] = {bits(0x40, 0, 0, 1), none(0x90), none(0x91), none(0x92), none(0x53), text(0xC0, 10)};

constexpr R kImagerParametersRules[] = {{0x40, 0, 0x100}};
constexpr I kImagerParametersItems[] = {bits(0x40, 0, 0, 1)};

constexpr R kCodeCdbRules[] = {{0x41, 0, 0x100}, {0x40, 0, 0x100}, {0xC1, 3, 0x400}, {0xC0, 3, 0x400}};
constexpr I kCodeCdbItems[] = {bits(0x41, 0, 1, 1), bits(0x40, 0, 0, 1), text(0xC1, 8), text(0xC0, 2)};

constexpr R kKwalParametersRules[] = {{0x41, 0, 0x100}, {0x42, 0, 0x100}};
constexpr I kKwalParametersItems[] = {bits(0x41, 0, 0, 1), bits(0x42, 0, 1, 1)};

constexpr R kMsgFmtRules[] = {{0x40, 0, 0x200}};
constexpr I kMsgFmtItems[] = {bits(0x40, 0, 0, 2)};

constexpr R kDecSecurityRules[] = {{0x40, 0, 0xA00}, {0x80, 2, 0x9F6}, {0x81, 2, 0x9F6}};
// The two words come first in the block, at offsets 0 and 2. Function 0x40 follows at offset 4 as
// a two-byte number, although its range 0xA00 is only 0..10.
constexpr I kDecSecurityItems[] = {number(0x40, 4, 2), word(0x80, 0), word(0x81, 2)};

constexpr R kConfigurationRules[] = {{0x40, 0, 0x200}};
// A small value in a wide field: 2 is stored as the bytes 02 00 00 00.
constexpr I kConfigurationItems[] = {number(0x40, 0, 4)};

constexpr R kLinearImagerRules[] = {{0x42, 0, 0x200}};
constexpr I kLinearImagerItems[] = {number(0x42, 0, 4)};

// ReservedRecCde is the one block without a row, so no group reaches it. Each group number stands
// here and again in its handler, and the two must agree. The array size is fixed at 24: with a row
// removed and the size kept, a zero-filled row would remain, matching group 0 and pointing at the
// Codabar block with a null handler.
const std::array<KwalGroupRow, 24> kGroupTable{{
    {0x42, BlockId::Code39, Code39Setup, kCode39Rules, kCode39Items},
    {0x40, BlockId::Codabar, CodabarSetup, kCodabarRules, kCodabarItems},
    {0x41, BlockId::Code93, Code93Setup, kCode93Rules, kCode93Items},
    {0x43, BlockId::Code128, Code128Setup, kCode128Rules, kCode128Items},
    {0x44, BlockId::Code25Int, Code25IntSetup, kCode25IntRules, kCode25IntItems},
    {0x48, BlockId::Code25S, Code25SSetup, kCode25SRules, kCode25SItems},
    {0x45, BlockId::Code25M, Code25MSetup, kCode25MRules, kCode25MItems},
    {0x4B, BlockId::CodeEan, CodeEanSetup, kCodeEanRules, kCodeEanItems},
    {0x4A, BlockId::Code11, Code11Setup, kCheckDigitRules, kCheckDigitItems},
    {0x46, BlockId::CodeMsi, CodeMsiSetup, kCheckDigitRules, kCheckDigitItems},
    {0x47, BlockId::CodePls, CodePlsSetup, kCodePlsRules, kCodePlsItems},
    {0x49, BlockId::CodeTlp, CodeTlpSetup, kCodeTlpRules, kCodeTlpItems},
    {0x4C, BlockId::CodePdf, CodePdfSetup, kCodePdfRules, kCodePdfItems},
    {0x4F, BlockId::CodeRss, CodeRssSetup, kCodeRssRules, kCodeRssItems},
    {0x52, BlockId::Maxicode, MaxicodeSetup, k2DRules, k2DItems},
    {0x54, BlockId::CodeDtm, CodeDtmSetup, k2DRules, k2DItems},
    {0x55, BlockId::CodeQr, CodeQrSetup, k2DRules, k2DItems},
    {0x7B, BlockId::ImagerParameters, ImagerParametersSetup, kImagerParametersRules, kImagerParametersItems},
    {0x4D, BlockId::CodeCdb, CodeCdbSetup, kCodeCdbRules, kCodeCdbItems},
    {0x73, BlockId::KwalParameters, KwalParametersSetup, kKwalParametersRules, kKwalParametersItems},
    {0x60, BlockId::MsgFmt, MsgFmtSetup, kMsgFmtRules, kMsgFmtItems},
    {0x71, BlockId::DecSecurity, DecSecuritySetup, kDecSecurityRules, kDecSecurityItems},
    {0x74, BlockId::Configuration, ConfigurationSetup, kConfigurationRules, kConfigurationItems},
    {0x7A, BlockId::LinearImager, LinearImagerSetup, kLinearImagerRules, kLinearImagerItems},
}};

// The status becomes kKwalNoGroup only when the number passed by a handler has no row in the
// table.
void runGroup(std::uint8_t group, KwalRequest& r) {
    if (const KwalGroupRow* row = FindKwalGroupRow(group)) RunSetupItems(*row, r);
    else r.status = kKwalNoGroup;
}

}  // namespace

std::span<const KwalGroupRow> KwalGroupTable() { return kGroupTable; }

// The first match wins, and the group numbers in the table are all different. The result points
// into the static table, so it stays valid, but it is null for an unknown group and must be
// tested.
const KwalGroupRow* FindKwalGroupRow(std::uint8_t group) {
    for (const KwalGroupRow& row : kGroupTable) {
        if (row.group == group) return &row;
    }
    return nullptr;
}

void RunSetupItems(const KwalGroupRow& row, KwalRequest& r) {
    // This has to come first, because nothing below checks the argument's range. A true result
    // means the request is already dealt with, and a status other than kKwalDone ends it too, so
    // the block is not touched by the steps below.
    if (KwalHandleItemRules(row.block, r, row.rules) || r.status != kKwalDone) return;
    const SetupItem* item = nullptr;
    // The loop runs on after a match, so a function listed twice would take its last row; each map
    // lists a function once.
    for (const SetupItem& candidate : row.items) {
        if (candidate.function == r.function) item = &candidate;
    }
    if (item == nullptr) {
        r.status = kKwalNoFunction;
        return;
    }
    // The item's class must be the function's: a value of another length
    // never reaches a field of another width.
    const unsigned cls = KwalClass(r.function);
    // A mismatch only sets the status here. Reserved items admit classes 1 and 2, since they touch
    // no field whose width could be wrong.
    switch (item->store) {
    case ItemStore::Bits:
    case ItemStore::Byte:
    case ItemStore::Number:
        if (cls != 1) r.status = kKwalNoFunction;
        break;
    case ItemStore::Word:
        if (cls != 2) r.status = kKwalNoFunction;
        break;
    case ItemStore::String:
        if (cls != 3) r.status = kKwalNoFunction;
        break;
    case ItemStore::Reserved:
        if (cls != 1 && cls != 2) r.status = kKwalNoFunction;
        break;
    }
    // Stops a class mismatch before any helper is called with the item's offset.
    if (r.status != kKwalDone) return;
    switch (item->store) {
    case ItemStore::Bits: KwalBitsItem(r, row.block, item->offset, item->shift, item->width); break;
    case ItemStore::Byte: KwalByteItem(r, row.block, item->offset); break;
    case ItemStore::Number: KwalNumberItem(r, row.block, item->offset, item->width); break;
    case ItemStore::Word: KwalWordItem(r, row.block, item->offset); break;
    // The 4 is the characters of room, the same for every string item.
    case ItemStore::String: KwalStringItem(r, row.block, item->offset, 4); break;
    case ItemStore::Reserved: KwalReservedItem(r); break;
    }
}

// A handler receives only the request, so each one has to name its own group.
void CodabarSetup(KwalRequest& r) { runGroup(0x40, r); }
void Code93Setup(KwalRequest& r) { runGroup(0x41, r); }
void Code128Setup(KwalRequest& r) { runGroup(0x43, r); }
void Code25IntSetup(KwalRequest& r) { runGroup(0x44, r); }
void Code25SSetup(KwalRequest& r) { runGroup(0x48, r); }
void Code25MSetup(KwalRequest& r) { runGroup(0x45, r); }
// The EAN/UPC module's minimum element count follows its enable flags at
// once, not only at the next reset.
void CodeEanSetup(KwalRequest& r) {
    runGroup(0x4B, r);
    // Must follow runGroup, so that the reset sees the flags just written. It runs after every
    // request to this group, reads and refused ones included.
    CodeEanReset();
}
void Code11Setup(KwalRequest& r) { runGroup(0x4A, r); }
void CodeMsiSetup(KwalRequest& r) { runGroup(0x46, r); }
void CodePlsSetup(KwalRequest& r) { runGroup(0x47, r); }
void CodeTlpSetup(KwalRequest& r) { runGroup(0x49, r); }
void CodePdfSetup(KwalRequest& r) { runGroup(0x4C, r); }
void CodeRssSetup(KwalRequest& r) { runGroup(0x4F, r); }
// This handler and the next two walk the same k2D tables; only the group number, and through it
// the block, differs.
void MaxicodeSetup(KwalRequest& r) { runGroup(0x52, r); }
void CodeDtmSetup(KwalRequest& r) { runGroup(0x54, r); }
void CodeQrSetup(KwalRequest& r) { runGroup(0x55, r); }
void ImagerParametersSetup(KwalRequest& r) { runGroup(0x7B, r); }
void CodeCdbSetup(KwalRequest& r) { runGroup(0x4D, r); }
void KwalParametersSetup(KwalRequest& r) { runGroup(0x73, r); }
void MsgFmtSetup(KwalRequest& r) { runGroup(0x60, r); }
void DecSecuritySetup(KwalRequest& r) { runGroup(0x71, r); }
void ConfigurationSetup(KwalRequest& r) { runGroup(0x74, r); }
void LinearImagerSetup(KwalRequest& r) { runGroup(0x7A, r); }

}  // namespace qdx
