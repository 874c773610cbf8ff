// The laser's TVR_HDI control codes: the subset that makes sense for a
// linear engine, and the engine mode. Sizes are checked before anything is
// read or written. Codes that need the decode container return FALSE while
// the driver is disabled.
#include "LaserDecode.h"
#include "LaserDriver.h"

#include "DecodeEngine.h"
#include "IoControlSupport.h"
#include "TVREventLog.h"
#include "TvrHdi.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/seh.h"

#include <algorithm>
#include <cstring>

namespace tvr::laser {

namespace {

using namespace tvr::hdi;
// Answers the laser driver's control codes. LaserIoControl hands each call to GuardedIoControl
// together with a callback into Dispatch, which fetches the decode container once and then picks
// the case. Configuration, label count and statistics go to that container; trigger, aiming and
// mode codes act on the scan context, which exists without it. Enabling and disabling go through
// SetEnable, under the driver's enable lock. Several mode codes carry their value in a size
// argument instead of a buffer.
constexpr DWORD kIoCtlLog = 0x43F30000, kIoCtlLogError = 0xC3F30000;

using drv::io::Fail;
using drv::io::InputAtLeast;
using drv::io::OutputExactly;
using drv::io::Returned;

BOOL EngineInfo(BYTE* out, DWORD outSize, DWORD* returned) {
    if (!OutputExactly(out, outSize, engine_info::kSize)) return Fail(87);
    std::memset(out, 0, engine_info::kSize);
    PutU32(out + engine_info::kRecordVersion, 2);
    PutU32(out + engine_info::kFpgaVersion, 0);
    const char16_t* name = engine_info::kLaserName;
    // The terminating zero is not copied; the memset above supplies it. Nothing here checks the
    // name against the record, so it must fit between kName and kSize.
    for (std::size_t i = 0; name[i]; ++i) PutU16(out + engine_info::kName + 2 * i, name[i]);
    Returned(returned, engine_info::kSize);
    return TRUE;
}

BOOL SetEnable(const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
    if (!in || inSize != scm_port_info::kSize || !OutputExactly(out, outSize, 4)) return Fail(87);
    LaserDriver& d = Driver();
    DWORD r = 0;
    {
        // Held over the whole sequence, so that an enable and a disable requested from two threads
        // run one after the other.
        std::lock_guard lock(d.enableLock);
        if (GetU32(in + scm_port_info::kEnable)) {
            TVRLogString(kIoCtlLog, "LDD Device Driver being enabled");
            r = EnableSequence(GetU32(in + scm_port_info::kDeviceType), GetU32(in + scm_port_info::kPort));
        } else {
            TVRLogString(kIoCtlLog, "LDD Device Driver being disabled");
            r = DisableSequence();
        }
    }
    // The sequence's result travels only in these four bytes: the call returns TRUE whatever r is,
    // so a caller has to read them.
    PutU32(out, r);
    Returned(returned, 4);
    return TRUE;
}

BOOL Dispatch(LaserDriver& d, DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out,
              DWORD outSize, DWORD* returned) {
    CScanContext& s = *d.scan;
    // Null until an enable creates the container and again after a disable. The shared pointer
    // keeps it alive to the end of this call even if a disable drops it meanwhile.
    const std::shared_ptr<CLaserDecodeContainer> c = s.Container();
    switch (code) {
    case TVR_HDI_GET_ENGINE_INFO: return EngineInfo(out, outSize, returned);
    case TVR_HDI_SOFT_TRIGGER_ON: s.Trigger().Pull(); return TRUE;
    case TVR_HDI_SOFT_TRIGGER_OFF: s.Trigger().Release(); return TRUE;
    case TVR_HDI_SET_CONFIG:
        if (!c) return FALSE;
        if (!in || inSize == 0) return Fail(87);
        return c->SetConfig(in, inSize) > 0 ? TRUE : FALSE;
    // The window's bytes are no settings: handing them to the KWAL
    // routing would apply whatever groups they happen to spell.
    case TVR_HDI_SET_CENTERING_WINDOW: return Fail(87);
    case TVR_HDI_GET_CONFIG: {
        if (!c) return FALSE;
        if (!in || inSize == 0) return Fail(87);
        std::uint32_t written = 0;
        const int r = c->GetConfig(in, inSize, out, out ? outSize : 0, &written);
        // The count is capped at the caller's size, 600 written against 512 giving 512, and is set
        // even when the call then returns FALSE.
        Returned(returned, std::min<DWORD>(written, outSize));
        return r > 0 ? TRUE : FALSE;
    }
    case TVR_HDI_GET_LABEL_COUNT: {
        if (!c) return FALSE;
        if (!out || outSize < 4) return Fail(8);
        PutU32(out, c->LabelCount());
        Returned(returned, 4);
        return TRUE;
    }
    case TVR_HDI_GET_DECODE_STATISTICS:
        if (!c) return FALSE;
        return drv::io::DecodeStatistics(c.get(), out, outSize, returned);
    case TVR_HDI_CANCEL_IMAGE_WAIT: s.LinesToDecode().CancelWaits(); return TRUE;
    case TVR_HDI_SET_TRIGGER_ENABLE:
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        if (GetU32(in)) s.Trigger().StartTriggerThread();
        else s.Trigger().StopTriggerThread();
        return TRUE;
    case TVR_HDI_SET_AIMER_DURATION:
        // Mode 9 is the one mode whose reads start in SCNSTATE_LR_SPOT_ON, where the state thread
        // waits this long before scanning.
        if (s.EngineMode() != 9) return FALSE;
        if (!InputAtLeast(in, inSize, 4)) return Fail(87);
        // Two 16-bit halves, low one first: 0x86A0 then 0x0001 gives 0x186A0, 100000 ms.
        s.SetAimDotMs(static_cast<std::uint32_t>(GetU16(in)) | static_cast<std::uint32_t>(GetU16(in + 2)) << 16);
        return TRUE;
    case TVR_HDI_GET_AIMER_DURATION:
        if (!out || outSize < 4) return Fail(87);
        // In other modes the caller still gets a zero and a count of 4, but the call returns
        // FALSE.
        PutU32(out, s.EngineMode() == 9 ? s.AimDotMs() : 0);
        Returned(returned, 4);
        return s.EngineMode() == 9 ? TRUE : FALSE;
    case TVR_HDI_CLAIM_DRIVER: return drv::io::ClaimDriver(d.handles, open);
    // The mode is inSize itself and the input buffer is not looked at; the matching get codes
    // answer through the returned count.
    case TVR_HDI_SET_TRIGGER_MODE: return s.Trigger().SetTriggerMode(inSize) ? TRUE : Fail(87);
    case TVR_HDI_GET_TRIGGER_MODE: Returned(returned, s.Trigger().TriggerMode()); return TRUE;
    case TVR_HDI_SET_SCANNER_MODE:
        if (inSize > 1) return Fail(87);
        s.Trigger().SetScannerMode(inSize);
        return TRUE;
    case TVR_HDI_GET_SCANNER_MODE: Returned(returned, s.Trigger().ScannerMode()); return TRUE;
    // Any value is accepted: one without a row of its own gets kOtherMode. A running container
    // receives the new option byte at once, the engine's start steps follow at the next read.
    case TVR_HDI_SET_ENGINE_MODE: s.SetEngineMode(inSize); return TRUE;
    case TVR_HDI_GET_ENGINE_MODE: Returned(returned, s.EngineMode()); return TRUE;
    case TVR_HDI_SET_ENABLE: return SetEnable(in, inSize, out, outSize, returned);
    case TVR_HDI_GET_ENABLE: return drv::io::GetEnable(d.enabled, out, outSize, returned);
    default:
        TVRLogString(kIoCtlLogError, "LDD_IOControl: Unknown command 0x%x", code);
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

}  // namespace

BOOL LaserIoControl(DRIVER_CONTEXT open, DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                    DWORD* returned) {
    static constexpr drv::io::IoControlLog kIoLog{kIoCtlLog, kIoCtlLogError, "LDD_IOControl entry, dwCode: 0x%x",
                                                  "LDD_IOControl exit, dwCode: 0x%x",
                                                  "LDD_IOControl: Exception 0x%08x"};
    LaserDriver& d = Driver();
    // Dispatch dereferences d.scan unchecked, so this condition has to include it.
    return drv::io::GuardedIoControl(kIoLog, code, returned, d.initialised && d.scan,
                                     [&] { return Dispatch(d, open, code, in, inSize, out, outSize, returned); });
}

}  // namespace tvr::laser
