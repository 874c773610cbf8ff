// Writes a seed corpus for decode_buffer_fuzz: zint-made Code 39 lines in
// both directions under the input layout of the fuzz target.
#include "scanline_bench.h"

#include <zint.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// DIR must already exist, since opening a file creates no directory. Five seeds in two directions
// give at most ten files, seed0 to seed9.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_fuzz_seeds DIR\n");
        return 2;
    }
    struct Seed {
        int symbology;
        const char* data;
        int option2;
        std::uint16_t options;
    };
    const Seed seeds[] = {
        {BARCODE_CODE39, "ABC-123", 0, 0x0025},       {BARCODE_CODE39, "CODE39", 1, 0x0065},
        {BARCODE_EXCODE39, "Hello, World!", 0, 0x0027}, {BARCODE_CODE32, "12345678", 0, 0x00E5},
        {BARCODE_LOGMARS, "NSN 1234", 1, 0x0165},
    };
    int n = 0;
    for (const Seed& s : seeds) {
        const auto runs = scanline::ZintModuleRuns(s.symbology, s.data, s.option2);
        // Data that yields no runs is skipped before n advances, so the file numbers stay without
        // gaps.
        if (!runs) continue;
        for (bool reversed : {false, true}) {
            scanline::LineOptions o;
            o.reversed = reversed;
            o.jitter = 0.1;
            const auto line = scanline::MakeLine(*runs, o);
            // The eight header bytes: 0x06 is format 2 with height 1, 00 02 is a result size of
            // 512 (low byte first), 01 is options mode 1 without restart. The options word
            // follows, then minimum length 0 and message format 2.
            std::vector<std::uint8_t> bytes{0x02 | (1 << 2), 0x00, 0x02, 0x01,
                                            static_cast<std::uint8_t>(s.options),
                                            static_cast<std::uint8_t>(s.options >> 8), 0x00, 0x02};
            // Two bytes per width, low byte first. No count is stored, as the target derives it
            // from the payload size.
            for (std::uint16_t w : line) {
                bytes.push_back(static_cast<std::uint8_t>(w));
                bytes.push_back(static_cast<std::uint8_t>(w >> 8));
            }
            std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    return 0;
}
