// The kit's one state per process: symbology switches, the Code 128 setup
// words, and the last decoded image with its symbol, from which the image
// transfer cuts its picture. One lock guards it; callers of the kit may
// call from several threads.
#pragma once

#include "oemdecode.h"

#include <zbar.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace oem {

using namespace zbar;  // zbar.h declares its C API in this namespace for C++

// What the kit knows of one of its symbology numbers that zbar reads.
struct KitSymbology {
    std::uint32_t number;
    zbar_symbol_type_t zbarType;
    char16_t codeLetter;
    char16_t aimLetter;
    char16_t aimModifier;  // GS1-tagged symbols take the next modifier where AIM defines one
};
// The kit numbers zbar reads; every other number is a setting only.
const KitSymbology* FindKitSymbology(zbar_symbol_type_t type);
const KitSymbology* KitSymbologies(std::size_t* count);

struct LastSymbol {
    double centreX = 0, centreY = 0;
    double height = 0;               // across the reading direction, pixels
    zbar_orientation_t orientation = ZBAR_ORIENT_UP;
};

struct KitState {
    std::mutex lock;
    std::array<bool, kSymbologyCount> enabled{};
    std::uint32_t code128Value = 6, code128Second = 80;
    zbar_image_scanner_t* scanner = nullptr;
    bool scannerDirty = true;
    bool anyReadable = false;  // a switched-on number that zbar reads
    // The last image a message came from, and its symbol.
    std::uint32_t imageWidth = 0, imageHeight = 0;
    std::vector<std::uint8_t> image;
    LastSymbol symbol;
    bool haveSymbol = false;
    // The picture of the last transfer.
    std::vector<std::uint8_t> picture;
    bool havePicture = false;
};

KitState& State();

// Cuts the picture of a transfer block from the last image; caller holds the lock.
Status CutPicture(KitState& s, const std::uint32_t block[kXferWords]);

}  // namespace oem
