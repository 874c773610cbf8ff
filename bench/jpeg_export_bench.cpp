// TVR_ImageSpecToJpeg on a 640 x 480 8-bit image record at quality 30:
// memory to memory and memory to a file (target under 8 ms each), beside
// the same grey pixels compressed the way cjpeg -grayscale -quality 30 does,
// in this process through the same library, and the cjpeg program itself
// (process start included) on a PGM of them. Target: at most 1.2 x cjpeg.
#include "bench_main.h"
#include "jpeg_export.h"
#include "ratio_reporter.h"

#include "tvr/platform/device_root.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

constexpr std::uint32_t kWidth = 640, kHeight = 480;

std::vector<std::uint8_t> g_record;  // the image record
std::vector<std::uint8_t> g_grey;    // its pixels through the grey curve
std::string g_pgm;                   // those as a PGM file for cjpeg

void prepare() {
    g_record.assign(28 + kWidth * kHeight + 4, 0);
    g_record[0] = 32;
    std::memcpy(g_record.data() + 4, &kWidth, 4);
    std::memcpy(g_record.data() + 8, &kHeight, 4);
    g_record[12] = 8;
    std::uint32_t seed = 7;
    g_grey.resize(kWidth * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245 + 12345;
            const bool bar = (x / 11) % 3 == 0 && y > 120 && y < 360;
            const std::uint8_t v = bar ? 20 : std::uint8_t(150 + (seed >> 28) + y / 8);
            g_record[28 + y * kWidth + x] = v;
            g_grey[y * kWidth + x] = k7p::greyCurve()[v];
        }
    g_pgm = tvr::plat::toHostPath(u"\\bench.pgm").string();
    std::ofstream out(g_pgm, std::ios::binary);
    out << "P5\n" << kWidth << ' ' << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(g_grey.data()), std::streamsize(g_grey.size()));
}

void BM_ExportMemoryToMemory(benchmark::State& state) {
    std::vector<std::uint8_t> target(1 << 20);
    for (auto _ : state) {
        DWORD size = DWORD(target.size());
        if (k7p::imageSpecToJpeg(g_record.data(), DWORD(g_record.size()), target.data(), &size,
                                 TVR_JPEG_SOURCE_MEMORY | TVR_JPEG_TARGET_MEMORY, 30) != 0)
            state.SkipWithError("export failed");
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_ExportMemoryToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportMemoryToFile(benchmark::State& state) {
    for (auto _ : state) {
        if (k7p::imageSpecToJpeg(g_record.data(), DWORD(g_record.size()), const_cast<char16_t*>(u"\\bench.jpg"),
                                 nullptr, TVR_JPEG_SOURCE_MEMORY, 30) != 0)
            state.SkipWithError("export failed");
    }
}
BENCHMARK(BM_ExportMemoryToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What cjpeg -grayscale -quality 30 does with a grey PGM, without the file
// reading: grey rows into the compressor, the output into memory.
void BM_CjpegCompressionInProcess(benchmark::State& state) {
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long outSize = 0;
        jpeg_mem_dest(&cinfo, &out, &outSize);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
        jpeg_set_quality(&cinfo, 30, FALSE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = g_grey.data() + cinfo.next_scanline * kWidth;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(outSize);
        std::free(out);
    }
}
BENCHMARK(BM_CjpegCompressionInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CjpegProgram(benchmark::State& state) {
    const std::string command = "cjpeg -grayscale -quality 30 -outfile /dev/null " + g_pgm;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cjpeg failed (libjpeg-turbo-progs installed?)");
}
BENCHMARK(BM_CjpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    tvr::plat::testing::ScopedDeviceRoot root;
    prepare();
    if (const int answered = tvr::bench::Initialize(&argc, argv); answered >= 0) return answered;
    tvrbench::RatioReporter reporter(
        {{"BM_ExportMemoryToMemory/real_time", "BM_CjpegCompressionInProcess/real_time",
          "cjpeg compression/ours memory to memory"},
         {"BM_ExportMemoryToFile/real_time", "BM_CjpegCompressionInProcess/real_time",
          "cjpeg compression/ours memory to file"},
         {"BM_ExportMemoryToMemory/real_time", "BM_CjpegProgram/real_time", "cjpeg program/ours memory to memory"},
         {"BM_ExportMemoryToFile/real_time", "BM_CjpegProgram/real_time", "cjpeg program/ours memory to file"}},
        true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    return 0;
}
