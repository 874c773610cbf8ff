// 2D grid decoding time per symbol: placement, Reed-Solomon correction of
// every block and the data, for Data Matrix 10 x 10 and 120 x 120 symbols,
// QR Code version 1-M and 14-H symbols and Maxicode mode 4 symbols of
// libzint, clean and with errors in every block.
#include "bench_main.h"
#include "engine/decode_entry.h"
#include "module_matrix_text.h"
#include "twod/datamatrix_grid.h"
#include "twod/datamatrix_symbols.h"
#include "twod/maxicode.h"
#include "twod/message_2d.h"
#include "twod/module_matrix.h"
#include "twod/qr_grid.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <array>
#include <memory>
#include <string>

namespace {

// Lets unique_ptr free the symbol through zint's own function on every return path, the failing
// ones included.
struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// The mapping matrix of a zint symbol of the given version (1 = 10 x 10).
bool zintMapping(int version, const std::string& text, qdx::testbench::ModuleGrid& mapping) {
    std::unique_ptr<zint_symbol, ZintDeleter> s(ZBarcode_Create());
    s->symbology = BARCODE_DATAMATRIX;
    s->option_2 = version;
    // zint's warnings lie below ZINT_ERROR and still leave a symbol, so only real errors are
    // refused here.
    if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) >=
        ZINT_ERROR) {
        return false;
    }
    qdx::testbench::ModuleGrid symbol;
    symbol.rows = s->rows;
    symbol.columns = s->width;
    // encoded_data packs eight modules to a byte, lowest bit first: column 10 is bit 2 of byte 1.
    // The grid built from it holds one entry per module, row after row.
    symbol.dark.resize(static_cast<std::size_t>(s->rows * s->width));
    for (int r = 0; r < s->rows; ++r)
        for (int c = 0; c < s->width; ++c)
            symbol.dark[static_cast<std::size_t>(r * s->width + c)] = (s->encoded_data[r][c >> 3] >> (c & 7)) & 1;
    // The mapping matrix leaves out the finder and timing modules: 10 x 10 becomes 8 x 8 and 120 x
    // 120 becomes 108 x 108. The error text is dropped; callers see just the bool.
    std::string error;
    return qdx::testbench::DtmMappingMatrix(symbol, mapping, error);
}

// ModuleMatrix holds 0 for a dark module and 1 for a light one, the reverse of ModuleGrid, hence
// the swap. It is global and shared by all benchmarks here, so each fills it with its own symbol
// before its loop.
void load(const qdx::testbench::ModuleGrid& mapping) {
    qdx::ModuleMatrixClear();
    for (int r = 0; r < mapping.rows; ++r)
        for (int c = 0; c < mapping.columns; ++c) qdx::ModuleMatrixSet(r, c, mapping.at(r, c) ? 0 : 1);
}

// Errors in `errors` codewords of every block.
void damage(qdx::testbench::ModuleGrid& mapping, int errors) {
    const qdx::DtmSymbolSize* size = qdx::DtmSymbolForMapping(mapping.rows);
    const auto placement = qdx::DtmPlacement(mapping.rows);
    const int blocks = size->blocks;
    // 120 x 120 has 1050 data and 408 check codewords in 6 blocks, so 243 per block.
    const int perBlock = (size->dataCodewords + size->eccCodewords) / blocks;
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < errors; ++k) {
            // Blocks are interleaved, so codewords of block b lie `blocks` apart, and the errors
            // are spread over the block's length. With 10 errors in 243 codewords, k = 1 gives 243
            // / 11 = 22, hence index b + 132. Placement entries hold the codeword number, counted
            // from 1, times ten plus the bit; all modules of the chosen codeword are flipped.
            const int index = b + (k * perBlock / (errors + 1)) * blocks;
            for (std::size_t m = 0; m < placement.size(); ++m)
                if (placement[m] / 10 == index + 1) mapping.dark[m] ^= 1;
        }
    }
}

