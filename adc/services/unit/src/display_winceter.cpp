// Backlight, contrast, heater, backlight level and battery states.
#include "UnitHandlers.h"
#include "UnitSupport.h"
#include "TVRKVZPAL.h"

#include "tvr/platform/display.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <iterator>

namespace {

// Answers the display and battery objects by turning each SNMP operation into calls on the
// platform layer, the registry or the screen's device context. The writable objects other than the
// heater read the present setting before a set, keep it as an undo record after the change, and
// hand it back when cleanup asks for an undo. The two battery objects share one read-only routine
// and differ only in the battery index. TAKE_INTEGER declares a variable and returns from the
// enclosing handler on a wrong type, so it has to stand as a statement of its own inside a braced
// block.
#define TAKE_INTEGER(name)                          \
    LONG name = 0;                                  \
    if (!IntegerValue(vb, name)) return kWrongType

constexpr char16_t kDisplayKey[] = u"Drivers\\Display\\Travenor";

// A screen of 8 bits per pixel counts as mono, and any other depth as colour. The device context
// belongs to the whole screen and has to be released after the query.
bool IsMonoDisplay() {
    HDC dc = GetDC(nullptr);
    const int bits = GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    return bits == 8;
}

// A value that cannot be read gives 0, so callers cannot tell a missing entry from a stored 0.
DWORD GetBacklightMaxLevel() {
    DWORD level = 0;
    if (RegGetDword(kDisplayKey, u"BacklightMaxLevel", &level) != 0) level = 0;
    return level;
}

// The level travels as the escape's input size; the escape has no data.
void SetBacklightLevel(CUnitSubAgentAccess& access, DWORD level) {
    HDC dc = GetDC(nullptr);
    const int result = ExtEscape(dc, tvr::plat::kEscSetBacklightLevel, static_cast<int>(level), nullptr, 0, nullptr);
    ReleaseDC(nullptr, dc);
    UnitSubAgentLog(&access, kUnitError, "SetBacklightLevel - %d=ExtEscape()\r\n", result);
}

// The flag is matched as a whole number, not bit by bit, and one without a case keeps the text "No
// information". The percentage is added only when it lies between 0 and 100: flag 1 with 80 gives
// "Good - 80%", while flag 1 with 255 gives just "Good".
std::string batteryText(DWORD flag, DWORD percent) {
    const char* word = "No information";
    switch (flag) {
    case 1: word = "Good"; break;
    case 2: word = "Low"; break;
    case 4: word = "Very low"; break;
    case 8:
        word = "Charging";
        // A battery that is still charging is not shown as full: flag 8 with 100 gives "Charging -
        // 99%".
        if (percent == 100) percent = 99;
        break;
    case 128: word = "No battery"; break;
    default: break;
    }
    // The signed view turns very large values negative, so 0xFFFFFFFF becomes -1 and falls outside
    // the range tested next.
    const LONG signedPercent = static_cast<LONG>(percent);
    if (signedPercent >= 0 && signedPercent <= 100) return tvr::str::formatNarrow("%s - %d%%", word, static_cast<int>(signedPercent));
    return word;
}

// The battery index goes straight to both platform calls, and both have to succeed before anything
// is bound. The second is not made when the first fails.
tvr_SnmpStatus batteryData(CUnitSubAgentAccess& access, DWORD battery, int op, tvr_SnmpVarBind& vb) {
    switch (op) {
    case SNMP_OP_GET: {
        DWORD flag = 0, percent = 0;
        if (CallPal(u"PALPWRGetBatteryLevel", battery, &flag) < 0 ||
            CallPal(u"PALPWRGetBatteryPercentRemaining", battery, &percent) < 0) {
            UnitLog(&access, "tvrWinCEBatteryData - GetSystemPowerStatusEx returned an error on Get\r\n");
            // A device without a battery reading has no such instance
            // (RFC 3416 gives a Get no resourceUnavailable); a walk passes
            // it.
            return kNoSuchInstance;
        }
        BindText(vb, batteryText(flag, percent));
        return kNoError;
    }
    // These objects are read-only, so a write is already refused at the query step.
    case SNMP_OP_QUERY:
    case SNMP_OP_SET:
    case SNMP_OP_CLEANUP: return kNotWritable;
    default: return kGenErr;
    }
}

}  // namespace

