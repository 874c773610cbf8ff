// A wedge port's typing over arbitrary preambles, postambles, code pages and
// label bytes (tools/fuzz-wedge-escapes): the escapes, the code-page
// conversion and the buffer limits. Nothing holds the focus, so nothing is
// typed anywhere.
#include "VirtualWedge.h"

#include "tvr/platform/seh.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {
constexpr DWORD kPages[] = {1252, 437, 932, 936, 949, 950, 65001, 28591, 1250, 4242};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static CVirtualWedgePort port;
    static bool ready = false;
    if (!ready) {
        port.Init(nullptr, 1);
        ready = true;
    }
    port.SetCodePage(kPages[data[0] % (sizeof kPages / sizeof kPages[0])]);
    // Preamble and postamble: up to 40 UTF-16 units each from the input.
    std::size_t at = 3;
    std::u16string ambles[2];
    for (int i = 0; i < 2; ++i) {
        const std::size_t units = data[1 + i] % 41;
        for (std::size_t k = 0; k < units && at + 1 < size; ++k, at += 2)
            ambles[i] += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    }
    try {
        port.SetPreamble(ambles[0].data(), ambles[0].size());
    } catch (const tvr::plat::StructuredException&) {
    }
    try {
        port.SetPostamble(ambles[1].data(), ambles[1].size());
    } catch (const tvr::plat::StructuredException&) {
    }
    try {
        port.TypeLabel(data + at, size - at);
    } catch (const tvr::plat::StructuredException&) {
    }
    return 0;
}
