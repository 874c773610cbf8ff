// libFuzzer target: any bytes as an image record given to the JPEG export,
// memory to memory. The first input byte picks the quality and how small
// the target block is; the rest is the record, read in place, so that a
// read past it or a write past the target is caught by the sanitizers.
#include "jpeg_export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const int quality = (control & 0x0F) * 7;
    // Targets from 64 bytes to 256 KB: most records fit, some run out.
    const DWORD capacity = DWORD(64) << ((control >> 4) & 0x0F);
    std::vector<std::uint8_t> source(data + 1, data + size);  // exactly the record, no slack
    std::vector<std::uint8_t> target(capacity);
    DWORD targetSize = capacity;
    k7p::imageSpecToJpeg(source.empty() ? data : source.data(), DWORD(source.size()), target.data(), &targetSize,
                         TVR_JPEG_SOURCE_MEMORY | TVR_JPEG_TARGET_MEMORY, quality);
    return 0;
}
