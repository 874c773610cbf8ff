// The linear decode core: which symbology decoders run on a line, in which
// order and from which margins; the symbology masks with their temporary
// restriction; and the resets of decoder state.
#pragma once

#include "engine/current_label.h"

#include <array>
#include <cstdint>

namespace qdx {

// Decoder state of the running call (set by the decode entry).
enum InputKind : std::uint8_t {
    kInputWidths = 1,
    kInputRawLinear = 2,
    kInputImage = 3,
    kInputNone = 255,
};
extern std::uint8_t CurrentInputKind;
extern std::uint8_t CurrentOptionsMode;

// SymbologyEnableMask bits, in dispatch order.
enum MaskBit : std::uint32_t {
    kMaskCode39 = 0x00001,
    kMaskEan = 0x00002,
    kMaskCode128 = 0x00004,
    kMaskCodabar = 0x00008,
    kMaskCode25Int = 0x00010,
    kMaskCode25S = 0x00020,
    kMaskCode25M = 0x00040,
    kMaskCode11 = 0x00080,
    kMaskMsi = 0x00100,
    kMaskPlessey = 0x00200,
    kMaskCode93 = 0x00400,
    kMaskTelepen = 0x00800,
    kMaskRss14 = 0x01000,
    kMaskRssLimited = 0x02000,
    kMaskRssExpanded = 0x04000,
    kMaskPdf417 = 0x08000,
    kMaskMicroPdf417 = 0x10000,
};

// Mask bit of each SymbologyId 0..39.
std::uint32_t SymbologyMaskBit(std::uint8_t symbology);

using ExpiryAction = void (*)();

struct SymbologyMaskState {
    std::uint32_t enableMask = 0;
    std::uint32_t pendingBits = 0;
    std::uint32_t activeMask = 0;
    std::uint16_t restrictLimit = 0;
    std::uint32_t restrictStart = 0;
    ExpiryAction expiryAction = nullptr;
    std::uint16_t abandonLimit = 0;
    std::uint16_t code128Counter = 0;
};
extern SymbologyMaskState MaskState;

struct ScanPassState {
    std::uint8_t marginRatio = 3;
    std::uint8_t spreadLimit = 6;
    std::uint8_t pairs = 3;
    std::uint16_t minElements = 28;
    std::uint16_t minLineElements = 19;
    int backCursor = 0, backLimit = 0;
    int fwdCursor = 0, fwdLimit = 0;
    std::uint8_t passDirection = 0;
    std::uint16_t passCount = 0;
};
extern ScanPassState ScanPass;

extern std::uint8_t ProgrammingLabelCounter;
// Modules across the last decoded label, for signature capture; linear
// decoders that know their symbol's module count set it.
extern std::uint32_t LabelModuleCount;

std::uint8_t RunLinearDecoders();
std::uint8_t DecodeLinearSymbols();

void BuildSymbologyEnableMask();
std::uint32_t GetSymbologyEnableMask();
// -1: SymbologyEnableMask; 0x80000000: SymbologyEnableMask plus Code 128.
void SetActiveSymbologyMask(std::uint32_t mask);
void RestrictSymbologyMask(std::uint32_t bits, std::uint16_t restrictLimit, ExpiryAction expiryAction,
                           std::uint16_t abandonLimit);
void RefreshActiveSymbologyMask();
std::uint8_t RestrictionActive();
void LowerMinimumElements(std::uint16_t n);

std::uint8_t ScanPassInit();
std::uint8_t ScanPassBackward();
std::uint8_t ScanPassForward();
// Whether a pass in direction step (-1 backwards, +1 forwards) would accept
// element m as a margin: the margin test of the passes, for a decoder that
// checks its symbol's other end as a pass from that end would.
bool ScanPassAcceptsMargin(int m, int step);
// Puts the pass cursors one past the last element of the new line.
void ScanPassReset();

void ResetAllModules();
void ResetDecoders();
void ResetDecoderState();
// Discards every partial multi-scan symbol and the reread history: a new
// reading begins.
void ResetMultiScanState();
// Discards the partial multi-scan symbols alone.
void DiscardPartialSymbols();
void StartLineAll();

}  // namespace qdx
