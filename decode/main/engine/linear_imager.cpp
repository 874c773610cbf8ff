/*
 * Turns a row of brightness samples into alternating element widths by finding the edges between
 * low and high levels. A line is first registered by pointer; the conversion then picks a
 * parameter set, may double the resolution, smooths the samples, forms a difference signal and
 * follows its swings from edge to edge. Unless the fixed set is switched on, each conversion moves
 * on to the next parameter set, so successive lines are tried with different settings.
 * PrepareLinearImagerLine has to run before each conversion, because doubling overwrites the
 * stored sample count. The chosen set and the work buffers are shared, so one line is converted at
 * a time.
 */
#include "engine/linear_imager.h"

#include <algorithm>

namespace qdx {

LinearImagerState LinearImager;

namespace {

constexpr LinearParameterSet kFamily0[5] = {
    {5, 2, 7, 2, 1, 1, 10, 11, 0, 0}, {5, 1, 3, 1, 2, 0, 20, 4, 0, 0}, {3, 1, 7, 2, 1, 1, 15, 3, 0, 0},
    {6, 7, 7, 4, 1, 1, 9, 3, 0, 0},   {4, 1, 7, 5, 1, 1, 15, 3, 0, 0},
};
constexpr LinearParameterSet kFamily1[4] = {
    {5, 2, 7, 4, 1, 1, 7, 8, 0, 0},
    {5, 1, 7, 2, 1, 1, 6, 3, 0, 0},
    {5, 2, 7, 4, 1, 1, 10, 3, 0, 0},
    {5, 7, 7, 5, 1, 1, 10, 3, 0, 0},
};
constexpr LinearParameterSet kFixed[2] = {{5, 2, 7, 2, 1, 1, 10, 8, 0, 0}, {5, 2, 7, 4, 1, 1, 7, 8, 0, 0}};

std::uint8_t gFamily = 0;
LinearParameterSet gSet = kFixed[0];
const std::uint16_t* gSamples = nullptr;
std::array<std::uint16_t, 2 * kLinearMaxSamples> gOversampled{};
std::array<std::int16_t, 2 * kLinearMaxSamples> gWork{};
std::array<std::int16_t, 2 * kLinearMaxSamples> gDerivative{};
std::array<std::uint8_t, kLinearMaxElements> gColours{};

}  // namespace

void LinearImagerInit() {
    LinearImager.rotation = 0;
    LinearImager.fixedSet = false;
    LinearImager.current = nullptr;
}

void SetLinearInputActive(std::uint16_t active) {
    LinearImager.rawInput = active != 0;
    if (!active) {
        LinearImager.current = nullptr;
        LinearImager.middleHigh = 0;
        LinearImager.middleLow = 32767;
        LinearImager.sampleCount = 0;
    }
}

// Keeps only the pointer, so the samples must stay valid until LinearImagerToWidths has run. A
// refused line leaves the previous one registered.
bool PrepareLinearImagerLine(const std::uint16_t* samples, std::uint16_t count) {
    if (count > kLinearMaxSamples || (samples == nullptr && count != 0)) return false;
    gSamples = samples;
    LinearImager.sampleCount = count;
    gColours.fill(0);
    return true;
}

std::uint8_t LinearParameterFamily() { return gFamily; }
void SetLinearParameterFamily(std::uint8_t family) { gFamily = family ? 1 : 0; }

void SetFixedParameterSet(bool on) { LinearImager.fixedSet = on; }

// Copies the set, so the caller's object need not outlive the call; current points at the copy.
void ApplyLinearParameterSet(const LinearParameterSet& set) {
    gSet = set;
    LinearImager.current = &gSet;
}

void SelectLinearParameterSet() {
    auto& f = LinearImager;
    if (f.fixedSet) {
        ApplyLinearParameterSet(kFixed[gFamily]);
        return;
    }
    const std::uint8_t size = gFamily == 0 ? 5 : 4;
    // After a change of family the index can still be 4, valid for the five sets of family 0 but
    // past the four of family 1.
    if (f.rotation >= size) f.rotation = 0;
    ApplyLinearParameterSet(gFamily == 0 ? kFamily0[f.rotation] : kFamily1[f.rotation]);
    f.rotation = static_cast<std::uint8_t>((f.rotation + 1) % size);
}

// Modes 5 to 7 use steps that widen as the contrast grows. In mode 7, 300 becomes (300 >> 4) + 16
// = 34, and ExpandEdgeStrength turns 34 into (34 - 16) * 16 = 288, the lower end of that step.
// These modes need input up to 1023, since 1024 would wrap to 0.
std::uint16_t QuantizeEdgeStrength(std::uint16_t c, std::uint16_t mode) {
    switch (mode) {
    case 0: return std::min<std::uint16_t>(c, 63);
    case 1: case 2: case 3: case 4: return std::min<std::uint16_t>(static_cast<std::uint16_t>(c >> mode), 63);
    case 5: return c < 147 ? (c >> 2) & 63 : ((c >> 5) + 32) & 63;
    case 6: return c < 342 ? (c >> 3) & 63 : ((c >> 5) + 32) & 63;
    case 7:
        if (c < 64) return (c >> 2) & 63;
        if (c < 128) return ((c >> 3) + 8) & 63;
        if (c < 512) return ((c >> 4) + 16) & 63;
        return ((c >> 5) + 32) & 63;
    default: return c;
    }
}

std::uint16_t ExpandEdgeStrength(std::uint16_t k, std::uint16_t mode) {
    std::uint32_t c = k;
    switch (mode) {
    case 1: case 2: case 3: case 4: c = std::uint32_t{k} << mode; break;
    case 5: c = k < 37 ? k * 4u : (k - 32u) * 32u; break;
    case 6: c = k < 43 ? k * 8u : (k - 32u) * 32u; break;
    case 7:
        if (k < 16) c = k * 4u;
        else if (k < 24) c = (k - 8u) * 8u;
        else if (k < 48) c = (k - 16u) * 16u;
        else c = (k - 32u) * 32u;
        break;
    default: break;
    }
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(c, 1023));
}

