// What the stacked search's frame tests share: a decoder as loaded with the
// image stages installed, and PDF417 frames as wide as a 640-pixel frame
// allows, tilted, blurred and noisy as a camera gives them.
#pragma once

#include "decoder_fixture.h"
#include "frame_render.h"

#include "engine/linear_core.h"
#include "image/image_driver.h"
#include "image/line_search.h"
#include "image/region_stage.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>

namespace qdx::testing {

// No symbol in assembly and no mask restriction left by an earlier case;
// the region stage and the line search installed, Codablock F, PDF417 and
// MicroPDF417 on.
inline void FreshStackedDecoder() {
    std::uint8_t matched = 0;
    ASSERT_EQ(Initialize(nullptr, &matched), 0);
    ResetImageDriver();
    ImageHooks() = {};
    InstallRegionStage();
    InstallLineSearch();
    SetBlockWord(BlockId::CodeCdb, 0, 2);       // Codablock F on
    SetBlockWord(BlockId::CodePdf, 0, 0x0003);  // PDF417 and MicroPDF417
    ResetDecoders();
}

// A PDF417 of the given columns with 3-pixel rows and modules of at most 2
// pixels, as wide as 440 pixels allow, tilted by `angle` degrees.
inline render::Frame TiltedPdf417Frame(const std::string& data, int columns, double angle) {
    render::FrameOptions o;
    o.moduleSize = std::min(2.0, 440.0 / (17 * (columns + 4) + 1));
    o.rowHeight = 3;
    o.zintColumns = columns;
    o.angle = angle;
    o.blur = 0.6;
    o.noise = 2;
    return render::RenderSymbol(BARCODE_PDF417, data, o);
}

}  // namespace qdx::testing
