// Linear-imager front end: one line of raw intensity samples turned into
// element widths by an edge detector whose filter, derivative span and
// thresholds come from small parameter sets tried in rotation.
#pragma once

#include <array>
#include <cstdint>

namespace qdx {

inline constexpr std::uint16_t kLinearMaxElements = 512;
// Samples of one raw line; oversampling doubles them, and the doubled
// count must still fit the 16-bit sample count and the work lines.
inline constexpr std::uint16_t kLinearMaxSamples = 8192;

struct LinearParameterSet {
    std::uint16_t spanCode, filter, strengthMode, ratio, oversampling, widthSource, threshold, flags, unused8,
        unused9;
};

struct LinearImagerState {
    std::uint8_t rotation = 0;
    bool fixedSet = false;
    const LinearParameterSet* current = nullptr;
    bool rawInput = false;
    std::uint16_t sampleCount = 0;
    std::int16_t middleHigh = 0, middleLow = 32767;
};
extern LinearImagerState LinearImager;

void LinearImagerInit();
void SetLinearInputActive(std::uint16_t active);
// Records the line; false when it has more samples than the front end takes.
bool PrepareLinearImagerLine(const std::uint16_t* samples, std::uint16_t count);
void LinearImagerToWidths(std::array<std::uint16_t, kLinearMaxElements>& widths, std::uint16_t& count,
                          std::uint16_t& firstElementFlag);
void SetFixedParameterSet(bool on);
void SelectLinearParameterSet();
void ApplyLinearParameterSet(const LinearParameterSet& set);
// The family in force: the new-line flag last reported.
std::uint8_t LinearParameterFamily();
void SetLinearParameterFamily(std::uint8_t family);
std::uint16_t QuantizeEdgeStrength(std::uint16_t contrast, std::uint16_t mode);
std::uint16_t ExpandEdgeStrength(std::uint16_t strengthClass, std::uint16_t mode);
void OversampleLine(std::uint16_t count, const std::uint16_t* input, std::uint16_t* output, std::uint16_t factor);
std::int16_t ClampSample(std::int16_t value, std::int16_t low, std::int16_t high);

}  // namespace qdx
