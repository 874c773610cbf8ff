// Beeper volume, automatic shut-off, resume, key click, caps lock and keypad
// type: settings the platform library keeps.
#include "UnitHandlers.h"
#include "UnitSupport.h"

namespace {

// The value of the INTEGER a set carries; answers wrongType for another type.
#define TAKE_INTEGER(name)                          \
    LONG name = 0;                                  \
    if (!IntegerValue(vb, name)) return kWrongType

}  // namespace

// Serves one platform setting through the four operations the group's OidHandler passes in. GET
// reads and binds the volume, QUERY accepts, SET changes the platform at once and leaves the old
// volume in the pending-set store, and CLEANUP takes that record back and writes it again when the
// type is CLEANUP_UNDO. The returned status is what OidHandler records on the binding. The handler
// holds no state between calls, so SET and CLEANUP meet only through the record kept under the
// instance OID.
UNIT_HANDLER(tvrBeeperVolume) {
    (void)msg, (void)id;
    UnitLog(&access, "tvrBeeperVolume - Entry\r\n");
    switch (op) {
    case SNMP_OP_GET: {
        DWORD volume = 0;
        const HRESULT hr = unitpal::PALBEEPGetVolume(&volume);
        // Success is judged by the sign of the HRESULT: any non-negative code passes. On a failure
        // the binding is left as the request brought it.
        if (hr < 0) {
            UnitLog(&access, "tvrBeeperVolume - ERROR GET Get volume hr: %d\r\n", static_cast<int>(hr));
            return kResourceUnavailable;
        }
        UnitLog(&access, "tvrBeeperVolume - Get ret: 0x%x\r\n", static_cast<unsigned>(volume));
        vb.bindInt32(static_cast<LONG>(volume));
        return kNoError;
    }
    // Answered without looking at the value, so a wrong type or a refused setting first shows in
    // the set.
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        // The old volume is read before anything changes. When it cannot be read, the set is
        // refused while the platform is still untouched, since there would be nothing to go back
        // to.
        DWORD before = 0;
        const HRESULT hr = unitpal::PALBEEPGetVolume(&before);
        if (hr < 0) {
            UnitLog(&access, "tvrBeeperVolume - ERROR Set Get volume failed hr: %d\r\n", static_cast<int>(hr));
            return kResourceUnavailable;
        }
        // The macro declares the variable and also hides a return: another value type leaves the
        // handler here with kWrongType. It comes after the read, so a failing read answers 13 even
        // when the type is wrong as well.
        TAKE_INTEGER(value);
        // Only the low 16 bits are passed on: 0x10003 becomes 3, and -1 becomes 65535.
        const int setting = static_cast<int>(static_cast<DWORD>(value) & 0xFFFF);
        // An unresolved library or function counts as a failure too, because kPalNotResolved is
        // negative. Returning here leaves no record, so a later cleanup has nothing to restore.
        if (CallPal(u"PALBEEPSetVolume", setting) < 0) return kGenErr;
        // Kept only once the platform has taken the new volume. With sets from 3 to 5 and then 5
        // to 7 before a cleanup, the second record (5) is dropped and an undo goes back to 3.
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        // Taken for every cleanup type, not just an undo, so that a finished transaction leaves no
        // record behind. A leftover would win over the next set's record and make a later undo
        // restore too old a value.
        const auto record = access.TakeUndoRecord(instance);
        if (record && type == CLEANUP_UNDO) {
            const HRESULT hr = CallPal(u"PALBEEPSetVolume", static_cast<int>(record->value & 0xFFFF));
            if (hr < 0)
                UnitLog(&access, "tvrBeeperVolume - Cleanup ERROR setting beep vol. hr: 0x%x",
                        static_cast<unsigned>(hr));
        }
        return kNoError;
    }
    default: return kGenErr;
    }
}