std::int16_t ClampSample(std::int16_t value, std::int16_t low, std::int16_t high) {
    return value > high ? high : value < low ? low : value;
}

void OversampleLine(std::uint16_t count, const std::uint16_t* x, std::uint16_t* out, std::uint16_t factor) {
    const int n = count;
    if (factor != 2 || n < 4) {
        for (int i = 0; i < n; ++i) out[i] = x[i];
        if (factor == 2) {
            // Too short to interpolate: every sample twice.
            for (int i = n - 1; i >= 0; --i) out[2 * i] = out[2 * i + 1] = x[i];
        }
        return;
    }
    auto clamp = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 1023)); };
    auto X = [&](int i) { return static_cast<int>(x[i]); };
    for (int i = 0; i < n; ++i) out[2 * i] = x[i];
    // Samples 100, 100, 200, 200 give (2700 - 300 + 8) / 16 = 150 between the middle two. The
    // negative outer weights can overshoot beside a steep edge, hence the clamp.
    for (int i = 1; i <= n - 3; ++i) out[2 * i + 1] = clamp((9 * (X(i) + X(i + 1)) - X(i - 1) - X(i + 2) + 8) / 16);
    out[1] = clamp((9 * (X(0) + X(1)) - X(2) + 8) / 16);
    // The last gap has no second neighbour on the right, so the last sample is used again in its
    // place.
    out[2 * n - 3] = clamp((9 * (X(n - 2) + X(n - 1)) - X(n - 3) - X(n - 1) + 8) / 16);
    out[2 * n - 1] = clamp((17 * X(n - 1) - X(n - 2) + 8) / 16);
}

