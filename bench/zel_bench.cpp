// Decode time per element line of the compact decoder, each beside the
// main decoder's time on the same line: a 20-character line of each
// symbology (the check characters counted) and a 2048-element noise line
// with every decoder switched on.
#include "bench_main.h"
#include "config_table.h"
#include "decoders.h"
#include "driver.h"
#include "status.h"

#include "engine/decode_entry.h"
#include "qdx/decoder_interface.h"
#include "scanline_bench.h"

#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstdint>
#include <vector>

namespace {

// Gives the 20-character Code 128 line that the compact and the main decoder are both timed on, so
// their two times can be compared. When zint yields no runs the line is empty, and the status
// check after the timed loop is what reports it.
std::vector<std::uint16_t> code128Line() {
    const auto runs = scanline::ZintModuleRuns(BARCODE_CODE128, "Compact Bench 128 #1");
    scanline::LineOptions o;
    o.jitter = 0.1;
    return runs ? scanline::MakeLine(*runs, o) : std::vector<std::uint16_t>{};
}

// Both decoders and the single-decoder runs take their noise from here with the same arguments, so
// a change to the line moves all noise figures together.
std::vector<std::uint16_t> noiseLine() { return scanline::RandomLine(17, 2047, 120); }

// MSI's start search wants a quiet zone as wide as 16 elements, Plessey's
// one of a character.
std::vector<std::uint16_t> zintLine(int symbology, const char* data, int option2 = 0, double quietZone = 12) {
    // Runs alternate and begin with a bar, so a symbol that ends in a bar has an odd number of
    // them. An even count means a trailing space, which is why the copy is not const: that last
    // run is dropped before the line is made.
    auto runs = scanline::ZintModuleRuns(symbology, data, option2);
    // A symbol that zint ends with a space (Codabar) gives it to the quiet
    // zone.
    if (runs && !runs->empty() && runs->size() % 2 == 0) runs->pop_back();
    // Jitter here is half of what the Code 128 line gets, so times of the two kinds of line differ
    // in more than the symbology.
    scanline::LineOptions o;
    o.jitter = 0.05;
    o.quietZone = quietZone;
    return runs ? scanline::MakeLine(*runs, o) : std::vector<std::uint16_t>{};
}

// Times the whole compact decode of one line. Settings, the byte form of the line and the output
// buffer are prepared before the loop, so the loop holds only the decode call.
void compact(benchmark::State& state, const std::vector<std::uint16_t>& widths, bool everyDecoder,
             zel::ZelStatus expected) {
    // The settings calls take no handle, so settings are shared by the whole process. Loading the
    // defaults first keeps the decoders switched on by one benchmark from slowing the next.
    zel::ZelLoadDefaults();
    // Settings are a run of three-byte items. The first is sent in every compact run; of the six
    // added for everyDecoder, 0x40, 0x41, 0x4A, 0x46 and 0x47 are the items the single-decoder
    // runs below pass for Codabar, Code 93, Code 11, MSI and Plessey.
    std::vector<std::uint8_t> settings = {0x43, 0x40, 1};
    if (everyDecoder) {
        settings.insert(settings.end(), {0x41, 0x40, 1, 0x44, 0x40, 1, 0x40, 0x40, 1, 0x47, 0x40, 1, 0x4A, 0x40, 1,
                                         0x46, 0x40, 1});
    }
    // The size is in bytes, not items: 3 for the single item, 21 with the six others.
    zel::SetConfig(settings.data(), static_cast<std::uint32_t>(settings.size()));
    std::vector<std::uint16_t> line = scanline::EndMarked(widths);
    std::vector<std::uint8_t> bytes(2 * line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Each width goes in low byte first, whatever the host's byte order: 0x0123 becomes 23 01.
        // The decoder is then given the count of elements, which is half the count of bytes.
        bytes[2 * i] = static_cast<std::uint8_t>(line[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(line[i] >> 8);
    }
    // The decode call is given no capacity for this buffer, so it has to be larger than any label
    // the line can yield.
    std::vector<std::uint8_t> text(4096);
    zel::ZelStatus status = 0;
    for (auto _ : state) {
        status = zel::ZelDecodeWidths(bytes.data(), static_cast<std::uint32_t>(line.size()), text.data());
        benchmark::DoNotOptimize(text.data());
    }
    // Only the status of the last pass is looked at, outside the timed loop. The test is decoded
    // or not: with kNoLabel expected, any status other than kDecoded passes.
    if ((expected == zel::kDecoded) != (status == zel::kDecoded)) state.SkipWithError("unexpected decode status");
    state.counters["elements"] = static_cast<double>(line.size());
}

// Times the main decoder on the same widths. They go in as they are, without the end marking that
// compact applies, so the elements counter describes this decoder's own input. The line is a copy
// because the descriptor points into it for the whole loop.
void mainDecoder(benchmark::State& state, std::vector<std::uint16_t> line, std::uint32_t expected) {
    std::uint8_t matched = 0;
    qdx::Initialize(nullptr, &matched);
    RawDesc in{};
    in.pRawData = line.data();
    // The descriptor's width is 16 bits, so a line may hold at most 65535 elements.
    in.nWidth = static_cast<std::uint16_t>(line.size());
    in.nHeight = 1;
    in.rawBufferFormat = qdx::kFormatElementWidths;
    std::vector<std::uint8_t> result(4096);
    const std::uint8_t restart = 0;
    // Every pass decodes the same line, so reread suppression has to be off for the passes to be
    // alike.
    const DecodeOptions options{qdx::kModeNoRereadSuppression, nullptr, 0, nullptr};
    for (auto _ : state) {
        qdx::DecodeBuffer(&in, result.data(), static_cast<std::uint32_t>(result.size()), nullptr, &restart, &options);
        benchmark::DoNotOptimize(result.data());
    }
    // The status is read from byte 4 of the result, as left by the last pass.
    if (result[4] != expected) state.SkipWithError("unexpected decode status");
    state.counters["elements"] = static_cast<double>(line.size());
}

// One symbology decoder alone on a line (the noise line by default), its
// enable item given.
void alone(benchmark::State& state, zel::DecoderFn decoder, std::vector<std::uint8_t> settings,
           const std::vector<std::uint16_t>& widths = noiseLine(), bool decodes = false) {
    // Defaults first, then the one enable item; an empty list leaves the defaults as they are.
    zel::ZelLoadDefaults();
    zel::SetConfig(settings.data(), static_cast<std::uint32_t>(settings.size()));
    const std::vector<std::uint16_t> line = scanline::EndMarked(widths);
    std::vector<std::uint8_t> bytes(2 * line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(line[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(line[i] >> 8);
    }
    std::vector<std::uint8_t> text(4096);
    zel::ZelDecodeWidths(bytes.data(), static_cast<std::uint32_t>(line.size()), text.data());  // builds the stream
    static zel::ZelElementStream stream;
    // The full decode above ran only to fill the shared line stream; the loop works on this
    // object, which is assigned anew for each benchmark although it is static.
    stream = zel::LineStream();
    static zel::ZelLabel label;
    zel::ZelStatus status = 0;
    for (auto _ : state) {
        // Reopening the stream and clearing the label give each pass the same start. Both are
        // inside the loop, so their cost is part of the reported time.
        zel::StreamOpen(stream);
        zel::LabelReset(label);
        status = decoder(zel::DecoderState(), stream, label);
        benchmark::DoNotOptimize(label.text.data());
    }
    if (zel::IsLabel(status) != decodes) state.SkipWithError("unexpected decode status");
}
// Each decoder of the second set alone on its own 20-character line.
void BM_AloneItf(benchmark::State& state) {
    // Interleaved 2 of 5 codes digits in pairs, so the data needs an even number of digits. No
    // enable item is passed: this decoder runs under the defaults.
    alone(state, zel::TwoOfFiveDecode, {}, zintLine(BARCODE_C25INTER, "12345678901234567890"), true);
}
void BM_AloneCodabar(benchmark::State& state) {
    alone(state, zel::CodabarDecode, {0x40, 0x40, 1}, zintLine(BARCODE_CODABAR, "A123456789012345678B"), true);
}
void BM_AloneCode93(benchmark::State& state) {
    alone(state, zel::Code93Decode, {0x41, 0x40, 1}, zintLine(BARCODE_CODE93, "CODE93 BENCH 1234567"), true);
}
void BM_AloneCode11(benchmark::State& state) {
    alone(state, zel::Code11Decode, {0x4A, 0x40, 1}, zintLine(BARCODE_CODE11, "0123456789-012345678", 1), true);
}
void BM_AloneMsi(benchmark::State& state) {
    // The 19 digits and the one check digit that option2 = 1 asks zint for make 20 characters.
    alone(state, zel::MsiDecode, {0x46, 0x40, 1}, zintLine(BARCODE_MSI_PLESSEY, "1234567890123456789", 1, 30), true);
}
void BM_AlonePlessey(benchmark::State& state) {
    // Here 18 characters are given; Plessey's 8-bit check adds the other two.
    alone(state, zel::PlesseyDecode, {0x47, 0x40, 1}, zintLine(BARCODE_PLESSEY, "0123456789ABCDEF01", 0, 20), true);
}
// The noise runs rely on the defaults of alone: the noise line, and no label expected, so a false
// read ends the benchmark with an error.
void BM_NoiseItf(benchmark::State& state) { alone(state, zel::TwoOfFiveDecode, {}); }
void BM_NoiseCodabar(benchmark::State& state) { alone(state, zel::CodabarDecode, {0x40, 0x40, 1}); }
void BM_NoiseCode93(benchmark::State& state) { alone(state, zel::Code93Decode, {0x41, 0x40, 1}); }
void BM_NoiseCode11(benchmark::State& state) { alone(state, zel::Code11Decode, {0x4A, 0x40, 1}); }
void BM_NoiseMsi(benchmark::State& state) { alone(state, zel::MsiDecode, {0x46, 0x40, 1}); }
void BM_NoisePlessey(benchmark::State& state) { alone(state, zel::PlesseyDecode, {0x47, 0x40, 1}); }

void BM_CompactCode128(benchmark::State& state) { compact(state, code128Line(), false, zel::kDecoded); }
// Each further decoder on a 20-character line of its own, every decoder on.
void BM_CompactItf(benchmark::State& state) {
    // Same data as BM_AloneItf, so the gap between the two times is the cost of building the
    // stream and of the other decoders.
    compact(state, zintLine(BARCODE_C25INTER, "12345678901234567890"), true, zel::kDecoded);
}
void BM_MainItf(benchmark::State& state) {
    // The main decoder is expected to report nothing here, as for Code 11, MSI and Plessey, so
    // these times are for a line it turns down, not for a read.
    mainDecoder(state, zintLine(BARCODE_C25INTER, "12345678901234567890"), qdx::kStatusNothing);
}
void BM_CompactCodabar(benchmark::State& state) {
    compact(state, zintLine(BARCODE_CODABAR, "A123456789012345678B"), true, zel::kDecoded);
}
void BM_CompactCode93(benchmark::State& state) {
    compact(state, zintLine(BARCODE_CODE93, "CODE93 BENCH 1234567"), true, zel::kDecoded);
}
void BM_CompactCode11(benchmark::State& state) {
    compact(state, zintLine(BARCODE_CODE11, "0123456789-012345678", 1), true, zel::kDecoded);
}
void BM_MainCode11(benchmark::State& state) {
    mainDecoder(state, zintLine(BARCODE_CODE11, "0123456789-012345678", 1), qdx::kStatusNothing);
}
void BM_CompactMsi(benchmark::State& state) {
    compact(state, zintLine(BARCODE_MSI_PLESSEY, "1234567890123456789", 1, 30), true, zel::kDecoded);
}
void BM_MainMsi(benchmark::State& state) {
    mainDecoder(state, zintLine(BARCODE_MSI_PLESSEY, "1234567890123456789", 1, 30), qdx::kStatusNothing);
}
void BM_CompactPlessey(benchmark::State& state) {
    compact(state, zintLine(BARCODE_PLESSEY, "0123456789ABCDEF01", 0, 20), true, zel::kDecoded);
}
void BM_MainPlessey(benchmark::State& state) {
    mainDecoder(state, zintLine(BARCODE_PLESSEY, "0123456789ABCDEF01", 0, 20), qdx::kStatusNothing);
}
void BM_MainCode128(benchmark::State& state) { mainDecoder(state, code128Line(), qdx::kStatusLabel); }
void BM_CompactNoiseEveryDecoder(benchmark::State& state) { compact(state, noiseLine(), true, zel::kNoLabel); }
void BM_MainNoise(benchmark::State& state) { mainDecoder(state, noiseLine(), qdx::kStatusNothing); }

}  // namespace

// Five repetitions are run and only their mean, median and spread are printed. Registration order
// is run order, which puts each main decoder run right after its compact partner.
BENCHMARK(BM_CompactCode128)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MainCode128)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactItf)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MainItf)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactCodabar)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactCode93)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactCode11)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MainCode11)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactMsi)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MainMsi)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactPlessey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MainPlessey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AloneItf)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AloneCodabar)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AloneCode93)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AloneCode11)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AloneMsi)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AlonePlessey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoiseItf)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoiseCodabar)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoiseCode93)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoiseCode11)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoiseMsi)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NoisePlessey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompactNoiseEveryDecoder)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MainNoise)->Repetitions(5)->ReportAggregatesOnly(true);
TVR_BENCHMARK_MAIN()
