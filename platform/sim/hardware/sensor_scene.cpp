// What the engines see: the image sensor's register file on the I2C bus,
// the imager's scene with the brightness model, and the laser's lines.
#include "machine.h"

#include "raw_file.h"
#include "widths_file.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace tvr::sim::hw {
namespace {

// Values the sensor holds once started, beyond what the driver writes.
constexpr std::uint8_t kFixedRegisters[][2] = {
    {0x07, 0x00}, {0x52, 0x00}, {0x53, 0x04}, {0x54, 0xC8}, {0x55, 0x00}, {0x56, 0xF9}, {0x57, 0x01}, {0x58, 0xFF},
    {0x59, 0x00}, {0x5A, 0x1D}, {0x5B, 0x01}, {0x6E, 0xFF}, {0x6F, 0x03}, {0x70, 0xFF}, {0x71, 0x03}, {0x72, 0xFF},
    {0x73, 0x03}, {0x74, 0xFF}, {0x75, 0x03}, {0x76, 0xFF}, {0x77, 0x03}, {0x78, 0xFF}, {0x79, 0x03}, {0x7A, 0xFF},
    {0x7B, 0x03}, {0x7C, 0xFF}, {0x7D, 0x03}, {0x7E, 0xFF}, {0x7F, 0x03}, {0x80, 0xFF}, {0x81, 0x03}, {0x82, 0x50},
    {0x83, 0x10}, {0x84, 0xEA}, {0x85, 0x01}, {0x86, 0xF4}, {0x87, 0x01}, {0x88, 0x8B}, {0x89, 0x00}, {0x8A, 0x0A},
    {0x8B, 0x03}, {0x8C, 0x0E}, {0x8D, 0x00}, {0x8E, 0xED}, {0x8F, 0x01}, {0x91, 0x3A}, {0x92, 0x52}, {0x93, 0x10},
    {0x94, 0x00}, {0x95, 0xA9}, {0x96, 0x02}, {0x97, 0x00}, {0x98, 0x00}, {0x99, 0xFC}, {0x9A, 0x03}, {0x9B, 0x42},
    {0x9C, 0x03},
};

// Mid grey that shows wherever no image does: around a smaller image, and over the whole frame
// when no scene is set or its file can't be read.
constexpr std::uint8_t kBackground = 128;

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

}  // namespace

// --- Sensor ---------------------------------------------------------------

