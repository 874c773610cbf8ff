// The imager's TVR_HDI control codes. Sizes are checked before anything is
// read or written: a getter with a wrong output size writes nothing, a
// setter with a wrong input changes nothing.
#include "ImagerDriver.h"

#include "DecodeEngine.h"
#include "IoControlSupport.h"
#include "ImageStatsRecorder.h"
#include "TVREventLog.h"
#include "TvrHdi.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"

#include <algorithm>
#include <cstring>

namespace tvr::imager {

namespace {

namespace f = drv::fpga;
using namespace tvr::hdi;
// Serves the control codes an application sends to the imager driver. ImagerIoControl fetches the
// one driver object and passes a lambda to GuardedIoControl; the lambda runs Dispatch, whose
// switch either handles a code in place or calls a helper above it. Settings go to the
// CImagerState object, trigger codes to its Trigger(), decoder codes to the decode container, and
// a few lighting codes straight to the FPGA object. Numbers cross the caller's byte buffers
// through GetU32, PutU32 and their 16-bit forms, at offsets taken from the tvr::hdi layouts.
constexpr DWORD kIoCtlLog = 0x43E80000, kIoCtlLogError = 0xC3E80000;

using drv::io::Fail;
using drv::io::InputAtLeast;
using drv::io::OutputExactly;
using drv::io::Returned;

// Shared tail of the one-byte getters. The size has to be exactly 1: a 4-byte buffer is refused
// with error 87 and stays untouched.
BOOL PutByte(BYTE* out, DWORD outSize, DWORD* returned, std::uint8_t v) {
    if (!OutputExactly(out, outSize, 1)) return Fail(87);
    out[0] = v;
    Returned(returned, 1);
    return TRUE;
}

// Returns a frame taken from ImageFrames() to the empty queue, then signals that a buffer is
// available. The signal comes second so that whoever it wakes finds the frame already queued.
// GetImage has to call this on each path after a successful Get, or the capture side loses a
// buffer.
void GiveFrameBack(CImagerState& s, void* frame) {
    s.EmptyFrames().Put(frame, 0);
    s.PostBufferAvailable();
}

// Waits for a captured frame and copies its window, thinned, into the caller's buffer. The first
// input byte picks the step: 0 takes every pixel, 1 every second, 2 every fourth in both
// directions, so a 640 by 480 window comes out as 640 by 480, 320 by 240 or 160 by 120. Pixels are
// picked, not averaged.
BOOL GetImage(ImagerDriver& d, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
    CImagerState& s = *d.state;
    if (!InputAtLeast(in, inSize, 1) || in[0] > 2) return Fail(87);
    const std::uint32_t step = in[0] == 0 ? 1 : (in[0] == 1 ? 2 : 4);
    if (!out || outSize < image_spec::kPixels) return Fail(87);
    void* item = nullptr;
    // The count covers just the time spent in Get. It is lowered before the result is looked at,
    // so a timeout leaves it balanced too.
    ++s.ImageWaiters();
    const int got = s.ImageFrames().Get(item, d.imageTimeout);
    --s.ImageWaiters();
    if (!got) {
        // No frame in time is not a failed call: the caller gets TRUE with zero bytes returned and
        // last error 258, which is WAIT_TIMEOUT. Callers have to look at the byte count, not only
        // at the result.
        Returned(returned, 0);
        SetLastError(258);
        return TRUE;
    }
    // The queue hands back a void pointer that stands for a CapturedFrame, so it must be cast to
    // that type first and only then down to FrameRecord. Casting straight to FrameRecord would
    // give a wrong address if the base did not lie at its start. The untouched item pointer is
    // what goes back to the queue.
    auto* frame = static_cast<FrameRecord*>(static_cast<drv::CapturedFrame*>(item));
    std::uint32_t w = 0, h = 0;
    const std::uint8_t* first = s.CopyWindow(*frame, nullptr, &w, &h);
    const std::uint32_t ow = w / step, oh = h / step;
    const std::uint32_t need = ow * oh;
    // The caller states its pixel capacity inside the output buffer, so this word is read before
    // the header fields are written there. The check below is slightly stricter than the pixels
    // need: 640 by 479 at step 2 asks for a capacity of 76640, while 320 times 239 is 76480.
    const std::uint32_t capacity = GetU32(out + image_spec::kCapacity);
    // The capacity word and the real buffer both have to hold the pixels.
    if (capacity < w * h / (step * step) || outSize - image_spec::kPixels < need) {
        TVRLogString(kIoCtlLogError, "Image Buff Too Small Caller buff: %d; Image size: %d", static_cast<int>(capacity),
                     static_cast<int>(need));
        GiveFrameBack(s, item);
        return Fail(87);
    }
    PutU32(out + image_spec::kWidth, ow);
    PutU32(out + image_spec::kHeight, oh);
    PutU16(out + image_spec::kBitsPerPixel, 8);
    PutU32(out + image_spec::kFour, 4);
    PutU32(out + image_spec::kPixelBytes, need);
    std::uint8_t* p = out + image_spec::kPixels;
    for (std::uint32_t y = 0; y < oh; ++y) {
        for (std::uint32_t x = 0; x < ow; ++x) {
            // Source position inside the window. Orientation 1 mirrors both axes, which turns the
            // picture by 180 degrees: at step 2 in a 640 by 480 window, output pixel (0, 0) comes
            // from row 479, column 639. The row stride stays kWidth even for a smaller window,
            // since the pixels are read in place from the full frame.
            std::uint32_t sy = y * step, sx = x * step;
            if (d.orientation == 1) {
                sy = h - 1 - sy;
                sx = w - 1 - sx;
            }
            *p++ = first[sy * kWidth + sx];
        }
    }
    Returned(returned, need + image_spec::kReturnedExtra);
    GiveFrameBack(s, item);
    return TRUE;
}

// The edges arrive as 32-bit words and are read as signed, so 0xFFFFFFFF becomes -1 and SetWindow
// refuses it. An accepted window always gets the full width, whatever left and right the caller
// sent, so reading it back can differ from what was set.
BOOL SetWindowCode(CImagerState& s, const BYTE* in, DWORD inSize) {
    if (!InputAtLeast(in, inSize, window::kSize)) return FALSE;
    Window w;
    w.left = static_cast<std::int32_t>(GetU32(in + window::kLeft));
    w.top = static_cast<std::int32_t>(GetU32(in + window::kTop));
    w.right = static_cast<std::int32_t>(GetU32(in + window::kRight));
    w.bottom = static_cast<std::int32_t>(GetU32(in + window::kBottom));
    return s.SetWindow(w) ? TRUE : FALSE;
}

// Fills a fixed-size record. A wrong size is logged with both the received and the expected size.
// The FPGA version reads 0 when there is no FPGA object.
BOOL EngineInfo(ImagerDriver& d, BYTE* out, DWORD outSize, DWORD* returned) {
    if (!OutputExactly(out, outSize, engine_info::kSize)) {
        TVRLogEvent(0xC3E80003, outSize, engine_info::kSize);
        return Fail(87);
    }
    PutU32(out + engine_info::kRecordVersion, 2);
    PutU32(out + engine_info::kFpgaVersion, d.fpga ? d.fpga->Version() : 0);
    // The name field is cleared first because the copy loop leaves out the terminator. The loop is
    // bounded only by the name's own end, so kImagerName has to stay shorter than the field.
    std::memset(out + engine_info::kName, 0, engine_info::kNameBytes);
    const char16_t* name = engine_info::kImagerName;
    for (std::size_t i = 0; name[i]; ++i) PutU16(out + engine_info::kName + 2 * i, name[i]);
    PutU32(out + engine_info::kTwentyOne, 21);
    Returned(returned, engine_info::kSize);
    return TRUE;
}

// One code for four settings, chosen by a 16-bit selector: fixed exposure (two bytes), fixed gain,
// sensor bit 3 and illumination (one byte each). Four input bytes are required even for the
// one-byte values. Only selector 2 can fail after that, because it talks to the sensor at once;
// the exposure and gain are stored and left pending.
BOOL SensorParam(CImagerState& s, const BYTE* in, DWORD inSize) {
    if (!InputAtLeast(in, inSize, 4)) return Fail(87);
    const std::uint16_t selector = GetU16(in + sensor_param::kSelector);
    const BYTE* v = in + sensor_param::kValue;
    switch (selector) {
    case 0: s.SetFixedExposure(GetU16(v)); return TRUE;
    case 1: s.SetFixedGain(v[0]); return TRUE;
    case 2: return s.SetSensorBit3(v[0] != 0) ? TRUE : FALSE;
    case 3: s.SetIllumination(v[0] != 0); return TRUE;
    default: return FALSE;
    }
}

// Reads back selectors 0 to 2; illumination, selector 3 of the setter, has no getter and yields
// FALSE. The value is built in a local array first, so a failed sensor read leaves the caller's
// buffer alone.
BOOL GetSensorParam(CImagerState& s, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
    if (!InputAtLeast(in, inSize, 2) || !out || outSize == 0) return Fail(87);
    const std::uint16_t selector = GetU16(in);
    std::uint8_t bytes[2] = {};
    std::size_t n = 1;
    switch (selector) {
    case 0: PutU16(bytes, s.FixedExposure()); n = 2; break;
    case 1: bytes[0] = s.FixedGain(); break;
    case 2:
        if (!s.GetSensorBit3(&bytes[0])) return FALSE;
        break;
    default: return FALSE;
    }
    std::memcpy(out, bytes, std::min<std::size_t>(n, outSize));
    Returned(returned, outSize);
    return TRUE;
}

// The container may be null, so the cases that need it test c themselves, while s is used without
// a test. Pointers are checked before sizes are trusted, and several calls pass a size of 0 along
// with a null buffer so that the callee never sees a length without memory behind it.
BOOL Dispatch(ImagerDriver& d, DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
              DWORD outSize, DWORD* returned) {
    CImagerState& s = *d.state;
    drv::CDecodeContainer* c = s.Container();
    switch (code) {
    case TVR_HDI_GET_ENGINE_INFO: return EngineInfo(d, out, outSize, returned);
    case TVR_HDI_GET_IMAGE: return GetImage(d, in, inSize, out, outSize, returned);
    case TVR_HDI_SET_IMAGE_TIMEOUT:
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        // Kept in the driver object, not per open handle: it applies to the next GetImage of every
        // caller. A wait already running keeps the timeout it was started with.
        d.imageTimeout = GetU32(in);
        return TRUE;
    case TVR_HDI_SOFT_TRIGGER_ON: s.Trigger().ImageStateControl(kTrigPull); return TRUE;
    case TVR_HDI_SOFT_TRIGGER_OFF: s.Trigger().ImageStateControl(kTrigRelease); return TRUE;
    case TVR_HDI_SET_CONFIG:
        if (!c || !in) return Fail(87);
        return c->SetConfig(in, inSize) > 0 ? TRUE : FALSE;
    case TVR_HDI_GET_CONFIG: {
        if (!c || !in) return Fail(87);
        std::uint32_t written = 0;
        const int r = c->GetConfig(in, inSize, out, out ? outSize : 0, &written);
        Returned(returned, std::min<DWORD>(written, outSize));
        return r > 0 ? TRUE : FALSE;
    }
    case TVR_HDI_GET_LABEL_COUNT:
        // A missing container gives error 8 here, not the 87 that the other container codes use.
        if (!c) return Fail(8);
        if (!c->GetLabelCount(out, out ? outSize : 0)) return FALSE;
        Returned(returned, 4);
        return TRUE;
    case TVR_HDI_SET_CENTERING_WINDOW: return SetWindowCode(s, in, inSize);
    case TVR_HDI_CANCEL_IMAGE_WAIT: s.ImageFrames().CancelWaits(); return TRUE;
    case TVR_HDI_START_IMAGE_CAPTURE: s.Trigger().ImageStateControl(kTrigImageOn); return TRUE;
    case TVR_HDI_STOP_IMAGE_CAPTURE: s.Trigger().ImageStateControl(kTrigImageOff); return TRUE;
    case TVR_HDI_SET_TRIGGER_ENABLE:
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        if (GetU32(in)) s.Trigger().StartTriggerThread();
        else s.Trigger().StopTriggerThread();
        return TRUE;
    case TVR_HDI_GET_SIGNATURE_IMAGE: {
        if (!in || inSize != kSignatureRequestBytes) return Fail(87);
        if (!c) return Fail(87);
        TVRLogString(kIoCtlLog, "IOCTL TVR_HDI_GET_SIGNATURE_IMAGE Start");
        const std::int32_t r = c->GetSignatureImage(in, inSize, out, out ? outSize : 0);
        // A negative result becomes the last error with its bits unchanged, so the caller sees it
        // as a large unsigned number.
        if (r < 0) return Fail(static_cast<DWORD>(r));
        Returned(returned, GetU32(out + image_spec::kPixelBytes) + image_spec::kReturnedExtra);
        TVRLogString(kIoCtlLog, "IOCTL TVR_HDI_GET_SIGNATURE_IMAGE end");
        return TRUE;
    }
    case TVR_HDI_SET_DECODER_ROUTE:
        if (!c || !in || inSize != route::kSize) return Fail(87);
        return c->SetDecoderRoute(in, inSize) ? TRUE : FALSE;
    case TVR_HDI_GET_DECODER_ROUTE:
        if (!c || !InputAtLeast(in, inSize, 1) || !out || outSize < route::kSize) return Fail(87);
        if (!c->GetDecoderRoute(in, inSize, out, outSize)) return FALSE;
        Returned(returned, route::kSize);
        return TRUE;
    case TVR_HDI_SAVE_ORIG_SIG_BMP:
        if (!InputAtLeast(in, inSize, 4) || !c) return Fail(87);
        TVRLogString(kIoCtlLog, "IOCTL TVR_HDI_SAVE_ORIG_SIG_BMP setting value to : %d", static_cast<int>(GetU32(in)));
        c->SetSaveOriginal(GetU32(in) != 0);
        return TRUE;
    case TVR_HDI_GET_DECODE_STATISTICS: return drv::io::DecodeStatistics(c, out, outSize, returned);
    // The mode travels in the input length itself, not in the buffer: a caller sets mode 2 by
    // passing an input size of 2. The getter below mirrors this and hands the mode back as the
    // returned byte count. The scanner mode codes work the same way, except that setting it
    // reports no failure.
    case TVR_HDI_SET_TRIGGER_MODE: return s.Trigger().SetTriggerMode(inSize) ? TRUE : FALSE;
    case TVR_HDI_GET_TRIGGER_MODE: Returned(returned, s.Trigger().TriggerMode()); return TRUE;
    case TVR_HDI_SET_SCANNER_MODE: s.Trigger().SetScannerMode(inSize); return TRUE;
    case TVR_HDI_GET_SCANNER_MODE: Returned(returned, s.Trigger().ScannerMode()); return TRUE;
    case TVR_HDI_SET_AIMER_DURATION:
        if (!in || inSize != 4) return Fail(87);
        s.SetAimerDuration(GetU32(in));
        return TRUE;
    case TVR_HDI_GET_AIMER_DURATION:
        if (!out || outSize < 4) return Fail(87);
        // The duration is held as whole frames at 20 per second, so what comes back is a multiple
        // of 50 ms: setting 120 stores 2 frames and reads back as 100.
        PutU32(out, s.AimerFrames() * 1000 / 20);
        return TRUE;
    case TVR_HDI_GET_CENTERING_WINDOW: {
        if (!out || outSize < window::kSize) return FALSE;
        const Window w = s.CurrentWindow();
        PutU32(out + window::kLeft, static_cast<std::uint32_t>(w.left));
        PutU32(out + window::kTop, static_cast<std::uint32_t>(w.top));
        PutU32(out + window::kRight, static_cast<std::uint32_t>(w.right));
        PutU32(out + window::kBottom, static_cast<std::uint32_t>(w.bottom));
        Returned(returned, window::kSize);
        return TRUE;
    }
    case TVR_HDI_SET_ILLUM_PWM:
        if (!InputAtLeast(in, inSize, 1)) return Fail(87);
        // Only the low four bits count, so the value wraps instead of clamping: 18 sets 2. The
        // state's own PWM value is not changed, and CalculateAGC marks the PWM for rewriting
        // whenever the FPGA's value differs from it.
        d.fpga->SetPwmDirect(in[0] & 0xF);
        return TRUE;
    case TVR_HDI_SET_AIMER:
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        // The first argument holds the bits to set and the second the bits to clear, so on and off
        // differ only in where the bit is passed.
        if (GetU32(in)) d.fpga->Hcr0Direct(f::kAimer, 0);
        else d.fpga->Hcr0Direct(0, f::kAimer);
        return TRUE;
    case TVR_HDI_SET_ILLUMINATION:
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        if (GetU32(in)) d.fpga->Hcr0Direct(f::kIllum, 0);
        else d.fpga->Hcr0Direct(0, f::kIllum);
        return TRUE;
    case TVR_HDI_GET_AGC_STATUS:
        if (!out || outSize < agc_status::kSize) return Fail(87);
        PutU32(out + agc_status::kLastLight, s.LastAverageLight());
        // Zero means either no container or a measured zero; the caller cannot tell them apart.
        PutU32(out + agc_status::kDecodedLight, c ? c->AverageLight() : 0);
        PutU32(out + agc_status::kGain, s.Gain());
        PutU32(out + agc_status::kExposure, s.Exposure());
        PutU32(out + agc_status::kPwm, s.Pwm());
        Returned(returned, agc_status::kSize);
        return TRUE;
    case TVR_HDI_SET_LIGHTINGMODE:
        if (!in || inSize != 1 || in[0] > 1) return Fail(87);
        // Also resets the illumination PWM to the starting value of the new mode, even if the mode
        // is the same as before.
        s.SetLightMode(in[0]);
        return TRUE;
    case TVR_HDI_GET_LIGHTINGMODE: return PutByte(out, outSize, returned, s.LightMode());
    case TVR_HDI_SET_LIGHT_GOAL:
        if (!in || inSize != 1) return Fail(87);
        s.SetLightGoal(in[0]);
        return TRUE;
    case TVR_HDI_GET_LIGHT_GOAL: return PutByte(out, outSize, returned, s.LightGoal());
    case TVR_HDI_SET_AIMER_MODE:
        if (!InputAtLeast(in, inSize, 1)) return Fail(87);
        s.SetAimerMode(in[0]);
        return TRUE;
    case TVR_HDI_GET_AIMER_MODE: return PutByte(out, outSize, returned, s.AimerMode());
    case TVR_HDI_SET_AIMER_STICKY_DURATION:
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        s.SetAimerStickyDuration(GetU32(in));
        return TRUE;
    case TVR_HDI_GET_AIMER_STICKY_DURATION:
        if (!OutputExactly(out, outSize, 4)) return Fail(87);
        PutU32(out, s.AimerStickyDuration());
        Returned(returned, 4);
        return TRUE;
    case TVR_HDI_SET_IMAGING_MODE:
        if (!InputAtLeast(in, inSize, 1)) return Fail(87);
        s.SetImagingMode(in[0]);
        return TRUE;
    case TVR_HDI_GET_IMAGING_MODE: return PutByte(out, outSize, returned, s.ImagingMode());
    case TVR_HDI_SET_SENSOR_PARAM: return SensorParam(s, in, inSize);
    case TVR_HDI_GET_SENSOR_PARAM: return GetSensorParam(s, in, inSize, out, outSize, returned);
    case TVR_HDI_SET_FOCUS_MODE:
        if (!c || !InputAtLeast(in, inSize, 1) || in[0] >= 4) return Fail(87);
        drv::WriteFocusMode(d.driverKey.c_str(), c->FocusSettingsForUpdate(), in[0]);
        return TRUE;
    case TVR_HDI_GET_FOCUS_MODE:
        if (!c) return Fail(87);
        return PutByte(out, outSize, returned, c->Focus().mode);
    case TVR_HDI_SET_TEST_BLOCK: {
        if (!in || inSize != kTestBlockBytes) return Fail(87);
        // The lock covers both the copy and the test word taken from the first four bytes, so two
        // setters at once cannot leave the block of one with the word of the other.
        std::lock_guard lock(d.testLock);
        std::memcpy(d.testBlock.data(), in, kTestBlockBytes);
        s.Trigger().SetTestWord(GetU32(in));
        return TRUE;
    }
    case TVR_HDI_GET_TEST_BLOCK: {
        if (!OutputExactly(out, outSize, kTestBlockBytes)) return Fail(87);
        std::lock_guard lock(d.testLock);
        std::memcpy(out, d.testBlock.data(), kTestBlockBytes);
        Returned(returned, kTestBlockBytes);
        return TRUE;
    }
    case TVR_HDI_SET_FOCUS_PARAMS: {
        if (!c || !InputAtLeast(in, inSize, focus_params::kSize)) return Fail(87);
        std::uint32_t v[6];
        for (int i = 0; i < 6; ++i) v[i] = GetU32(in + 4 * i);
        drv::WriteFocusParameters(d.driverKey.c_str(), c->FocusSettingsForUpdate(), v);
        return TRUE;
    }
    case TVR_HDI_GET_FOCUS_PARAMS: {
        if (!c || !OutputExactly(out, outSize, focus_params::kSize)) return Fail(87);
        std::uint32_t v[6];
        drv::ReadFocusParameters(c->Focus(), v);
        for (int i = 0; i < 6; ++i) PutU32(out + 4 * i, v[i]);
        Returned(returned, focus_params::kSize);
        return TRUE;
    }
    case TVR_HDI_SET_SIGCAP_PARAMS:
        if (!c || !InputAtLeast(in, inSize, sigcap_params::kSize)) return Fail(87);
        c->SetSignatureParameters(GetU32(in), GetU32(in + 4));
        return TRUE;
    case TVR_HDI_GET_SIGCAP_PARAMS: {
        if (!c || !OutputExactly(out, outSize, sigcap_params::kSize)) return Fail(87);
        std::uint32_t v[2];
        c->GetSignatureParameters(v);
        PutU32(out, v[0]);
        PutU32(out + 4, v[1]);
        Returned(returned, sigcap_params::kSize);
        return TRUE;
    }
    case TVR_HDI_CLAIM_DRIVER: return drv::io::ClaimDriver(d.handles, open);
    case TVR_HDI_SET_ENABLE: {
        if (!in || inSize != scm_port_info::kSize || !out || outSize != 4) {
            Returned(returned, 0);
            return Fail(87);
        }
        // The call itself succeeds whatever the enable or disable routine returned; its result
        // goes to the caller in the 4-byte output. The enable word is read before that output is
        // written, so both may share one buffer.
        const DWORD r = GetU32(in + scm_port_info::kEnable) ? EnableDeviceDriver() : DisableDeviceDriver();
        PutU32(out, r);
        Returned(returned, 4);
        return TRUE;
    }
    case TVR_HDI_GET_ENABLE: return drv::io::GetEnable(d.enabled, out, outSize, returned);
    case TVR_HDI_STATS_CONTROL: {
        // Held for the whole call because StatsControl is given the recorder slot itself, not just
        // the recorder in it. The byte count is reported on failure as well.
        std::lock_guard lock(s.RecorderLock());
        std::uint32_t got = 0;
        const bool ok = drv::StatsControl(s.RecorderSlot(), c, in, in ? inSize : 0, out, out ? outSize : 0, &got);
        Returned(returned, got);
        return ok ? TRUE : FALSE;
    }
    default:
        TVRLogString(kIoCtlLogError, "IMD_IOControl: Unknown command (0x%x", code);
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

}  // namespace

// The entry point for all control codes. Dispatch uses d.state without a test, so readiness is
// worked out here and handed to GuardedIoControl together with the log texts for entry, exit and
// an exception.
BOOL ImagerIoControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                     DWORD* returned) {
    static constexpr drv::io::IoControlLog kIoLog{kIoCtlLog, kIoCtlLogError, "IMD_IOControl entry, dwCode: 0x%x",
                                                  "IMD_IOControl exit, dwCode: 0x%x",
                                                  "IMD_IIOControl: Exception 0x%08x!"};
    ImagerDriver& d = Driver();
    return drv::io::GuardedIoControl(kIoLog, code, returned, d.initialised && d.state,
                                     [&] { return Dispatch(d, open, code, in, inSize, out, outSize, returned); });
}

}  // namespace tvr::imager
