// The imager's settings (read from and written back to the driver key), the
// per-frame light measurement and the AGC step with its two adjusters.
#include "ImagerState.h"

#include "CRegistry.h"
#include "DriverSettings.h"
#include "TVREventLog.h"

#include <algorithm>
#include <cstdlib>

namespace tvr::imager {

namespace {
namespace f = drv::fpga;
// Holds the imager's settings and steers brightness from frame to frame. ReadSettings loads the
// values and applies them through the same setters the control codes use, which store them again.
// For each frame CalculateAGC measures the light and lets AdjustExposure or AdjustPwm change the
// stored exposure or PWM. These only set bits in pending_; the hardware is written later, when
// WritePendingSettings works through those bits. The thresholds low_ and high_, derived from the
// light goal, tie the settings to the control loop.
constexpr DWORD kLogAgc = 0x03E80000;
constexpr DWORD kLogSettingWarning = 0x83E80000;

using drv::OutOfRange;
using drv::SettingRange;
// The documented ranges of the settings (docs/scanning.md).
constexpr SettingRange kRows{0, 479, OutOfRange::Refuse};
constexpr SettingRange kColumns{0, 639, OutOfRange::Refuse};
constexpr SettingRange kAimerMs{0, 5000, OutOfRange::Clamp};
constexpr SettingRange kStickyMs{0, 10000, OutOfRange::Clamp};
constexpr SettingRange kFlag{0, 1, OutOfRange::Refuse};
constexpr SettingRange kByte{0, 255, OutOfRange::Refuse};
constexpr SettingRange kAimerBits{0, 3, OutOfRange::Refuse};
}  // namespace

// With throw mode off, a key that cannot be created is passed over silently: the new value then
// holds in memory but is gone after a restart.
void CImagerState::WriteSetting(const char16_t* name, DWORD value) {
    CRegistry key;
    key.SetThrowMode(false);
    if (key.Create(HKEY_LOCAL_MACHINE, driverKey_.c_str()) == 0) key.SetValue(name, value);
}

// Everything is read first and the key closed before any setter runs, because the setters open the
// same key to write. As they store what they are given, defaults end up in the registry too. The
// sticky duration is assigned directly and is not written back.
void CImagerState::ReadSettings() {
    CRegistry key;
    key.SetThrowMode(false);
    const bool open = key.Open(HKEY_LOCAL_MACHINE, driverKey_.c_str()) == 0;
    auto read = [&](const char16_t* name, DWORD def, SettingRange range) {
        return open ? drv::ReadRangedSetting(key, name, def, range, kLogSettingWarning) : def;
    };
    Window w;
    w.top = static_cast<std::int32_t>(read(u"WindTop", 0, kRows));
    w.bottom = static_cast<std::int32_t>(read(u"WindBottom", 479, kRows));
    w.left = static_cast<std::int32_t>(read(u"WindLeft", 0, kColumns));
    w.right = static_cast<std::int32_t>(read(u"WindRight", 639, kColumns));
    const DWORD aimer = read(u"AimerDuration", 0, kAimerMs);
    const DWORD lightMode = read(u"LightMode", 0, kFlag);
    const DWORD goal = read(u"LightGoal", 50, kByte);
    const DWORD aimerMode = read(u"AimerMode", 2, kAimerBits);
    const DWORD imaging = read(u"ImagingMode", 0, kFlag);
    stickyMs_ = read(u"AimerStickyDuration", 0, kStickyMs);
    key.Close();
    // Each edge was checked only by itself, so a pair in the wrong order, such as top 300 with
    // bottom 200 or left 400 with right 100, is caught here.
    if (!SetWindow(w)) {
        // Top not above bottom: the whole frame, which the setter stores.
        TVRLogString(kLogSettingWarning, "window top %d bottom %d refused: the whole frame used\n",
                     static_cast<int>(w.top), static_cast<int>(w.bottom));
        Window whole;
        SetWindow(whole);
    }
    SetAimerDuration(aimer);
    SetLightMode(static_cast<std::uint8_t>(lightMode));
    SetLightGoal(static_cast<std::uint8_t>(goal));
    SetAimerMode(static_cast<std::uint8_t>(aimerMode));
    SetImagingMode(static_cast<std::uint8_t>(imaging));
}

// Edges are inclusive and must be strictly ordered, so a window has at least two rows. Left and
// right are checked but then replaced by the full width, also in the caller's copy. A refused
// window changes nothing.
bool CImagerState::SetWindow(Window& w) {
    if (w.left < 0 || w.left > 639 || w.right < 0 || w.right > 639 || w.left >= w.right) return false;
    if (w.top < 0 || w.top > 479 || w.bottom < 0 || w.bottom > 479 || w.top >= w.bottom) return false;
    w.left = 0;
    w.right = 639;
    // Each frame carries its own copy under its own lock. The locks are taken one after another
    // and never nested, so they cannot deadlock here, but for a moment some frames have the new
    // window and others the old.
    for (auto& fr : frames_) {
        std::lock_guard lock(fr->windowLock);
        fr->window = w;
    }
    {
        std::lock_guard lock(windowLock_);
        window_ = w;
    }
    WriteSetting(u"WindTop", static_cast<DWORD>(w.top));
    WriteSetting(u"WindBottom", static_cast<DWORD>(w.bottom));
    WriteSetting(u"WindLeft", static_cast<DWORD>(w.left));
    WriteSetting(u"WindRight", static_cast<DWORD>(w.right));
    return true;
}

Window CImagerState::CurrentWindow() {
    std::lock_guard lock(windowLock_);
    return window_;
}

void CImagerState::SetAimerDuration(std::uint32_t ms) {
    // Whole frames at 20 per second, rounded down: 120 ms gives 2 and anything below 50 ms gives
    // 0. The product is formed in 64 bits because it would overflow 32 bits above 214748364 ms.
    // The registry keeps the milliseconds.
    const std::uint32_t frames = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) * 20 / 1000);
    aimerFrames_ = frames;
    WriteSetting(u"AimerDuration", ms);
    TVRLogEvent(0x03E80004, ms, frames);
}