UNIT_HANDLER(tvrTmBacklightTimeout) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET: {
        DWORD seconds = 0;
        if (unitpal::PALPWRGetBacklightTimeout(&seconds) < 0) {
            UnitLog(&access, "tvrTmBacklightTimeout - ERROR Get reading backlight timeout from reg\r\n");
            return kResourceUnavailable;
        }
        vb.bindInt32(static_cast<LONG>(seconds));
        return kNoError;
    }
    case SNMP_OP_QUERY: {
        // The time-outs the platform takes; any other is the manager's
        // wrong value, whatever state the platform is in.
        TAKE_INTEGER(value);
        // The value must match an entry exactly. 60 is accepted, while 45 is refused although it
        // lies between two entries.
        constexpr LONG kAccepted[] = {0, 10, 30, 60, 120, 180, 240, 300};
        return std::find(std::begin(kAccepted), std::end(kAccepted), value) != std::end(kAccepted) ? kNoError
                                                                                                   : kWrongValue;
    }
    case SNMP_OP_SET: {
        // The old time-out has to be read before the write replaces it. If it cannot be read, the
        // set stops here with nothing changed, because it could not be undone.
        DWORD before = 0;
        if (unitpal::PALPWRGetBacklightTimeout(&before) < 0) {
            UnitLog(&access, "tvrTmBacklightTimeout - ERROR Set reading backlight timeout from reg\r\n");
            return kResourceUnavailable;
        }
        TAKE_INTEGER(value);
        UnitLog(&access, "tvrTmBacklightTimeout - Set cur_setting: 0x%x\r\n", static_cast<unsigned>(before));
        UnitLog(&access, "tvrTmBacklightTimeout - Set new_setting: %d\r\n", static_cast<int>(value));
        const HRESULT hr = CallPal(u"PALPWRSetBacklightTimeout", static_cast<DWORD>(value));
        if (hr < 0) {
            UnitLog(&access, "tvrTmBacklightTimeout - EXCEPTION hr: 0x%x\r\n", static_cast<unsigned>(hr));
            // A time-out outside the platform's list is the manager's value,
            // not a shortage of the device's.
            return hr == PALPWR_E_INVALID_BACKLIGHT_TIMEOUT ? kWrongValue : kResourceUnavailable;
        }
        // The record is kept only after the write has succeeded, so a failed set leaves nothing
        // for cleanup to restore.
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        // The record is taken for every cleanup type, but the platform is called only for an undo
        // that has one. A failed restore is reported as kUndoFailed, apart from the errors of the
        // set itself.
        if (record && type == CLEANUP_UNDO && CallPal(u"PALPWRSetBacklightTimeout", record->value) < 0) {
            UnitLog(&access, "tvrTmBacklightTimeout - ERROR Cleanup Could not write rollback to reg\r\n");
            return kUndoFailed;
        }
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmBacklightTimeout - Request not recognized\r\n"); return kGenErr;
    }
}

UNIT_HANDLER(tvrTmBacklightCtrl) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET: {
        DWORD state = 0;
        if (unitpal::PALDISPGetBacklightState(&state) < 0) return kNoSuchName;
        vb.bindInt32(static_cast<LONG>(state));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        // The type is checked before the platform is asked for the present state, so a value of
        // the wrong type is answered as kWrongType even when that state cannot be read.
        TAKE_INTEGER(value);
        DWORD before = 0;
        if (unitpal::PALDISPGetBacklightState(&before) < 0) return kNoSuchName;
        if (CallPal(u"PALDISPBacklightCtrl", static_cast<DWORD>(value)) < 0) return kGenErr;
        // Holds the state read before the control call, which is what cleanup passes back to the
        // platform.
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        if (record && type == CLEANUP_UNDO) CallPal(u"PALDISPBacklightCtrl", record->value);
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmBacklightCtrl - Unrecognized request\r\n"); return kGenErr;
    }
}

