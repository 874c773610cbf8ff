// The GDI, part of ui_bench: a full-screen repaint of the test card into a
// memory DC (target: under 5 ms) and ExtTextOutW of a 40-character line
// (target: under 30 us), each beside its peer in the same run: FreeType
// rendering the same 40 characters monochrome straight into a buffer,
// without the GDI's glyph cache, clipping or colours.
#include "bench_main.h"

#include "tvr/platform/gdi.h"
#include "tvr/platform/testing/memory_dc.h"
#include "tvr/platform/testing/test_card.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

namespace {

constexpr char16_t kLine[] = u"The quick brown fox jumps over the lazy ";  // 40 characters
static_assert(sizeof kLine / sizeof kLine[0] == 41);

void BM_TestCardRepaint(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    tvr::testing::MemoryDc canvas(w, h);
    tvr::testing::drawTestCard(canvas.dc(), w, h);  // fonts realised once, as in a running program
    for (auto _ : state) tvr::testing::drawTestCard(canvas.dc(), w, h);
}
BENCHMARK(BM_TestCardRepaint)->Args({240, 320})->Args({160, 160})->Unit(benchmark::kMicrosecond);

void BM_ExtTextOutLine(benchmark::State& state) {
    tvr::testing::MemoryDc canvas(240, 20);
    HFONT font = CreateFontW(13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    SelectObject(canvas.dc(), font);
    const RECT r{0, 0, 240, 20};
    ExtTextOutW(canvas.dc(), 0, 0, ETO_OPAQUE, &r, kLine, 40, nullptr);
    for (auto _ : state) ExtTextOutW(canvas.dc(), 0, 0, ETO_OPAQUE, &r, kLine, 40, nullptr);
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}
BENCHMARK(BM_ExtTextOutLine)->Unit(benchmark::kMicrosecond);

// The peer: the same face and size, each glyph loaded and rendered by
// FreeType and copied into a 1-bit buffer.
void BM_FreeTypeLinePeer(benchmark::State& state) {
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans Condensed"));
    FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>("Book"));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, static_cast<char*>(nullptr));
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::string file;
    FcChar8* name = nullptr;
    if (set != nullptr && set->nfont > 0 && FcPatternGetString(set->fonts[0], FC_FILE, 0, &name) == FcResultMatch)
        file = reinterpret_cast<const char*>(name);
    if (set != nullptr) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (file.empty() || FT_Init_FreeType(&library) != 0 || FT_New_Face(library, file.c_str(), 0, &face) != 0) {
        state.SkipWithError("DejaVu Sans Condensed is not installed");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 11);
    std::vector<std::uint8_t> buffer(240 * 20 / 8);
    for (auto _ : state) {
        int pen = 0;
        for (int i = 0; i < 40; ++i) {
            if (FT_Load_Char(face, kLine[i], FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
            const FT_Bitmap& b = face->glyph->bitmap;
            for (unsigned y = 0; y < b.rows && y < 20; ++y)
                for (unsigned x = 0; x < b.width && pen + x < 240; ++x)
                    if (b.buffer[y * b.pitch + x / 8] & (0x80 >> (x % 8))) buffer[(y * 240 + pen + x) / 8] |= 1;
            pen += static_cast<int>(face->glyph->advance.x >> 6);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeLinePeer)->Unit(benchmark::kMicrosecond);

}  // namespace