bool Machine::sensorWrite(const std::uint8_t* data, DWORD count) {
    // The lock is recursive, so a caller that already holds it can come through here.
    std::lock_guard lock(hardwareLock());
    if (settings_.faults.count("sensor-bus") != 0) {
        trace("i2c write failed (bus fault)");
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    // The first byte names the register, so a useful write has at least two bytes. The upper limit
    // leaves at most 255 values, so one write never reaches the same register twice.
    if (count < 2 || count > 256) {
        trace("i2c write refused: " + std::to_string(count) + " bytes");
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string line = "i2c write";
    for (DWORD i = 0; i < count; ++i) line += " " + hex2(data[i]);
    trace(line);
    ++counts_["i2c writes"];
    const std::uint8_t reg = data[0];
    // The register number advances with each value and wraps at 8 bits: three values starting at
    // 0xFE land in 0xFE, 0xFF and 0x00.
    for (DWORD i = 1; i < count; ++i) sensor_[static_cast<std::uint8_t>(reg + i - 1)] = data[i];
    // Only a write that starts at register 0 can commit; one that wraps round into it just stores
    // the byte.
    if (reg == 0 && (data[1] & 0x80)) {
        // A commit: the sensor takes a few polls to settle, then holds its
        // fixed values.
        commitPollsLeft_ = settings_.commitPolls;
        // This runs after the data is stored, so the fixed values win over anything the same write
        // put in those registers.
        for (const auto& p : kFixedRegisters) sensor_[p[0]] = p[1];
    }
    return true;
}

bool Machine::sensorRead(DWORD reg, std::uint8_t* value) {
    std::lock_guard lock(hardwareLock());
    if (settings_.faults.count("sensor-bus") != 0) {
        trace("i2c read failed (bus fault)");
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    if (reg > 0xFF) {
        trace("i2c read refused: register " + std::to_string(reg));
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::uint8_t v = sensor_[reg];
    if (reg == 0) {
        // Bit 7 of register 0 is the busy flag, and only reads of that register count it down.
        // With commitPolls at 3, three reads after a commit show the bit set; the fourth clears it
        // in the stored byte too.
        if (commitPollsLeft_ > 0) {
            --commitPollsLeft_;
            v |= 0x80;
        } else {
            v &= 0x7F;
            sensor_[0] = v;
        }
    }
    // The fault text is a register and a value, decimal or 0x hex. "0x1C 0x10" makes register 0x1C
    // read as 0x10, while the stored byte, which brightness() uses, stays as it was. Coming last,
    // it also overrides the busy bit.
    if (auto f = settings_.faults.find("sensor-reg"); f != settings_.faults.end()) {
        unsigned r = 0, bad = 0;
        if (std::sscanf(f->second.c_str(), "%i %i", &r, &bad) == 2 && r == reg) v = static_cast<std::uint8_t>(bad);
    }
    ++counts_["i2c reads"];
    trace("i2c read " + hex2(reg) + " -> " + hex2(v));
    *value = v;
    return true;
}

// --- Imager scene -----------------------------------------------------------

void Machine::loadScene() {
    // Filling the frame first means scene_ has its full size even when the image fails to load,
    // which renderRow relies on.
    scene_.assign(static_cast<std::size_t>(kFrameWidth) * kFrameHeight, kBackground);
    if (!settings_.scene.empty()) {
        qdxdecode::GreyImage img;
        std::string error;
        if (!qdxdecode::ReadGreyImage(settings_.scene, img, error, 1L << 24)) {
            ++counts_["scene errors"];
            trace("scene " + settings_.scene + " not read: " + error);
        } else {
            // Centred: a smaller image on the background, a larger one cropped.
            const long dx = (kFrameWidth - img.width) / 2, dy = (kFrameHeight - img.height) / 2;
            // In a 640-wide frame, a 320-wide image has dx = 160 and fills columns 160 to 479. An
            // 800-wide one has dx = -80, so frame column 0 shows image column 80.
            for (long y = 0; y < kFrameHeight; ++y) {
                const long sy = y - dy;
                if (sy < 0 || sy >= img.height) continue;
                for (long x = 0; x < kFrameWidth; ++x) {
                    const long sx = x - dx;
                    if (sx >= 0 && sx < img.width)
                        scene_[static_cast<std::size_t>(y * kFrameWidth + x)] =
                            img.pixels[static_cast<std::size_t>(sy * img.width + sx)];
                }
            }
            trace("scene " + settings_.scene + " " + std::to_string(img.width) + "x" + std::to_string(img.height));
        }
    }
    if (settings_.blur > 0) {
        // Box blur, rows then columns.
        const int r = settings_.blur;
        std::vector<std::uint8_t> tmp(scene_.size());
        // Here n is the length of a line and m the number of lines. The second pass averages the
        // first one's output, which gives a square blur at a cost that grows with r, not with its
        // square.
        for (int pass = 0; pass < 2; ++pass) {
            const int n = pass == 0 ? kFrameWidth : kFrameHeight, m = pass == 0 ? kFrameHeight : kFrameWidth;
            for (int j = 0; j < m; ++j) {
                for (int i = 0; i < n; ++i) {
                    int sum = 0, cnt = 0;
                    // The window is cut off at the frame's edges and cnt holds what is left: with
                    // r = 2, the first pixel averages three values, not five.
                    for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k, ++cnt)
                        sum += scene_[pass == 0 ? j * kFrameWidth + k : k * kFrameWidth + j];
                    // Adding half the count rounds to nearest: a sum of 8 over 3 pixels gives 3,
                    // where plain division would give 2.
                    tmp[pass == 0 ? j * kFrameWidth + i : i * kFrameWidth + j] =
                        static_cast<std::uint8_t>((sum + cnt / 2) / cnt);
                }
            }
            // The swap makes this pass's result the next one's input, and leaves the final picture
            // in scene_.
            scene_.swap(tmp);
        }
    }
}

// Multiplies exposure (registers 0x1C low, 0x1D high), gain (top three bits of 0x11) and light.
// Exposure 200, gain 0 and ambient 1 without illumination give exactly 1.0. Exposure 400, gain 2
// and full PWM with illum 1 give 2 * 1.5 * 2 = 6.
double Machine::brightness() const {
    const double exposure = sensor_[0x1C] | (sensor_[0x1D] << 8);
    const double gain = sensor_[0x11] >> 5;
    const double pwm = (hcr200_ >> 11) & 0xF;
    const double light = settings_.ambient + ((hcr0_ & kIllum) ? settings_.illum * pwm / 15.0 : 0.0);
    return exposure / 200.0 * (1.0 + gain / 4.0) * light;
}

// Writes kFrameWidth bytes to `out`, scaled by frameGain_ rather than by a fresh brightness()
// call. Row numbers past the frame height wrap to the top.
void Machine::renderRow(int row, std::uint8_t* out) {
    const std::uint8_t* in = scene_.data() + static_cast<std::size_t>(row % kFrameHeight) * kFrameWidth;
    const double k = frameGain_;
    if (settings_.noise <= 0 && k == 1.0) {
        std::copy(in, in + kFrameWidth, out);
        return;
    }
    // A normal distribution needs a positive deviation, so 1.0 stands in when noise is off;
    // nothing is drawn from it then.
    std::normal_distribution<double> noise(0.0, settings_.noise > 0 ? settings_.noise : 1.0);
    const bool noisy = settings_.noise > 0;
    for (int x = 0; x < kFrameWidth; ++x) {
        double v = in[x] * k;
        if (noisy) v += noise(rng_);
        // Clamping before the cast makes bright pixels saturate instead of wrapping: 200 at gain
        // 1.5 is 300 and becomes 255.
        out[x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
}

// --- Laser lines ------------------------------------------------------------

void Machine::loadLaserLines() {
    laserLines_.clear();
    // The old position may lie beyond the end of the new list.
    nextLine_ = 0;
    if (settings_.laserFile.empty()) return;
    std::ifstream in(settings_.laserFile);
    if (!in) {
        ++counts_["line file errors"];
        trace("widths file " + settings_.laserFile + " not readable");
        return;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        qdxdecode::ScanLine line;
        std::string error;
        // A bad line is counted, traced and skipped, and the rest of the file still loads.
        // `number` counts every text line, so the trace matches the file.
        if (!qdxdecode::ParseScanLine(text, number, line, error)) {
            ++counts_["line file errors"];
            trace("widths file line " + std::to_string(number) + ": " + error);
            continue;
        }
        if (line.widths.empty()) continue;
        // Back to written units, then to counts; no width reads as a marker.
        std::vector<std::uint16_t> counts;
        counts.reserve(line.widths.size());
        for (std::uint16_t w : line.widths) {
            // A width of 100 at line scale 4 is 25 units, and 200 counts at laserScale 8. Clamping
            // comes before the 16-bit cast, which could not hold a larger value.
            const double c = std::round(static_cast<double>(w) / line.scale * settings_.laserScale);
            counts.push_back(static_cast<std::uint16_t>(std::clamp(c, 1.0, static_cast<double>(kMaxWidth))));
        }
        laserLines_.push_back(std::move(counts));
        // Bounds the memory a long file can take; later lines are not read.
        if (laserLines_.size() >= 10000) break;
    }
}

}  // namespace tvr::sim::hw