void decodeGrid(benchmark::State& state, int version, int errors) {
    std::uint8_t matched = 0;
    qdx::Initialize(nullptr, &matched);
    // 120 x 120: 1900 digits fill 950 of its 1050 data codewords.
    std::string text = "123456";
    if (version != 1) {
        text.clear();
        for (int i = 0; text.size() < 1900; ++i) text += static_cast<char>('0' + i * 7 % 10);
    }
    qdx::testbench::ModuleGrid mapping;
    if (!zintMapping(version, text, mapping)) {
        state.SkipWithError("zint could not make the symbol");
        return;
    }
    // The damage goes into the grid first, since load copies it to ModuleMatrix. load runs once,
    // so every round sees the same symbol only as long as the decoder leaves ModuleMatrix
    // unchanged.
    damage(mapping, errors);
    load(mapping);
    std::array<std::uint8_t, 2100> message{};
    std::int32_t ok = 0;
    for (auto _ : state) {
        qdx::Message2DStart(message.data(), qdx::kMessage2DMax);
        qdx::DtmMatrixRows = mapping.rows;
        qdx::DtmMatrixColumns = mapping.columns;
        ok = qdx::CodeDtmDecodeGrid();
        benchmark::DoNotOptimize(message.data());
    }
    // Checked once after the timing, on the last round's result: the return value and the message
    // length, not the characters.
    if (ok != 1 || qdx::Message2D.length != text.size()) state.SkipWithError("the symbol did not decode");
    state.SetItemsProcessed(state.iterations());
    // The area of the mapping matrix: 64 for 10 x 10 and 11664 for 120 x 120.
    state.counters["modules"] = static_cast<double>(mapping.rows * mapping.columns);
}

void BM_DataMatrix10Clean(benchmark::State& state) { decodeGrid(state, 1, 0); }
void BM_DataMatrix10OneError(benchmark::State& state) { decodeGrid(state, 1, 1); }
void BM_DataMatrix120Clean(benchmark::State& state) { decodeGrid(state, 22, 0); }
void BM_DataMatrix120TenErrorsPerBlock(benchmark::State& state) { decodeGrid(state, 22, 10); }
// Each block has 408 / 6 = 68 check codewords, and Reed-Solomon corrects half as many unknown
// errors: 34 is the most a block can take.
void BM_DataMatrix120FullCorrection(benchmark::State& state) { decodeGrid(state, 22, 34); }

// A zint QR symbol of `version` at `level` (1 L .. 4 H) in ModuleMatrix;
// with `oneErrorPerBlock` the first codewords (one of each block: they
// are interleaved first) each get one wrong module.
bool zintQr(int version, int level, const std::string& text, bool oneErrorPerBlock) {
    std::unique_ptr<zint_symbol, ZintDeleter> s(ZBarcode_Create());
    s->symbology = BARCODE_QRCODE;
    s->option_1 = level;
    s->option_2 = version;
    if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) >=
            ZINT_ERROR ||
        s->rows != 17 + 4 * version) {
        return false;
    }
    // The side is 17 + 4 * version, so 21 modules for version 1 and 73 for version 14. The check
    // above refuses a symbol that zint made in another size.
    const int n = s->rows;
    qdx::ModuleMatrixClear();
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) qdx::ModuleMatrixSet(r, c, (s->encoded_data[r][c >> 3] >> (c & 7)) & 1 ? 0 : 1);
    // Codeword k of the first column pair fills rows n-1-4k .. n-4-4k.
    for (int k = 0; oneErrorPerBlock && k < 16; ++k)
        qdx::ModuleMatrixSet(n - 1 - 4 * k, n - 1, !qdx::ModuleMatrixGet(n - 1 - 4 * k, n - 1));
    // The decoder gets the side from this global and not as an argument, so it has to match the
    // symbol just stored.
    qdx::QrMatrixSide = n;
    return true;
}

void decodeQr(benchmark::State& state, int version, int level, bool errors) {
    std::uint8_t matched = 0;
    qdx::Initialize(nullptr, &matched);
    std::string text = "01234567";
    if (version != 1) {
        text.clear();
        for (int i = 0; text.size() < 400; ++i) text += static_cast<char>('0' + i * 7 % 10);
    }
    if (!zintQr(version, level, text, errors)) {
        state.SkipWithError("zint could not make the symbol");
        return;
    }
    // The decoder unmasks the matrix in place: each round starts from a copy.
    const auto symbol = qdx::ModuleMatrix;
    std::array<std::uint8_t, 2100> message{};
    std::int32_t ok = 0;
    for (auto _ : state) {
        // The copy back lies inside the timed loop, so its cost is part of every QR time.
        qdx::ModuleMatrix = symbol;
        qdx::Message2DStart(message.data(), qdx::kMessage2DMax);
        ok = qdx::CodeQrDecodeGrid();
        benchmark::DoNotOptimize(message.data());
    }
    if (ok != 1 || qdx::Message2D.length != text.size()) state.SkipWithError("the symbol did not decode");
    state.SetItemsProcessed(state.iterations());
}