void CImagerState::SetLightMode(std::uint8_t v) {
    lightMode_ = v;
    // Mode 1 starts with the PWM at 0 and mode 0 at full, 15. No pending bit is set here;
    // CalculateAGC notices that the FPGA holds another value and sets it.
    pwm_ = v == 1 ? 0 : 15;
    WriteSetting(u"LightMode", v);
}

void CImagerState::SetLightGoal(std::uint8_t g) {
    lightGoal_ = g;
    // Clamped, not wrapped: a goal of 5 keeps a low threshold of 0.
    low_ = static_cast<std::uint8_t>(std::max(0, g - 10));
    high_ = static_cast<std::uint8_t>(std::min(255, g + 20));
    WriteSetting(u"LightGoal", g);
    pending_ |= kPendingGain;
}

void CImagerState::SetAimerMode(std::uint8_t v) {
    aimerMode_ = v;
    WriteSetting(u"AimerMode", v);
}

// Mode 1 stops decoding and sets the sensor bit; mode 0 starts decoding and clears it; any other
// value clears the bit and leaves decoding as it is. A failed sensor write is ignored, so the mode
// is stored even without a sensor.
void CImagerState::SetImagingMode(std::uint8_t v) {
    imagingMode_ = v;
    WriteSetting(u"ImagingMode", v);
    if (v != 1) {
        if (v == 0) TriggerDecode(true);
        SetSensorBit3(false);
    } else {
        TriggerDecode(false);
        SetSensorBit3(true);
    }
}

void CImagerState::SetAimerStickyDuration(std::uint32_t ms) {
    stickyMs_ = ms;
    WriteSetting(u"AimerStickyDuration", ms);
}

void CImagerState::SetFixedExposure(std::uint16_t v) {
    fixedExposure_ = v;
    pending_ |= kPendingFixedExposure;
}

// Shares its pending bit with the normal gain; WritePendingSettings picks the fixed one only in
// imaging mode 1.
void CImagerState::SetFixedGain(std::uint8_t v) {
    fixedGain_ = v;
    pending_ |= kPendingGain;
}

void CImagerState::SetIllumination(bool on) {
    illumination_ = on ? 1 : 0;
    if (!hw_.fpga) return;
    hw_.fpga->OpenMask();
    if (on) hw_.fpga->Hcr0Write(f::kIllum, 0);
    else hw_.fpga->Hcr0Write(0, f::kIllum);
}

// Reads register 0x01, changes bit 3 alone and writes it back, so 0x81 becomes 0x89. A failed read
// must end here, or the other bits would be overwritten with zeros.
bool CImagerState::SetSensorBit3(bool on) {
    if (!hw_.sensor || !hw_.sensor->IsOpen()) return false;
    std::uint8_t v = 0;
    if (!hw_.sensor->Read(0x01, &v)) return false;
    v = static_cast<std::uint8_t>(on ? (v | 0x08) : (v & ~0x08));
    return SensorWritePair(*hw_.sensor, 0x01, v);
}

bool CImagerState::GetSensorBit3(std::uint8_t* value) {
    std::uint8_t v = 0;
    if (!hw_.sensor || !hw_.sensor->Read(0x01, &v)) return false;
    *value = (v & 0x08) ? 1 : 0;
    return true;
}

// Zero marks a PWM level with no reading yet. That works because CalculateAGC raises a light of 0
// to 1 before AdjustPwm can store it.
void CImagerState::ClearLightHistory() { history_.fill(0); }