// Works like the beeper volume, but keeps no range of its own: the full 32 bits go to the
// platform, which decides what it accepts.
UNIT_HANDLER(tvrTmAutomaticShutOff) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET: {
        DWORD setting = 0;
        if (unitpal::PALPWRGetAutoShutoff(&setting) < 0) {
            UnitLog(&access, "tvrTmAutomaticShutOff - Get ERROR unable to read from reg\r\n");
            return kResourceUnavailable;
        }
        // The unsigned setting is bound as a signed INTEGER, so 0xFFFFFFFF reads as -1; the cast
        // in the set turns -1 back into the same bits.
        vb.bindInt32(static_cast<LONG>(setting));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        DWORD before = 0;
        if (unitpal::PALPWRGetAutoShutoff(&before) < 0) {
            UnitLog(&access, "tvrTmAutomaticShutOff - Set ERROR unable to read from reg\r\n");
            return kResourceUnavailable;
        }
        UnitLog(&access, "tvrTmAutomaticShutOff - Set cur_setting: %d\r\n", static_cast<int>(before));
        TAKE_INTEGER(value);
        const HRESULT hr = CallPal(u"PALPWRSetAutoShutoff", static_cast<DWORD>(value));
        if (hr < 0) {
            UnitLog(&access, "tvrTmAutomaticShutoff - ERROR Set Autoshutoff set. hr: 0x%x", static_cast<unsigned>(hr));
            // A refusal by the platform is reported as a bad value, where the beeper handler
            // answers kGenErr.
            return kWrongValue;
        }
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        if (record && type == CLEANUP_UNDO) {
            const HRESULT hr = CallPal(u"PALPWRSetAutoShutoff", record->value);
            if (hr < 0)
                UnitLog(&access, "tvrTmAutomaticShutOff - ERROR setting values. hr: 0x%x\r\n", static_cast<unsigned>(hr));
        }
        return kNoError;
    }
    default:
        UnitSubAgentLog(&access, kUnitWarning, "tvrTmAutomaticShutOff - Default request not recognized\r\n");
        return kGenErr;
    }
}

UNIT_HANDLER(tvrTmResume) {
    (void)msg, (void)id, (void)type;
    switch (op) {
    case SNMP_OP_GET:
        // Nothing to read: the binding keeps the request's null.
        UnitLog(&access, "tvrTmResume - Get resume execution state.\r\n");
        return kNoError;
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        TAKE_INTEGER(value);
        UnitLog(&access, "tvrTmResume - Set input: 0x%x\r\n", static_cast<unsigned>(value));
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(static_cast<DWORD>(value)));
        return kNoError;
    }
    // The record is dropped whatever the cleanup type; left in place, it would stay counted by
    // PendingUndoCount.
    case SNMP_OP_CLEANUP: access.TakeUndoRecord(instance); return kNoError;
    default:
        UnitSubAgentLog(&access, kUnitInfo, "tvrTmResume - ERROR Unrecognized request\r\n");
        return kGenErr;
    }
}

