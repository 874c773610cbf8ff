// Lines through the compact decoder in-process: the defaults loaded,
// settings given as KWAL records, and the label read back.
#pragma once

#include "config_table.h"
#include "driver.h"
#include "scanline_bench.h"
#include "settings.h"
#include "status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zel::testing {

struct Decoded {
    ZelStatus status = 0;
    std::uint32_t decoder = 0;
    std::string text;  // the label with its identifier prefix

    bool operator==(const Decoded&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Decoded& d) {
    return os << "{" << d.status << ", " << d.decoder << ", \"" << d.text << "\"}";
}

// Decodes one line (the end marker is added when missing).
inline Decoded DecodeLine(std::vector<std::uint16_t> line) {
    if (line.empty() || line.back() != 0xFFFF) line.push_back(0xFFFF);
    std::vector<std::uint8_t> bytes(line.size() * 2);
    for (std::size_t i = 0; i < line.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(line[i]);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(line[i] >> 8);
    }
    std::vector<std::uint8_t> text(2 * 2003 + 16);
    Decoded d;
    d.status = ZelDecodeWidths(bytes.data(), static_cast<std::uint32_t>(line.size()), text.data());
    if (d.status == kDecoded) {
        d.decoder = OutputLabel().decoder;
        d.text.assign(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(OutputLabel().length));
    }
    return d;
}

// One decoder alone on the line, with its own status.
using DecoderFn = ZelStatus (*)(ZelDecoderState&, ZelElementStream&, ZelLabel&);
inline Decoded DecodeWith(DecoderFn decoder, std::vector<std::uint16_t> line) {
    DecodeLine(line);  // the stream as the driver builds it
    static ZelElementStream stream;
    stream = LineStream();
    StreamOpen(stream);
    static ZelLabel label;
    LabelReset(label);
    Decoded d;
    d.status = decoder(DecoderState(), stream, label);
    if (IsLabel(d.status)) d.text.assign(label.view());
    return d;
}

inline Decoded Label(std::uint32_t decoder, std::string text) { return {kDecoded, decoder, std::move(text)}; }

// Applies KWAL records (group, function, value each); fails the test when
// one is refused.
inline void Configure(std::initializer_list<std::uint8_t> records) {
    const std::vector<std::uint8_t> bytes(records);
    ASSERT_EQ(SetConfig(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 1);
}

// One symbol under one set of settings: the label the driver gives or, for
// a refusal, the decoder's own status.
struct SettingsCase {
    const char* what;
    scanline::ModuleRuns runs;
    std::vector<std::uint8_t> settings;  // KWAL records after the defaults and enable
    Decoded result;
};

// Every case from the defaults with enable applied, in both directions;
// shape (when given) reworks each line.
inline void ExpectSettingsCases(DecoderFn decoder, const std::vector<std::uint8_t>& enable,
                                const std::vector<SettingsCase>& cases, scanline::LineOptions options = {},
                                std::vector<std::uint16_t> (*shape)(std::vector<std::uint16_t>) = nullptr) {
    for (const SettingsCase& c : cases) {
        ZelLoadDefaults();
        ASSERT_EQ(SetConfig(enable.data(), static_cast<std::uint32_t>(enable.size())), 1) << c.what;
        ASSERT_EQ(SetConfig(c.settings.data(), static_cast<std::uint32_t>(c.settings.size())), 1) << c.what;
        for (bool reversed : {false, true}) {
            options.reversed = reversed;
            auto line = scanline::MakeLine(c.runs, options);
            if (shape) line = shape(std::move(line));
            const Decoded d = c.result.status == kDecoded ? DecodeLine(line) : DecodeWith(decoder, line);
            EXPECT_EQ(d, c.result) << c.what << (reversed ? ", reversed" : "");
        }
    }
}

class ZelTest : public ::testing::Test {
protected:
    void SetUp() override { ZelLoadDefaults(); }
};

// Runs of a zint symbol; fails the test when zint refuses. A symbol that
// zint ends with a space (Codabar) gives that space to the quiet zone: the
// two are one element on a scan.
inline scanline::ModuleRuns Runs(int symbology, const std::string& data, int option2 = 0) {
    std::string error;
    auto runs = scanline::ZintModuleRuns(symbology, data, option2, &error);
    EXPECT_TRUE(runs.has_value()) << data << ": " << error;
    scanline::ModuleRuns r = runs.value_or(scanline::ModuleRuns{});
    if (!r.empty() && r.size() % 2 == 0) r.pop_back();
    return r;
}

}  // namespace zel::testing