void CImagerState::SetAgcState(std::uint32_t exposure, std::uint8_t pwm) {
    exposure_ = exposure;
    pwm_ = pwm;
}

// Not a mean but the midpoint between the darkest and brightest pixel found, so a single bright
// spot counts: 20 and 200 give 110. It looks at every fourth row of the upper half, 60 rows in
// all.
std::uint8_t CImagerState::AverageLight(const std::uint8_t* frame) const {
    std::uint8_t lo = 255, hi = 0;
    for (int row = 0; row < 240; row += 4) {
        const std::uint8_t* p = frame + row * kWidth;
        const auto [mn, mx] = std::minmax_element(p, p + kWidth);
        lo = std::min(lo, *mn);
        hi = std::max(hi, *mx);
    }
    return static_cast<std::uint8_t>((lo + hi) / 2);
}

void CImagerState::SetExposureUp(std::uint32_t e, std::uint8_t light) {
    e = std::min(e, kExposureMax);
    if (e == exposure_) return;
    exposure_ = e;
    pending_ |= kPendingExposure;
    TVRLogEvent(0x03E80001, e, light);
}

void CImagerState::SetExposureDown(std::uint32_t e, std::uint8_t light) {
    e = std::max(e, kExposureMin);
    if (e == exposure_) return;
    exposure_ = e;
    pending_ |= kPendingExposure;
    TVRLogEvent(0x03E80001, e, light);
}

// Aims at the midpoint of goal and upper threshold, in steps of at most 50. With a goal of 50 that
// midpoint is 60; exposure 100 at light 30 gives a target of 201, so the step goes to 150. A
// change needs a second call in the same direction, which filters out single odd frames. False
// means no step was taken, and the caller may then try the PWM. The light must not be 0, as it is
// the divisor.
bool CImagerState::AdjustExposure(std::uint8_t light) {
    const std::int64_t e = exposure_;
    const std::int64_t g = (high_ + lightGoal_) / 2;
    const std::int64_t target = g * e / light + 1;
    const std::int64_t d = target - e;
    if (d > 0 && light < low_) {
        lowerCount_ = 0;
        if (raiseCount_ == 0) {
            ++raiseCount_;
            return false;
        }
        raiseCount_ = 0;
        if (e >= kExposureMax) return false;
        const std::int64_t next = std::min<std::int64_t>(d > 50 ? e + 50 : target, kExposureMax);
        SetExposureUp(static_cast<std::uint32_t>(next), light);
        return true;
    }
    // While a PWM change still waits to be written, the exposure is not lowered, since the light
    // measured so far does not show that change yet.
    if (d < 0 && (pending_ & kPendingPwm) == 0 && light > high_) {
        raiseCount_ = 0;
        if (lowerCount_ == 0) {
            ++lowerCount_;
            return false;
        }
        lowerCount_ = 0;
        const std::int64_t next = d < -50 ? e - 50 : std::max<std::int64_t>(target, 1);
        SetExposureDown(static_cast<std::uint32_t>(std::max<std::int64_t>(next, 1)), light);
        return true;
    }
    return false;
}

// Moves the PWM by 2 within 0 to 15; only 14 to 15 and 1 to 0 are single steps. At the end of the
// range it returns false, which lets CalculateAGC fall back on the exposure. history_ remembers
// the last light seen at each level, to avoid swinging between two levels that both miss the band.
bool CImagerState::AdjustPwm(std::uint8_t light) {
    const std::uint8_t p = pwm_;
    const std::uint8_t lo = low_, hi = high_;
    int n = p;
    if (light < lo && p < 15) {
        n = p >= 14 ? 15 : p + 2;
        clv_ = static_cast<std::uint8_t>(n);
    } else if (p > 0 && light > hi) {
        n = p < 2 ? 0 : p - 2;
    } else {
        return light > lo && light < hi;
    }
    if (n == p) return false;
    bool refused = false;
    const std::uint8_t h = history_[p];
    // A reading more than 10 away from the last one at this same level means the remembered values
    // no longer apply.
    if (h != 0 && std::abs(h - light) > 10) {
        ClearLightHistory();  // the scene changed
    } else if (h != 0) {
        const std::uint8_t known = history_[static_cast<std::size_t>(n)];
        if (known != 0 && (known < lo || known > hi)) {
            // The target level missed the band before, so a step of 2 is halved: from 6 towards 8
            // it goes to 7. A single step cannot be halved and is refused if it would go down to a
            // level known to be below 30, or up when the light is already 30 or more.
            if (std::abs(n - p) >= 2) n = p + (n - p) / 2;
            else if ((n < p && known < 30) || (n > p && light >= 30)) refused = true;
        }
    }
    // Stored after a possible clearing, so the current reading survives it, and before the
    // refusal, so a refused step is remembered as well.
    history_[p] = light;
    if (refused) return false;
    TVRLogEvent(0x43E8002C, static_cast<DWORD>(n), p);
    pwm_ = static_cast<std::uint8_t>(n);
    pending_ |= kPendingPwm;
    return true;
}

