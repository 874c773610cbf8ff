/*
 * Rates how sharp a camera frame is and decides from that whether it is worth decoding.
 * MeasureFocus scores the frame in the enabled directions and updates the running averages in
 * FocusState. FocusGatePasses then checks the scores against a fixed limit, and CountFocusRetry
 * compares them with the averages, so both need the scores from MeasureFocus. The remaining
 * functions move the settings between FocusSettings and the driver's registry key.
 */
#include "Focus.h"

#include "CRegistry.h"
#include "DriverSettings.h"
#include "TVREventLog.h"

#include "tvr/platform/clock.h"

#include <algorithm>

namespace tvr::drv {

namespace {

struct Region {
    std::uint32_t x0, x1, y0, y1;  // inclusive columns, exclusive end row
};

bool FullFrame(std::uint32_t width, std::uint32_t height) { return width == 640 && height == 480; }

Region RegionOf(std::uint32_t width, std::uint32_t height) {
    // A full frame is judged by its middle: columns 181 to 460 and rows 180 to 299.
    if (FullFrame(width, height)) return {181, 460, 180, 300};
    return {0, width ? width - 1 : 0, 0, height};
}

// dx, dy: the neighbour compared with (left: -1, 0; below: 0, +1).
std::uint32_t Score(const std::uint8_t* p, std::uint32_t width, std::uint32_t height, int dx, int dy) {
    if (!p || width < 2 || height < 2) return 0;
    const Region r = RegionOf(width, height);
    auto usable = [&](std::uint32_t x, std::uint32_t y) {
        const long nx = static_cast<long>(x) + dx;
        const long ny = static_cast<long>(y) + dy;
        return nx >= 0 && ny >= 0 && nx < static_cast<long>(width) && ny < static_cast<long>(height);
    };
    // The first pass finds the contrast of the region, reading every fourth row to save time.
    std::uint8_t hi = 0, lo = 255;
    for (std::uint32_t y = r.y0; y < r.y1; y += 4)
        for (std::uint32_t x = r.x0; x <= r.x1; ++x) {
            const std::uint8_t v = p[y * width + x];
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
    std::uint32_t c = hi >= lo ? static_cast<std::uint8_t>(hi - lo) : 0;
    // The floor keeps the limits below at 6 and 12 or more, so that small noise in a nearly even
    // picture does not count as edges.
    if (c < 50) c = 50;
    std::uint32_t counted = 0, sharp = 0;
    for (std::uint32_t y = r.y0; y < r.y1; y += 4)
        for (std::uint32_t x = r.x0; x <= r.x1; ++x) {
            // Skips pixels at the frame's border that have no neighbour in this direction.
            if (!usable(x, y)) continue;
            const int a = p[y * width + x];
            const int b = p[(y + dy) * width + (x + dx)];
            const auto d = static_cast<std::uint32_t>(a > b ? a - b : b - a);
            // Steps from an eighth of the contrast count as edges, and those above a quarter as
            // sharp ones. With values from 40 to 200 the contrast is 160, so 20 counts and 41 is
            // sharp.
            if (d >= c / 8) {
                ++counted;
                if (d > c / 4) ++sharp;
            }
        }
    // The percentage of edges that are sharp: 30 out of 120 gives 25. The lower bound of 1 avoids
    // a division by zero when no edge was found.
    return 100 * sharp / std::max<std::uint32_t>(counted, 1);
}

void Combine(std::uint32_t& score, std::uint32_t& average, std::uint32_t minimum, std::uint32_t maximum,
             std::uint8_t depth) {
    // A score under the minimum becomes 0 and leaves the average alone, so bad frames do not pull
    // it down.
    if (score < minimum) {
        score = 0;
        return;
    }
    // The old average weighs depth times as much as the new score: average 40, depth 3 and score
    // 60 give (120 + 60) / 4 = 45. Depth 0 keeps just the latest score.
    average = (average * depth + score) / (depth + 1u);
    // A score at or above a non-zero maximum replaces the average at once.
    if (maximum != 0 && score >= maximum) average = score;
}

DWORD ReadDword(CRegistry& key, const char16_t* name, DWORD fallback) {
    DWORD value = 0;
    bool found = false;
    if (key.QueryValue(name, &value, &found) == 0 && found) return value;
    key.ResetError();
    return fallback;
}

bool OpenDriverKey(CRegistry& key, const char16_t* driverKey) {
    key.SetThrowMode(false);
    return driverKey && key.Create(HKEY_LOCAL_MACHINE, driverKey) == 0;
}

}  // namespace

std::uint32_t HorizontalFocusScore(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    return Score(pixels, width, height, -1, 0);
}

std::uint32_t VerticalFocusScore(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    // Other frame sizes score 0 here, so they can pass FocusGatePasses only by their horizontal
    // score or with mode 0.
    if (!FullFrame(width, height)) return 0;
    return Score(pixels, width, height, 0, 1);
}

// Changes the caller's state as well as returning scores. A direction that is not enabled keeps
// its average as it was.
FocusScores MeasureFocus(const FocusSettings& s, FocusState& state, const std::uint8_t* pixels, std::uint32_t width,
                         std::uint32_t height) {
    FocusScores scores;
    if (s.mode & kFocusHorizontal) {
        scores.h = HorizontalFocusScore(pixels, width, height);
        Combine(scores.h, state.averageH, s.minH, s.maxH, s.depthH);
    }
    if (s.mode & kFocusVertical) {
        scores.v = VerticalFocusScore(pixels, width, height);
        Combine(scores.v, state.averageV, s.minV, s.maxV, s.depthV);
    }
    return scores;
}

bool FocusGatePasses(const FocusSettings& s, const FocusScores& scores) {
    if (s.mode == 0) return true;
    // One enabled direction with a score of 10 or more is enough.
    return ((s.mode & kFocusHorizontal) && scores.h >= 10) || ((s.mode & kFocusVertical) && scores.v >= 10);
}

// Returns true on every fourth frame that misses the average in all enabled directions, after a
// pause of 100 ms. A frame that reaches an average does not clear the count, so the four need not
// follow each other.
bool CountFocusRetry(const FocusSettings& s, FocusState& state, const FocusScores& scores) {
    if (s.mode == 0) return false;
    const bool reached = ((s.mode & kFocusHorizontal) && scores.h >= state.averageH) ||
                         ((s.mode & kFocusVertical) && scores.v >= state.averageV);
    if (reached) return false;
    if (++state.darkRetries <= 3) return false;
    state.darkRetries = 0;
    Sleep(100);
    return true;
}

FocusSettings ReadFocusSettings(const char16_t* driverKey) {
    TVRLogString(0x43E80000, "CDecodeContainer::GetConfigFromReg Entry");
    FocusSettings s;
    CRegistry key;
    if (OpenDriverKey(key, driverKey)) {
        // Scores run from 0 to 100: a minimum above that would hold back
        // every frame. Values out of range are refused with a log text.
        constexpr SettingRange kMode{0, 3, OutOfRange::Refuse};
        constexpr SettingRange kScore{0, 100, OutOfRange::Refuse};
        constexpr SettingRange kDepth{0, 255, OutOfRange::Refuse};
        constexpr DWORD kWarning = 0x83E80000;
        // The defaults in s serve as fallbacks, so a missing or refused value leaves its field
        // unchanged.
        s.mode = static_cast<std::uint8_t>(ReadRangedSetting(key, u"FocusMode", s.mode, kMode, kWarning));
        s.minH = ReadRangedSetting(key, u"FocusMinH", s.minH, kScore, kWarning);
        s.minV = ReadRangedSetting(key, u"FocusMinV", s.minV, kScore, kWarning);
        s.maxH = ReadRangedSetting(key, u"FocusMaxH", s.maxH, kScore, kWarning);
        s.maxV = ReadRangedSetting(key, u"FocusMaxV", s.maxV, kScore, kWarning);
        s.depthH = static_cast<std::uint8_t>(ReadRangedSetting(key, u"FocusDepthH", s.depthH, kDepth, kWarning));
        s.depthV = static_cast<std::uint8_t>(ReadRangedSetting(key, u"FocusDepthV", s.depthV, kDepth, kWarning));
        s.sigCapBpp = ReadDword(key, u"SigCapBPP", s.sigCapBpp);
        // Same rule as in WriteSignatureParameters: 8 or more becomes 0.
        if (s.sigCapBpp > 7) s.sigCapBpp = 0;
        s.sigCapGain = ReadDword(key, u"SigCapGain", s.sigCapGain);
        key.Close();
    }
    TVRLogString(0x43E80000, "CDecodeContainer::GetConfigFromReg Exit");
    return s;
}

void WriteFocusMode(const char16_t* driverKey, FocusSettings& settings, std::uint8_t mode) {
    // The setting in memory changes first and holds even if the registry key cannot be opened.
    settings.mode = mode;
    CRegistry key;
    if (OpenDriverKey(key, driverKey)) key.SetValue(u"FocusMode", static_cast<DWORD>(mode));
}

// The order of v is the one ReadFocusParameters returns. The depths are cut to a byte, so 300
// becomes 44.
void WriteFocusParameters(const char16_t* driverKey, FocusSettings& s, const std::uint32_t v[6]) {
    s.minH = v[0];
    s.minV = v[1];
    s.maxH = v[2];
    s.maxV = v[3];
    s.depthH = static_cast<std::uint8_t>(v[4]);
    s.depthV = static_cast<std::uint8_t>(v[5]);
    CRegistry key;
    if (!OpenDriverKey(key, driverKey)) return;
    const char16_t* names[6] = {u"FocusMinH", u"FocusMinV", u"FocusMaxH", u"FocusMaxV", u"FocusDepthH", u"FocusDepthV"};
    std::uint32_t stored[6];
    // Read back from s, so that the registry gets the depths as cut to a byte and not the caller's
    // raw numbers.
    ReadFocusParameters(s, stored);
    for (int i = 0; i < 6; ++i) key.SetValue(names[i], static_cast<DWORD>(stored[i]));
}

void ReadFocusParameters(const FocusSettings& s, std::uint32_t v[6]) {
    v[0] = s.minH;
    v[1] = s.minV;
    v[2] = s.maxH;
    v[3] = s.maxV;
    v[4] = s.depthH;
    v[5] = s.depthV;
}

void WriteSignatureParameters(const char16_t* driverKey, FocusSettings& s, std::uint32_t bitsPerPixel,
                              std::uint32_t gain) {
    s.sigCapBpp = bitsPerPixel > 7 ? 0 : bitsPerPixel;
    s.sigCapGain = gain;
    CRegistry key;
    if (!OpenDriverKey(key, driverKey)) return;
    key.SetValue(u"SigCapBPP", static_cast<DWORD>(s.sigCapBpp));
    key.SetValue(u"SigCapGain", static_cast<DWORD>(s.sigCapGain));
}

}  // namespace tvr::drv
