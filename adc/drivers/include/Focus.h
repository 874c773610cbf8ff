// Focus measurement of the imager's decode thread: a sharpness score per
// direction over the frame's centre, running averages, and the gate that
// keeps blurred frames away from the decode engines.
#pragma once

#include <cstdint>

namespace tvr::drv {

enum FocusModeBits : std::uint8_t { kFocusHorizontal = 1, kFocusVertical = 2 };

// The driver key's focus and signature-capture values with their defaults.
struct FocusSettings {
    std::uint8_t mode = 3;
    std::uint32_t minH = 3, minV = 3;
    std::uint32_t maxH = 0, maxV = 0;
    std::uint8_t depthH = 1, depthV = 1;
    std::uint32_t sigCapBpp = 0;
    std::uint32_t sigCapGain = 0;
};

// Reads the nine values under the driver key (created when missing); a
// missing value keeps its default.
FocusSettings ReadFocusSettings(const char16_t* driverKey);
void WriteFocusMode(const char16_t* driverKey, FocusSettings& settings, std::uint8_t mode);
// MinH, MinV, MaxH, MaxV, DepthH, DepthV (the depths kept as bytes).
void WriteFocusParameters(const char16_t* driverKey, FocusSettings& settings, const std::uint32_t values[6]);
void ReadFocusParameters(const FocusSettings& settings, std::uint32_t values[6]);
// SigCapBPP (above 7 becomes 0) and SigCapGain.
void WriteSignatureParameters(const char16_t* driverKey, FocusSettings& settings, std::uint32_t bitsPerPixel,
                              std::uint32_t gain);

// Scores 0..100. A 640 x 480 frame is measured over its centre 280 x 120,
// any other frame horizontally over the whole frame and vertically not at
// all (score 0).
std::uint32_t HorizontalFocusScore(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);
std::uint32_t VerticalFocusScore(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

// The decode thread's running state; the averages start at 3.
struct FocusState {
    std::uint32_t averageH = 3, averageV = 3;
    std::uint8_t darkRetries = 0;
};

struct FocusScores {
    std::uint32_t h = 0, v = 0;
};

// Measures the directions of the mode and updates the running averages.
FocusScores MeasureFocus(const FocusSettings& settings, FocusState& state, const std::uint8_t* pixels,
                         std::uint32_t width, std::uint32_t height);
// Mode 0 passes every frame; else a measured direction must score 10.
bool FocusGatePasses(const FocusSettings& settings, const FocusScores& scores);
// A frame refused at the first engine position: when no measured direction
// reached its running average the retry counter grows, and past 3 retries
// the thread sleeps 100 ms and counts again. true when it slept.
bool CountFocusRetry(const FocusSettings& settings, FocusState& state, const FocusScores& scores);

}  // namespace tvr::drv