UNIT_HANDLER(tvrTmKeypadClicker) {
    (void)msg, (void)id;
    // The platform keeps a 16-bit setting; it is read afresh on every call.
    const auto read = [](DWORD& setting) {
        // Cleared first, so a call that writes nothing yields 0 and not the caller's earlier
        // value.
        setting = 0;
        const HRESULT hr = unitpal::PALBEEPGetKeyClick(&setting);
        // Masked here for both users of the lambda, so the value saved for an undo already fits 16
        // bits and goes back without another mask.
        setting &= 0xFFFF;
        return hr >= 0;
    };
    switch (op) {
    case SNMP_OP_GET: {
        DWORD setting = 0;
        if (!read(setting)) {
            UnitLog(&access, "tvrTmKeypadClicker - Get ERROR retrieving volume err: 0x%x\r\n", 0u);
            return kResourceUnavailable;
        }
        UnitLog(&access, "tvrTmKeypadClicker - Get cur_setting: 0x%x\r\n", static_cast<unsigned>(setting));
        vb.bindInt32(static_cast<LONG>(setting));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        DWORD before = 0;
        if (!read(before)) {
            UnitLog(&access, "tvrTmKeypadClicker - Set ERROR retrieving volume err: 0x%x\r\n", 0u);
            return kResourceUnavailable;
        }
        UnitLog(&access, "tvrTmKeypadClicker - Set retrieve cur_setting: 0x%x\r\n", static_cast<unsigned>(before));
        TAKE_INTEGER(value);
        // The mask comes before the range check, so the check sees the low half alone: 0x10001
        // becomes 1 and passes, while -1 becomes 65535 and is refused.
        const DWORD setting = static_cast<DWORD>(value) & 0xFFFF;
        UnitLog(&access, "tvrTmKeypadClicker - Set input: 0x%x\r\n", static_cast<unsigned>(setting));
        if (setting > 2) {
            UnitLog(&access, "tvrTmKeypadClicker - Set ERROR invalid input: 0x%x\r\n", static_cast<unsigned>(setting));
            return kWrongValue;
        }
        // A key click that the platform did not take is a failed set.
        if (CallPal(u"PALBEEPSetKeyClick", setting) < 0) {
            UnitLog(&access, "tvrTmKeypadClicker - Set ERROR setting new keyclick vol err: 0x%x\r\n", 0u);
            return kGenErr;
        }
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        // The order of the conditions matters: the record is tested before it is read, and the
        // platform is called only for an undo.
        if (record && type == CLEANUP_UNDO && CallPal(u"PALBEEPSetKeyClick", record->value) < 0)
            UnitLog(&access, "tvrTmKeypadClicker - Cleanup ERROR setting keyclick vol err: 0x%x\r\n", 0u);
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmKeypadClicker - request not recognized\r\n"); return kGenErr;
    }
}

UNIT_HANDLER(tvrTmKeypadCapsLock) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET:
        // The state cannot be read: the binding keeps the request's null.
        UnitLog(&access, "tvrTmKeypadCapsLock - Get CAPS LOCK No impl\r\n");
        return kNoError;
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        TAKE_INTEGER(value);
        UnitLog(&access, "tvrTmKeypadCapsLock - Set input: 0x%x\r\n", static_cast<unsigned>(value));
        if (value == 0) {
            UnitLog(&access, "tvrTmKeypadCapsLock - Set OFF\r\n");
            unitpal::PALKEYCapsLockOff();
        } else if (value == 1) {
            UnitLog(&access, "tvrTmKeypadCapsLock - Set ON\r\n");
            unitpal::PALKEYCapsLockOn();
        } else {
            UnitLog(&access, "tvrTmKeypadCapsLock - Set ERROR input invalid: %d invalid\r\n", static_cast<int>(value));
        }
        // The state before cannot be read: an undo switches caps lock off.
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(0));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        if (record && type == CLEANUP_UNDO) {
            // The low 16 bits are read as a signed number, so 0xFFFF would give -1 and not 65535.
            const int saved = static_cast<short>(record->value & 0xFFFF);
            if (saved == 0) {
                unitpal::PALKEYCapsLockOff();
                UnitLog(&access, "tvrTmKeypadCapsLock - Cleanup OFF: %d\r\n", saved);
            } else if (saved == 1) {
                unitpal::PALKEYCapsLockOn();
                UnitLog(&access, "tvrTmKeypadCapsLock - Cleanup ON: %d\r\n", saved);
            } else {
                UnitLog(&access, "tvrTmKeypadCapsLock - Cleanup ERROR setting: %d invalid\r\n", saved);
            }
        }
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmKeypadCapsLock - Unrecognized request\r\n"); return kGenErr;
    }
}

UNIT_HANDLER(tvrTmKeypadType) {
    (void)msg, (void)id;
    switch (op) {
    case SNMP_OP_GET: {
        DWORD keypad = 0;
        if (unitpal::PALKEYGetType(&keypad) < 0) {
            UnitLog(&access, "tvrTmKeypadType - Get ERROR unable to retrieve type.  err: 0x%x\r\n", 0u);
            return kResourceUnavailable;
        }
        UnitLog(&access, "tvrTmKeypadType - Get type: 0x%x\r\n", static_cast<unsigned>(keypad));
        vb.bindInt32(static_cast<LONG>(keypad));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        DWORD before = 0;
        if (unitpal::PALKEYGetType(&before) < 0) {
            UnitLog(&access, "tvrTmKeypadType - Get ERROR unable to retrieve type.  err: 0x%x\r\n", 0u);
            return kResourceUnavailable;
        }
        UnitLog(&access, "tvrTmKeypadType - Set cur_setting: %d\r\n", static_cast<int>(before));
        TAKE_INTEGER(value);
        const DWORD wanted = static_cast<DWORD>(value);
        // The unsigned comparison also refuses negative input: -1 becomes 4294967295. Values 0 to
        // 25 pass. There is no 16-bit mask as in the key click handler, so 0x10001 is refused
        // here.
        if (wanted > 25) {
            UnitLog(&access, "tvrTmKeypadType - Set ERROR invalid input: %d\r\n", static_cast<int>(value));
            return kWrongValue;
        }
        UnitLog(&access, "tvrTmKeypadType - Set new_setting: %d\r\n", static_cast<int>(wanted));
        if (CallPal(u"PALKEYSetType", wanted) < 0) return kGenErr;
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        // The saved type goes back exactly as the platform reported it, without the check against
        // 25 that a requested value must pass.
        if (record && type == CLEANUP_UNDO && CallPal(u"PALKEYSetType", record->value) < 0)
            UnitLog(&access, "tvrTmKeypadType - ERROR setting value: %d\r\n", static_cast<int>(record->value));
        return kNoError;
    }
    default: UnitLog(&access, "tvrTmKeypadType - Unrecognized request\r\n"); return kGenErr;
    }
}