UNIT_HANDLER(tvrTmDisplayContrast) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET: {
        UnitLog(&access, "tvrTmDisplayContrast - Get\r\n");
        DWORD setting = 0;
        if (unitpal::PALDISPGetContrast(&setting) < 0) return kResourceUnavailable;
        vb.bindInt32(static_cast<LONG>(setting));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        TAKE_INTEGER(value);
        UnitLog(&access, "tvrTmDisplayContrast - Set user_setting input: %d\r\n", static_cast<int>(value));
        // The contrast before the set, so that an undo gives it back.
        DWORD before = 0;
        if (unitpal::PALDISPGetContrast(&before) < 0) return kResourceUnavailable;
        // There is no range check on the manager's value here: the platform decides, and its
        // refusal becomes kGenErr.
        if (CallPal(u"PALDISPSetContrast", static_cast<DWORD>(value)) < 0) return kGenErr;
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        UnitLog(&access, "tvrTmDisplayContrast - Cleanup\r\n");
        const auto record = access.TakeUndoRecord(instance);
        // Only a saved contrast of 40 or less is written back. The value is unsigned, so a
        // negative reading stored as a DWORD is above 40 as well; in both cases the write is
        // skipped and cleanup answers kNoError.
        if (record && type == CLEANUP_UNDO && record->value <= 40 &&
            CallPal(u"PALDISPSetContrast", record->value) < 0)
            return kGenErr;
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmDisplayContrast - Unrecognized request\r\n"); return kGenErr;
    }
}

UNIT_HANDLER(tvrTmDisplayHeater) {
    (void)msg, (void)id, (void)instance, (void)type;
    switch (op) {
    case SNMP_OP_GET:
        // The two probes answer differently: a heater that is not installed gives kEndOfMibView,
        // and a failed enabled probe gives kNoSuchName. The order matters, since the second is
        // asked only for an installed heater.
        if (unitpal::PALDISPIsHeaterInstalled() < 0) return kEndOfMibView;
        if (unitpal::PALDISPIsHeaterEnabled() < 0) return kNoSuchName;
        vb.bindInt32(0);
        return kNoError;
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        TAKE_INTEGER(value);
        // Only 1 enables the heater. Every other integer, such as 0, 2 or -1, disables it instead
        // of being refused.
        if (value == 1) unitpal::PALDISPHeaterEnable();
        else unitpal::PALDISPHeaterDisable();
        return kNoError;
    }
    // The set keeps no undo record, so cleanup has nothing to take or restore.
    case SNMP_OP_CLEANUP: return kNoError;
    default: UnitLog(&access, "tvrTmDisplayHeater - ERROR request not recognized\r\n"); return kGenErr;
    }
}

UNIT_HANDLER(tvrTmBacklightLevel) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET: {
        UnitLog(&access, "tvrTmBacklightLevel - Get\r\n");
        if (IsMonoDisplay()) {
            UnitLog(&access, "tvrTmBacklightLevel Get - Mono display.\r\n");
            // A mono display answers the fixed level 9 without reading the registry.
            vb.bindInt32(9);
            return kNoError;
        }
        UnitLog(&access, "tvrTmBacklightLevel Get - Color display.\r\n");
        const DWORD level = GetBacklightMaxLevel();
        UnitLog(&access, "tvrTmBacklightLevel Get - level:%d\r\n", static_cast<int>(level));
        vb.bindInt32(static_cast<LONG>(level));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        // On a mono display a set succeeds without doing anything. It returns before the value is
        // looked at and keeps no undo record, so the cleanup that follows has nothing to restore.
        if (IsMonoDisplay()) return kNoError;
        const DWORD before = GetBacklightMaxLevel();
        UnitLog(&access, "tvrTmBacklightLevel - Set cur_setting: %d\r\n", static_cast<int>(before));
        TAKE_INTEGER(value);
        UnitLog(&access, "tvrTmBacklightLevel - Set input: 0x%x\r\n", static_cast<unsigned>(value));
        // On a colour display the manager may send only 0 or 1. The check comes before the escape
        // call, so a refused value never reaches the driver.
        if (value != 0 && value != 1) {
            UnitSubAgentLog(&access, kUnitInfo, "tvrTmBacklightLevel - Invalid backlight selection user_val: 0x%x\r\n",
                            static_cast<unsigned>(value));
            return kWrongValue;
        }
        UnitLog(&access, "tvrTmBacklightLevel Set - new_level:%d\r\n", static_cast<int>(value));
        SetBacklightLevel(access, static_cast<DWORD>(value));
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        if (record && type == CLEANUP_UNDO) SetBacklightLevel(access, record->value);
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmBacklightLevel - Unrecognized request\r\n"); return kGenErr;
    }
}

// Index 0 selects the main battery in the platform calls; the backup battery below uses index 1.
UNIT_HANDLER(tvrWinCEMainBattery) {
    (void)msg, (void)instance, (void)id, (void)type;
    return batteryData(access, 0, op, vb);
}

UNIT_HANDLER(tvrWinCEBackupBattery) {
    (void)msg, (void)instance, (void)id, (void)type;
    return batteryData(access, 1, op, vb);
}