std::uint8_t CImagerState::CalculateAGC(FrameRecord& frame) {
    std::uint8_t light = AverageLight(frame.buffer);
    RecordEvent(drv::kStatsExposure, {light, exposure_, pwm_});
    lastLight_ = light;
    // Catches a PWM that was changed without its pending bit, as SetLightMode and SetAgcState do.
    // The bit also holds back any lowering of the exposure in this step.
    if (hw_.fpga && hw_.fpga->GetPwm() != pwm_) pending_ |= kPendingPwm;
    if (light == 0) light = 1;
    // Mode 0 favours light over exposure time: a dark frame raises the PWM first, a bright one
    // shortens the exposure first. Mode 1 reverses both. The second adjuster runs only when the
    // first returned false.
    if (lightMode_ == 0) {
        if (light < low_) {
            if (!AdjustPwm(light)) AdjustExposure(light);
        } else if (light > high_) {
            if (!AdjustExposure(light)) AdjustPwm(light);
        } else if (pwm_ < 15) {
            // The frame is fine but the PWM has room, so the light is passed doubled to make the
            // exposure look too long. With goal 50, light 45 counts as 90, above the threshold of
            // 70, and the exposure shrinks; once frames get too dark, the PWM is raised instead.
            AdjustExposure(static_cast<std::uint8_t>(std::min(255, 2 * light)));
        }
    } else {
        if (light < low_) {
            if (!AdjustExposure(light)) AdjustPwm(light);
        } else if (light > high_) {
            if (!AdjustPwm(light)) AdjustExposure(light);
        }
    }
    frame.light = light;
    frame.averageLight = light;
    frame.gain = gain_;
    frame.exposure = exposure_;
    TVRLogString(kLogAgc, "CalculateAGC m_dwLightingControl=0x%08x; Exposure: %d", static_cast<unsigned>(pending_),
                 static_cast<int>(exposure_));
    TVRLogString(kLogAgc, "CalculateAGC m_bPwmIllum=%d; bAverageLight: %d", pwm_.load(), light);
    TVRLogString(kLogAgc, "CalculateAGC PWM CLV =%d; CHV: %d", clv_, 15);
    return light;
}

void CImagerState::WriteExposureControl(std::uint32_t e) {
    if (hw_.sensor) {
        // Low byte first, then high byte: 480 is 0x01E0 and goes out as 0xE0 and 0x01. The pair
        // 0x00, 0x04 follows the new values, as it does after a gain write.
        SensorWritePair(*hw_.sensor, 0x1C, static_cast<std::uint8_t>(e));
        SensorWritePair(*hw_.sensor, 0x1D, static_cast<std::uint8_t>(e >> 8));
        SensorWritePair(*hw_.sensor, 0x00, 0x04);
    }
    std::lock_guard lock(recorderLock_);
    if (recorder_) recorder_->Text(drv::kCatExposure, "WriteExposureControl: %d", static_cast<int>(e));
}

// Carries out what the setters and the AGC left pending. At most one of the two exposures is
// handled per call, the normal one first; a fixed exposure then waits for the next call. An
// exposure that does not belong to the current imaging mode has its bit cleared without a write.
void CImagerState::WritePendingSettings() {
    if (pending_ & kPendingExposure) {
        if (imagingMode_ != 1) WriteExposureControl(exposure_);
        pending_ &= ~kPendingExposure;
    } else if (pending_ & kPendingFixedExposure) {
        if (imagingMode_ == 1) WriteExposureControl(fixedExposure_);
        pending_ &= ~kPendingFixedExposure;
    }
    if (pending_ & kPendingGain) {
        // Cleared before the gain is read, so a setter that comes in between sets the bit again
        // and its value goes out next time.
        pending_ &= ~kPendingGain;
        const std::uint8_t g = imagingMode_ == 1 ? fixedGain_.load() : gain_.load();
        if (hw_.sensor) {
            // The gain sits in the top three bits, so 3 becomes 0x60 and only 0 to 7 fit.
            SensorWritePair(*hw_.sensor, 0x11, static_cast<std::uint8_t>(g << 5));
            SensorWritePair(*hw_.sensor, 0x00, 0x04);
        }
    }
    if (pending_ & kPendingPwm) {
        pending_ &= ~kPendingPwm;
        if (hw_.fpga) hw_.fpga->SetPwm(pwm_);
        TVRLogEvent(0x03E80000, pwm_, 0);
    }
}

}  // namespace tvr::imager