void LinearImagerToWidths(std::array<std::uint16_t, kLinearMaxElements>& widths, std::uint16_t& count,
                          std::uint16_t& firstElementFlag) {
    count = 0;
    firstElementFlag = 0;
    // Runs before the length checks, so the rotation advances even for a line that yields no
    // elements.
    SelectLinearParameterSet();
    const LinearParameterSet& p = gSet;
    int n = LinearImager.sampleCount;
    const std::uint16_t* x = gSamples;
    if (x == nullptr) return;
    if (p.oversampling == 2 && n > 0) {
        OversampleLine(static_cast<std::uint16_t>(n), x, gOversampled.data(), 2);
        x = gOversampled.data();
        n *= 2;
        LinearImager.sampleCount = static_cast<std::uint16_t>(n);
    }
    if (n < 10) return;

    // The levels come from the middle half, samples 250 to 749 of 1000, which keeps the line's
    // ends out of them.
    std::int16_t hi = 0, lo = 32767;
    for (int i = n / 4; i < n / 4 + n / 2; ++i) {
        const auto v = static_cast<std::int16_t>(std::min<std::uint16_t>(x[i], 32767));
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    LinearImager.middleHigh = hi;
    LinearImager.middleLow = lo;

    // Filter; the positions the filter cannot reach keep the last output.
    auto& s = gWork;
    auto X = [&](int i) { return static_cast<int>(std::min<std::uint16_t>(x[i], 32767)); };
    if (p.filter == 1 || p.filter == 2) {
        for (int i = 0; i < n - 1; ++i) s[i] = static_cast<std::int16_t>((X(i) + X(i + 1)) / 2);
        s[n - 1] = s[n - 2];
    } else if (p.filter == 7) {
        // The running window covers i to i + 6 rather than being centred. Edges all shift by the
        // same amount, so the distance between two of them is kept.
        int sum = 0;
        for (int i = 0; i < 7; ++i) sum += X(i);
        for (int i = 0; i < n - 6; ++i) {
            s[i] = static_cast<std::int16_t>(sum / 7);
            if (i + 7 < n) sum += X(i + 7) - X(i);
        }
        for (int i = n - 6; i < n; ++i) s[i] = s[n - 7];
    } else {
        for (int i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(X(i));
    }

    int back = 0, ahead = 0;
    bool derivative = true;
    // Codes up to 1 use the level itself, 2 and 3 the step from the previous sample, and higher
    // ones a symmetric span: 5 gives s[j + 2] - s[j - 2].
    if (p.spanCode <= 1) derivative = false;
    else if (p.spanCode <= 3) back = 1;
    else back = ahead = p.spanCode - 3;
    auto& D = gDerivative;
    for (int j = back; j < n - ahead; ++j)
        D[j] = derivative ? static_cast<std::int16_t>(s[j + ahead] - s[j - back]) : s[j];

    const int T = p.threshold;
    const bool withClass = (p.flags & 4) != 0;
    // A lobe is a stretch where the signal passes the threshold with one sign; samples within the
    // threshold do not end it, only the opposite sign does. Each lobe stands for one edge.
    int lobeSign = 0, lobeCount = 0, toggle = 0, previousContrast = 0;
    int highLevel = 0, lowLevel = 32000, savedHigh = 0, savedLow = 32000;
    int peakPos = 0, edgePos = 0, riseExtreme = -32000, fallExtreme = 32000;
    int edge1 = 0, edge2 = 0, peak1 = 0, peak2 = 0;
    int lastColour = -1;
    int sign = 0;
    auto emit = [&](int width, int colour, int contrast) {
        if (count >= kLinearMaxElements) return;
        auto w = static_cast<std::uint16_t>(std::clamp(width, 0, withClass ? 1023 : 65535));
        // Puts the strength class above a ten-bit width: width 20 with class 34 becomes 34 * 1024
        // + 20 = 34836. The limit of 1023 keeps the width out of the class bits.
        if (withClass) {
            const std::uint16_t k = QuantizeEdgeStrength(static_cast<std::uint16_t>(std::clamp(contrast, 0, 1023)), p.strengthMode);
            w = static_cast<std::uint16_t>(w | (k & 63) << 10);
        }
        gColours[count] = static_cast<std::uint8_t>(colour);
        widths[count++] = w;
        lastColour = colour;
    };
    for (int j = back; j < n - ahead; ++j) {
        sign = D[j] > T ? 1 : D[j] < -T ? -1 : 0;
        if (sign != 0 && (sign != lobeSign || lobeCount == 0)) {
            lobeSign = sign;
            ++lobeCount;
            const bool rising = sign > 0;
            // Judges the lobe two back, the last one with the same sign as the new one, because
            // the levels on both its sides are complete only now.
            const int contrast = rising ? highLevel - savedLow : savedHigh - lowLevel;
            // With ratio 2 and a previous contrast of 400, anything below 50 is rejected. Past the
            // third lobe a rejection leaves toggle alone, so the next, opposite lobe fails too;
            // edges drop out in pairs and the colours keep alternating.
            const bool accepted = contrast >= 0 && contrast >= p.ratio * previousContrast / 16 && toggle == (rising ? 0 : 1);
            // Stopping at 509 leaves room up to 512 for the three closing elements.
            if (accepted && lobeCount >= 3 && count < 509)
                emit(p.widthSource == 1 ? edge1 - edge2 : peak1 - peak2, rising ? 0 : 1, contrast);
            if (accepted && lobeCount >= 4) previousContrast = contrast;
            if (lobeCount >= 2) {
                // After a rejection edge2 stays while edge1 moves on, so the next accepted width
                // spans the dropped edges.
                if (accepted || lobeCount <= 3) {
                    edge2 = edge1;
                    peak2 = peak1;
                }
                peak1 = peakPos;
                edge1 = edgePos;
            }
            if (accepted || lobeCount <= 3) toggle = rising ? 1 : 0;
            if (rising) {
                riseExtreme = -32000;
                savedHigh = highLevel;
                highLevel = 0;
            } else {
                fallExtreme = 32000;
                savedLow = lowLevel;
                lowLevel = 32000;
            }
        }
        if (s[j] > highLevel) highLevel = s[j], peakPos = j;
        if (s[j] < lowLevel) lowLevel = s[j], peakPos = j;
        // The edge sits where the signal is strongest within its lobe; on a tie the first position
        // stays.
        if (sign == 1 && D[j] > riseExtreme) riseExtreme = D[j], edgePos = j;
        if (sign == -1 && D[j] < fallExtreme) fallExtreme = D[j], edgePos = j;
    }

    if (lobeCount == 0) {
        emit(n, 0, highLevel - lowLevel);
    } else if (lobeCount == 1) {
        if (p.widthSource == 0) edgePos = peakPos;
        const int first = lobeSign > 0 ? 0 : 1;
        emit(edgePos, first, highLevel - lowLevel);
        emit(n - edgePos, 1 - first, highLevel - lowLevel);
    } else {
        // Output trails the scan by two lobes, so the last edges are still pending here. In a line
        // of 100 samples with edges at 30 and 60, the closing widths are 30, 30 and 40.
        if (p.widthSource == 0) edge2 = peak2, edge1 = peak1, edgePos = peakPos;
        // Without an element emitted, the colour follows the last lobe.
        int colour = lobeCount >= 4 && lastColour >= 0 ? 1 - lastColour : (lobeSign > 0 ? 1 : 0);
        // The line ended inside a lobe, so that last edge is incomplete and the final element runs
        // from edge1 to the end.
        if (sign != 0) {
            emit(edge1 - edge2, colour, highLevel - savedLow);
            emit(n - edge1, 1 - colour, highLevel - savedLow);
        } else {
            emit(edge1 - edge2, colour, savedHigh - savedLow);
            emit(edgePos - edge1, 1 - colour, highLevel - lowLevel);
            emit(n - edgePos, colour, highLevel - lowLevel);
        }
    }
    firstElementFlag = count > 0 && gColours[0] == 0 ? 1 : 0;
}

}  // namespace qdx
