// What the engine knows of the symbology modules: the decoders of the line
// dispatch with the mask bits that enable them, the resets and per-line
// starts in their order, and the few hooks for symbols that span several
// lines or another reader. The table itself lies above the symbologies
// (symbologies/symbology_table.cpp); the engine includes no symbology.
#pragma once

#include "engine/current_label.h"

#include <cstdint>
#include <span>

namespace qdx {

using DecodeFn = std::uint16_t (*)(CharBuffer& buffer);
using ModuleFn = void (*)();

// A decoder of the line dispatch: the SymbologyEnableMask bit that enables
// it and its readers of backward and forward passes (nullptr: none).
struct LineDecoder {
    std::uint32_t maskBit;
    DecodeFn backward;
    DecodeFn forward;
};

struct SymbologyModules {
    std::span<const LineDecoder> lineDecoders;  // in dispatch order
    std::span<const ModuleFn> resets;           // module resets, in order
    std::span<const ModuleFn> startLines;       // per-line state, in order
    std::span<const ModuleFn> multiScanResets;  // state joined over several lines
    // Stacked symbols read before the linear decoders run; non-zero when one was.
    std::uint16_t (*stackedFirst)();
    // The reader of raw lines' profiles, tried when no decoder read the line.
    std::uint16_t (*rawProfilePass)();
    // Hands a row decoder's label to the stacked symbology built of its rows.
    void (*rowFollowUp)();
};

// The modules of this build.
const SymbologyModules& Modules();

}  // namespace qdx