void BM_Qr1MClean(benchmark::State& state) { decodeQr(state, 1, 2, false); }
void BM_Qr14HClean(benchmark::State& state) { decodeQr(state, 14, 4, false); }
// 14-H has 16 blocks, which is why zintQr flips 16 modules. The last, k = 15, lies in row 73 - 1 -
// 60 = 12, still below the finder pattern in the upper right corner.
void BM_Qr14HOneErrorPerBlock(benchmark::State& state) { decodeQr(state, 14, 4, true); }

// A zint Maxicode of mode 4 in ModuleMatrix; with `damaged` the primary
// block gets 5 wrong codewords and each secondary half 10.
bool zintMaxicode(const std::string& text, bool damaged) {
    std::unique_ptr<zint_symbol, ZintDeleter> s(ZBarcode_Create());
    s->symbology = BARCODE_MAXICODE;
    s->option_1 = 4;
    if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) >=
            ZINT_ERROR ||
        s->rows != qdx::kMaxicodeRows) {
        return false;
    }
    qdx::ModuleMatrixClear();
    for (int r = 0; r < qdx::kMaxicodeRows; ++r)
        for (int c = 0; c < qdx::kMaxicodeColumns; ++c)
            qdx::ModuleMatrixSet(r, c, (s->encoded_data[r][c >> 3] >> (c & 7)) & 1 ? 0 : 1);
    if (!damaged) return true;
    // The module of the first bit of codewords 0, 2 .. 8 (primary) and 20 ..
    // 59 (ten of each secondary half).
    for (int r = 0; r < qdx::kMaxicodeRows; ++r)
        for (int c = 0; c < qdx::kMaxicodeColumns; ++c) {
            const int b = qdx::MaxicodeModuleSequence[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            // Sequence numbers count bits from 1, six to a codeword; values of 0 or less carry no
            // codeword bit. Number 121 passes as the first bit of codeword 20, while 122 is
            // skipped, so each chosen codeword gets exactly one wrong module.
            if (b <= 0 || (b - 1) % 6 != 0) continue;
            const int cw = (b - 1) / 6;
            // Codewords 0, 2, 4, 6 and 8 are the five of the primary block. From 20 on, even and
            // odd codewords belong to different secondary halves, so 20 to 39 gives ten to each.
            if ((cw < 10 && cw % 2 == 0) || (cw >= 20 && cw < 40)) qdx::ModuleMatrixSet(r, c, !qdx::ModuleMatrixGet(r, c));
        }
    return true;
}

void decodeMaxicode(benchmark::State& state, bool damaged) {
    std::uint8_t matched = 0;
    qdx::Initialize(nullptr, &matched);
    // Capital letters are in Maxicode's code set A and small ones in set B, so the decoding
    // includes a change of set.
    const std::string text = "TVR MAXICODE BENCH 0123456789 abcdefghij";
    if (!zintMaxicode(text, damaged)) {
        state.SkipWithError("zint could not make the symbol");
        return;
    }
    std::array<std::uint8_t, 2100> message{};
    std::int32_t ok = 0;
    for (auto _ : state) {
        // The matrix is filled once, before the loop, and not restored between rounds as the QR
        // benchmark does; the buffer is handed over anew each time.
        qdx::Message2DStart(message.data(), qdx::kMessage2DMax);
        ok = qdx::MaxicodeDecodeGrid();
        benchmark::DoNotOptimize(message.data());
    }
    if (ok != 1 || qdx::Message2D.length != text.size()) state.SkipWithError("the symbol did not decode");
    state.SetItemsProcessed(state.iterations());
}

void BM_MaxicodeClean(benchmark::State& state) { decodeMaxicode(state, false); }
// The primary block has 10 check codewords and each secondary half 20 in mode 4, so 5 and 10
// errors are the most they can correct.
void BM_MaxicodeFullCorrection(benchmark::State& state) { decodeMaxicode(state, true); }

}  // namespace

BENCHMARK(BM_MaxicodeClean);
BENCHMARK(BM_MaxicodeFullCorrection);
BENCHMARK(BM_Qr1MClean);
BENCHMARK(BM_Qr14HClean);
BENCHMARK(BM_Qr14HOneErrorPerBlock);
BENCHMARK(BM_DataMatrix10Clean);
BENCHMARK(BM_DataMatrix10OneError);
BENCHMARK(BM_DataMatrix120Clean);
BENCHMARK(BM_DataMatrix120TenErrorsPerBlock);
BENCHMARK(BM_DataMatrix120FullCorrection);
TVR_BENCHMARK_MAIN()
