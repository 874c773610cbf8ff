// Beeper, trigger, port-state, scanner-selection and placeholder objects.
#include "KwalDeviceObjects.h"

#include "KwalObjects.h"

#include "CRegistry.h"
#include "LoadKVZPAL.h"
#include "SubAgentUnicode.h"
#include "TVREventLog.h"

#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

// Answers SNMP requests for the scanner objects that go to the platform beeper, the reader control
// or the ADC connection instead of through KWAL setting records. A handler takes the port from the
// binding's OID and branches on the operation. Where a set can be undone, it first reads the old
// value, then writes the new one and puts the old one in the access object's pending-set store.
// The later cleanup takes that record out and writes it back only for CLEANUP_UNDO. The scanner
// selection by number also goes through the device registry, which translates between names and
// numbers in both directions.
constexpr DWORD kTrace = 0x41570000;
constexpr DWORD kError = 0xC1570000;
constexpr char16_t kDevicesKey[] = u"Software\\Travenor\\ADCDevices";

// Stores the status in the binding and returns the same value, so the two cannot disagree. In the
// handlers below, 7 answers a wrong type, 8 a value that is too long, 10 a value out of range, 13
// a failed device call and 15 a failed undo.
tvr_SnmpStatus fail(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
    vb.setErrorStat(status);
    return status;
}

tvr_SnmpStatus accept(tvr_SnmpVarBind& vb) {
    vb.setValid();
    return 0;
}

ULONG portOf(const tvr_SnmpVarBind& vb) {
    const tvr_SnmpOID* oid = vb.getOID();
    // getIDAt counts from 1, so the count itself is the index of the last sub-id. An OID ending in
    // 1.4.1.2.5 gives port 5; a missing or empty OID gives 0.
    return oid != nullptr && oid->countSubIDs() > 0 ? oid->getIDAt(oid->countSubIDs()) : 0;
}

void entry(const char* name) {
    TVRLogString(kTrace, "CKWALSubAgentAccessPrimary::%s - Function entry", name);
}

// The INTEGER of a set, or nothing for another type.
std::optional<LONG> integerOf(const tvr_SnmpVarBind& vb) {
    const tvr_SnmpVar* v = vb.getVar();
    // The type is tested before the cast below, because static_cast does not check that the
    // variable really is an integer.
    if (v == nullptr || v->getType() != SNMP_TYPE_INTEGER) return std::nullopt;
    return static_cast<const tvr_SnmpInt32*>(v)->getValue();
}

std::unique_ptr<KwalUndoRecord> newRecord(ULONG id) {
    try {
        auto record = std::make_unique<KwalUndoRecord>();
        // The request id lets keepUndo tell a second set of the same request, whose record is
        // refused, from a leftover of an earlier request, which is replaced.
        record->transaction = id;
        return record;
    } catch (const std::bad_alloc&) {
        // Running out of memory leaves here as a raised status instead of std::bad_alloc; the
        // callers therefore use the record without testing it for null.
        RaiseException(KWAL_E_OUT_OF_MEMORY, 0, 0, nullptr);
    }
}

// ---- beeper ----

using GetBeep = HRESULT(DWORD, WORD*);
using SetBeep = HRESULT(DWORD, DWORD);

// Everything in which duration and frequency differ, so that one routine can serve both. The
// limits are inclusive. The four error texts are used as format strings with the HRESULT as their
// single argument, so each must hold exactly one unsigned conversion.
struct BeepRoutine {
    const char* entryText;
    const char16_t* getName;
    const char16_t* setName;
    DWORD low;
    DWORD high;
    const char* getError;
    const char* setReadError;
    const char* setError;
    const char* cleanupError;
};

// Accepts 20 to 2000: a set of 19 or 2001 is answered with 10 and the beeper is not written.
constexpr BeepRoutine kDuration{
    "KWALSubagent::BeeperDurationConfig - Function entry",
    u"PALBEEPGetDuration",
    u"PALBEEPSetDuration",
    20,
    2000,
    "KWALSubAgent-BeeperDurationConfig - SNMP GET error: CBeep::GetBeepDuration() hr = 0x%08X",
    "KWALSubAgent-BeeperDurationConfig - SNMP SET error: CBeep::GetBeepDuration() hr = 0x%08X",
    "KWALSubAgent-BeeperDurationConfig - SNMP SET error: CBeep::SetBeepDuration() hr = 0x%08X",
    "KWALSubAgent-BeeperDurationConfig - SNMP Cleanup error: CBeep::SetBeepDuration() hr = 0x%08X",
};

// Accepts 115 to 11520. The upper limit must stay within 65535, because values are read back
// through a WORD.
constexpr BeepRoutine kFrequency{
    "KWALSubagent::BeeperFrequencyConfig - Function entry",
    u"PALBEEPGetFrequency",
    u"PALBEEPSetFrequency",
    115,
    11520,
    "KWALSubAgent-BeeperFrequencyConfig - SNMP GET error: CBeep::GetBeepFreq() hr = 0x%08X",
    "KWALSubAgent-BeeperFrequencyConfig - SNMP SET error: CBeep::GetBeepFreq() hr = 0x%08X",
    "KWALSubAgent-BeeperFrequencyConfig - SNMP SET error: CBeep::SetBeepFreq() hr = 0x%08X",
    "KWALSubAgent-BeeperFrequencyConfig - SNMP Cleanup error: CBeep::SetBeepFreq() hr = 0x%08X",
};

// The platform functions are looked up at every use.
HRESULT readBeep(const BeepRoutine& r, DWORD type, WORD* value) {
    GetBeep* get = nullptr;
    const HRESULT hr = LoadKVZPAL(r.getName, &get);
    // A look-up that succeeds but leaves the pointer null becomes E_NOTIMPL, so the call below
    // never goes through a null pointer and the caller has just one kind of failure to handle.
    if (FAILED(hr) || get == nullptr) return FAILED(hr) ? hr : E_NOTIMPL;
    return get(type, value);
}

HRESULT writeBeep(const BeepRoutine& r, DWORD type, DWORD value) {
    SetBeep* set = nullptr;
    const HRESULT hr = LoadKVZPAL(r.setName, &set);
    // Same rule as in readBeep: the look-up's own error is passed on, and a null pointer without
    // an error becomes E_NOTIMPL.
    if (FAILED(hr) || set == nullptr) return FAILED(hr) ? hr : E_NOTIMPL;
    return set(type, value);
}

// Shared body of the duration and frequency objects. The routine record picks the platform
// functions, limits and texts; the beep type picks the sound.
tvr_SnmpStatus beeper(const BeepRoutine& r, CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpVarBind& vb,
                      const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type, DWORD beepType) {
    TVRLogString(kTrace, "%s", r.entryText);
    // The port only has to be a row with a KWAL interface. It is not passed to the beeper, so the
    // same object read on two ports shows the same setting.
    if (access.kwalConfigFor(portOf(vb)) == nullptr) {
        TVRLogEvent(KWAL_EVT_NO_READER, 0, 0);
        return fail(vb, 129);
    }
    switch (op) {
    case SNMP_OP_GET: {
        WORD value = 0;
        const HRESULT hr = readBeep(r, beepType, &value);
        if (FAILED(hr)) {
            TVRLogString(kError, r.getError, static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        vb.bindInt32(value);
        return accept(vb);
    }
    case SNMP_OP_QUERY: return accept(vb);
    case SNMP_OP_SET: {
        WORD old = 0;
        // Read before anything is checked or written: the old value is what an undo restores, and
        // when it cannot be read the set ends with the beeper unchanged.
        const HRESULT read = readBeep(r, beepType, &old);
        if (FAILED(read)) {
            TVRLogString(kError, r.setReadError, static_cast<unsigned>(read));
            return fail(vb, 13);
        }
        const std::optional<LONG> value = integerOf(vb);
        if (!value) return fail(vb, 7);
        // The conversion to unsigned lets one range check catch negative values too: -1 becomes
        // 4294967295, which lies above either upper limit.
        const auto asked = static_cast<DWORD>(*value);
        if (asked < r.low || asked > r.high) return fail(vb, 10);
        const HRESULT hr = writeBeep(r, beepType, asked);
        if (FAILED(hr)) {
            TVRLogString(kError, r.setError, static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        auto record = newRecord(id);
        record->oldValue = old;
        // The result is ignored on purpose of the store's rule: when the same request already
        // keeps a record for this instance, the new one is dropped and the value from before the
        // first set remains the one to restore.
        access.keepUndo(instance, std::move(record));
        return accept(vb);
    }
    case SNMP_OP_CLEANUP: {
        // Taken out for every cleanup type, not just for an undo, so that a completed request
        // leaves no record behind. It is null when the set failed before keeping one; the cleanup
        // then has nothing to write and succeeds.
        const auto record = access.takeUndo(instance);
        if (record != nullptr && type == CLEANUP_UNDO) {
            const HRESULT hr = writeBeep(r, beepType, record->oldValue);
            if (FAILED(hr)) {
                TVRLogString(kError, r.cleanupError, static_cast<unsigned>(hr));
                return fail(vb, 15);
            }
        }
        return accept(vb);
    }
    default: return fail(vb, 5);
    }
}

// ---- trigger ----

tvr_SnmpStatus tvrScannerBeam(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID&, ULONG, tvr_SnmpCleanupType) {
    // These operations return 0 and leave the binding as it came: a get binds no value, and a
    // cleanup has nothing to restore because a trigger set keeps no undo record.
    if (op == SNMP_OP_GET || op == SNMP_OP_QUERY || op == SNMP_OP_CLEANUP) return 0;
    if (op != SNMP_OP_SET) return fail(vb, 5);
    const std::optional<LONG> value = integerOf(vb);
    // The -1 only gives the log texts a number to show when the set carried no INTEGER; the range
    // test below checks the optional as well.
    const LONG asked = value.value_or(-1);
    // Starts as a failure so that invalid input, which never reaches the reader, still ends in the
    // common error branch. A set of 2 logs the invalid-input text, then the trigger error with
    // E_FAIL, and is answered with 5.
    HRESULT hr = E_FAIL;
    IBarCodeReaderControl* control = access.readerControlFor(portOf(vb));
    if (value && (asked == 0 || asked == 1)) {
        if (asked == 0)
            TVRLogString(0x01570000, "[%d] tvrScannerBeam - Set Trigger off: 0x%x\r\n", 2829, 0);
        else
            TVRLogString(0x01570000, "[%d] tvrScannerBeam - Set Trigger on: 0x%x\r\n", 2840, 1);
        // A port without a reader control gives E_POINTER and so takes the same error path as a
        // failed trigger call.
        hr = control != nullptr ? control->TriggerScanner(asked) : E_POINTER;
    } else {
        TVRLogString(kError, "[%d] tvrScannerBeam - Set ERROR invalid input: %d\r\n", 2851, static_cast<int>(asked));
    }
    if (FAILED(hr)) {
        TVRLogString(kError, "[%d] tvrScannerBeam - Set ERROR Trigger on/off: 0x%x.  hr: 0x%x\r\n", 2864,
                     static_cast<unsigned>(asked), static_cast<unsigned>(hr));
        // A wrong type, a value other than 0 or 1 and a failed trigger call are all answered with
        // 5 here, where the other objects tell these cases apart.
        return fail(vb, 5);
    }
    return accept(vb);
}

// ---- port state ----

LONG shownState(DWORD state) { return state >= 1 && state <= 3 ? static_cast<LONG>(state) - 1 : 3; }

// Unlike the beeper objects, this one does not look for a row: the port goes straight to the
// connection, whose result decides whether the request succeeds.
tvr_SnmpStatus tvrBarcodePortState(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                                   const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) {
    entry("tvrBarcodePortState");
    IADCConnection* connection = access.GetIADCConnectionCfgPtr();
    const DWORD port = portOf(vb);
    switch (op) {
    case SNMP_OP_GET: {
        DWORD state = 0;
        const HRESULT hr = connection != nullptr ? connection->GetPortState(port, &state) : E_POINTER;
        if (FAILED(hr)) {
            TVRLogString(kError, "KWALSubAgent-tvrBarcodePortState - SNMP GET error: GetPortState() hr = 0x%08X",
                         static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        // Connection states 1 to 3 are shown as 0 to 2 and any other state as 3. State 2 reads as
        // 1, while states 0 and 7 both read as 3.
        vb.bindInt32(shownState(state));
        return accept(vb);
    }
    case SNMP_OP_QUERY: return accept(vb);
    case SNMP_OP_SET: {
        DWORD old = 0;
        const HRESULT read = connection != nullptr ? connection->GetPortState(port, &old) : E_POINTER;
        if (FAILED(read)) {
            TVRLogString(kError, "KWALSubAgent-tvrBarcodePortState - SNMP SET error: GetPortState() hr = 0x%08X",
                         static_cast<unsigned>(read));
            return fail(vb, 13);
        }
        const std::optional<LONG> value = integerOf(vb);
        if (!value) return fail(vb, 7);
        // The 3 that a get may show stands for any other state, so it has no single state to write
        // and a set refuses it.
        if (*value < 0 || *value > 2) return fail(vb, 10);
        // Reverses the shift of the get: 0, 1 and 2 are written as states 1, 2 and 3. The
        // connection needs no null test, because a null one already failed the read above.
        const HRESULT hr = connection->SetPortState(port, static_cast<DWORD>(*value) + 1);
        if (FAILED(hr)) {
            TVRLogString(kError, "KWALSubAgent-tvrBarcodePortState - SNMP SET error: SetPortState() hr = 0x%08X",
                         static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        auto record = newRecord(id);
        // Keeps the connection's own state, not the number shown, so the undo writes it back
        // without a shift and can also restore a state that a get shows as 3.
        record->oldValue = old;
        access.keepUndo(instance, std::move(record));
        return accept(vb);
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.takeUndo(instance);
        if (record != nullptr && type == CLEANUP_UNDO) {
            const HRESULT hr = connection != nullptr ? connection->SetPortState(port, record->oldValue) : E_POINTER;
            if (FAILED(hr)) {
                TVRLogString(kError,
                             "KWALSubAgent-tvrBarcodePortState - SNMP Cleanup error: SetPortState() hr = 0x%08X",
                             static_cast<unsigned>(hr));
                return fail(vb, 15);
            }
        }
        return accept(vb);
    }
    default: return fail(vb, 5);
    }
}

// ---- scanner selection ----

// The number of the device assigned to the port.
HRESULT portDeviceNumber(IADCConnection* connection, DWORD port, DWORD* number) {
    // Two steps: the connection gives the name of the port's device, then the registry gives that
    // name's number. The registry is not asked when the first step fails.
    char16_t name[64] = {};
    HRESULT hr = connection != nullptr ? connection->GetPortDeviceType(port, name, 64) : E_POINTER;
    if (SUCCEEDED(hr)) hr = static_cast<HRESULT>(DeviceNameToEnum(number, name));
    return hr;
}

HRESULT assignDeviceNumber(IADCConnection* connection, DWORD port, DWORD number) {
    char16_t name[64] = {};
    HRESULT hr = static_cast<HRESULT>(EnumToDeviceName(name, 64, number));
    // KWAL_E_NO_SUCH_DEVICE has its top bit set, so after the cast it counts as a failure and a
    // number without a device stops here, before the port's assignment is touched.
    if (SUCCEEDED(hr)) hr = connection != nullptr ? connection->SetPortDeviceType(port, name) : E_POINTER;
    return hr;
}

// Shows and sets the port's device as its registry number, while the connection itself only deals
// in names; each access therefore includes a registry look-up.
tvr_SnmpStatus tvrScannerSelection(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                                   const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) {
    entry("tvrScannerSelection");
    IADCConnection* connection = access.GetIADCConnectionCfgPtr();
    const DWORD port = portOf(vb);
    switch (op) {
    case SNMP_OP_GET: {
        DWORD number = 0;
        const HRESULT hr = portDeviceNumber(connection, port, &number);
        if (FAILED(hr)) {
            TVRLogString(kError, "KWALSubAgent-tvrScannerSelection - SNMP GET error: GetPortState() hr = 0x%08X",
                         static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        vb.bindInt32(static_cast<LONG>(number));
        return accept(vb);
    }
    case SNMP_OP_QUERY: return accept(vb);
    case SNMP_OP_SET: {
        DWORD old = 0;
        const HRESULT read = portDeviceNumber(connection, port, &old);
        if (FAILED(read)) {
            TVRLogString(kError, "KWALSubAgent-tvrScannerSelection - SNMP SET error: GetPortState() hr = 0x%08X",
                         static_cast<unsigned>(read));
            return fail(vb, 13);
        }
        const std::optional<LONG> value = integerOf(vb);
        if (!value) return fail(vb, 7);
        // There is no range check: the registry decides which numbers exist. An unknown number is
        // therefore answered with 13, like a failed connection call, and not with 10.
        const HRESULT hr = assignDeviceNumber(connection, port, static_cast<DWORD>(*value));
        if (FAILED(hr)) {
            TVRLogString(kError, "KWALSubAgent-tvrScannerSelection - SNMP SET error: SetPortDeviceType() hr = 0x%08X",
                         static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        auto record = newRecord(id);
        // Only the number is kept, so an undo goes through the registry again and assigns the
        // first device key that carries this number.
        record->oldValue = old;
        access.keepUndo(instance, std::move(record));
        return accept(vb);
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.takeUndo(instance);
        if (record != nullptr && type == CLEANUP_UNDO) {
            const HRESULT hr = assignDeviceNumber(connection, port, record->oldValue);
            if (FAILED(hr)) {
                TVRLogString(kError,
                             "KWALSubAgent-tvrScannerSelection - SNMP Cleanup error: SetPortDeviceType() hr = 0x%08X",
                             static_cast<unsigned>(hr));
                return fail(vb, 15);
            }
        }
        return accept(vb);
    }
    default: return fail(vb, 5);
    }
}

// The same selection by device name, passed to and from the connection without the registry. SNMP
// carries the name as UTF-8 and the connection takes UTF-16, so both directions convert.
tvr_SnmpStatus tvrScannerSelectionString(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&,
                                         tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                         tvr_SnmpCleanupType type) {
    entry("tvrScannerSelectionString");
    IADCConnection* connection = access.GetIADCConnectionCfgPtr();
    const DWORD port = portOf(vb);
    switch (op) {
    case SNMP_OP_GET: {
        char16_t name[80] = {};
        const HRESULT hr = connection != nullptr ? connection->GetPortDeviceType(port, name, 80) : E_POINTER;
        if (FAILED(hr)) {
            TVRLogString(kError,
                         "KWALSubAgent-tvrScannerSelectionString - SNMP GET error: GetPortDeviceType() hr = 0x%08X",
                         static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        // Guarantees a terminator inside the buffer, which the length computation below relies on.
        name[79] = 0;
        // Large enough for any name: a UTF-16 unit needs at most 3 bytes in UTF-8, and the 79
        // units left by the terminator need at most 237.
        std::uint8_t bytes[240] = {};
        const char16_t* source = name;
        std::uint8_t* target = bytes;
        ConvertUCS2toUTF8(&source, name + std::char_traits<char16_t>::length(name), &target, bytes + sizeof bytes);
        // The converter moves target past the last byte it wrote, so the difference is the length
        // in bytes; no terminator is sent.
        vb.bindOctStr(bytes, static_cast<int>(target - bytes));
        return accept(vb);
    }
    case SNMP_OP_QUERY: return accept(vb);
    case SNMP_OP_SET: {
        // Made before the read, unlike in the other objects, because the old name is read straight
        // into it. On an early return it is simply destroyed and the store stays unchanged.
        auto record = newRecord(id);
        // The record holds 32 characters: the read is told so.
        const HRESULT read = connection != nullptr ? connection->GetPortDeviceType(port, record->oldName, 32)
                                                   : E_POINTER;
        if (FAILED(read)) {
            TVRLogString(kError,
                         "KWALSubAgent-tvrScannerSelectionString - SNMP SET error: GetPortDeviceType() hr = 0x%08X",
                         static_cast<unsigned>(read));
            return fail(vb, 13);
        }
        // An undo passes this array on as a terminated string, so its last place must be 0
        // whatever the read left there.
        record->oldName[31] = 0;
        const tvr_SnmpVar* v = vb.getVar();
        if (v == nullptr || v->getType() != SNMP_TYPE_OCTET_STRING) return fail(vb, 7);
        const auto& octets = static_cast<const tvr_SnmpOctStr&>(*v);
        // Checked before the conversion because it bounds the buffer below: a UTF-8 byte yields at
        // most one UTF-16 unit, so 120 bytes fit in 120 units and the last place stays 0.
        if (octets.getLength() > KWAL_VALUE_BYTES) return fail(vb, 8);
        char16_t wide[KWAL_VALUE_BYTES + 1] = {};
        const std::uint8_t* source = octets.data();
        char16_t* target = wide;
        // An empty string skips the conversion: target stays at the start of the buffer, the
        // length becomes 0 and the connection receives an empty name. Text that does not convert
        // is answered with 10.
        if (octets.getLength() > 0 &&
            ConvertUTF8toUCS2(&source, source + octets.getLength(), &target, wide + KWAL_VALUE_BYTES) != conversionOK)
            return fail(vb, 10);
        // At most 40 characters.
        char16_t name[KWAL_SET_TEXT_CHARS + 1] = {};
        // A longer name is cut, not refused: of 50 characters the first 40 are used. The array has
        // 41 zeroed places, so the copy always stays terminated.
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(target - wide), KWAL_SET_TEXT_CHARS);
        std::memcpy(name, wide, length * sizeof(char16_t));
        const HRESULT hr = connection->SetPortDeviceType(port, name);
        if (FAILED(hr)) {
            TVRLogString(kError,
                         "KWALSubAgent-tvrScannerSelectionString - SNMP SET error: SetPortDeviceType() hr = 0x%08X",
                         static_cast<unsigned>(hr));
            return fail(vb, 13);
        }
        access.keepUndo(instance, std::move(record));
        return accept(vb);
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.takeUndo(instance);
        if (record != nullptr && type == CLEANUP_UNDO) {
            // Writes back the kept name directly; no registry look-up can fail here, in contrast
            // to the undo of the selection by number.
            const HRESULT hr = connection != nullptr ? connection->SetPortDeviceType(port, record->oldName) : E_POINTER;
            if (FAILED(hr)) {
                TVRLogString(
                    kError,
                    "KWALSubAgent-tvrScannerSelectionString - SNMP cleanup error: SetPortDeviceType() hr = 0x%08X",
                    static_cast<unsigned>(hr));
                return fail(vb, 15);
            }
        }
        return accept(vb);
    }
    default: return fail(vb, 5);
    }
}

// ---- the handlers of the table ----

template <DWORD BeepType>
tvr_SnmpStatus duration(CKWALSubAgentAccessPrimary& a, int op, tvr_SnmpMsg& m, tvr_SnmpVarBind& vb,
                        const tvr_SnmpOID& i, ULONG id, tvr_SnmpCleanupType t) {
    // The beep type is a template argument because the table holds plain function pointers, whose
    // signature has no place for it; each type thus becomes a handler of its own.
    return BeeperDurationConfig(a, op, m, vb, i, id, t, BeepType);
}

template <DWORD BeepType>
tvr_SnmpStatus frequency(CKWALSubAgentAccessPrimary& a, int op, tvr_SnmpMsg& m, tvr_SnmpVarBind& vb,
                         const tvr_SnmpOID& i, ULONG id, tvr_SnmpCleanupType t) {
    return BeeperFrequencyConfig(a, op, m, vb, i, id, t, BeepType);
}

// A placeholder: its entry (an event or the entry text), then the
// not-implemented text.
struct Placeholder {
    const char* name;
    // A nonzero value is logged as an event in place of the function-entry text; 0 selects the
    // text.
    DWORD event;
};
// The order matters: the object table refers to these entries by index, so placeholder<3> is
// tvrErrorBeep. Moving or inserting an entry means changing the indexes there too.
constexpr std::array<Placeholder, 10> kPlaceholders = {{
    {"tvrNumGoodReadBeeps", 0x4157000B},
    {"tvrGoodReadLedDuration", 0x4157000D},
    {"tvrPDF417Crackle", 0x4157000E},
    {"tvrErrorBeep", 0},
    {"tvrSetupBeep", 0},
    {"tvrGoodReadEventsTiming", 0},
    {"tvrScannerSpotterBeamMode", 0},
    {"tvrSymIDStraight2of52BarSS", 0},
    {"tvrSymIDStraight2of53BarSS", 0},
    {"tvrSymIDUCCComposite", 0},
}};

template <std::size_t K>
tvr_SnmpStatus placeholder(CKWALSubAgentAccessPrimary&, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                           const tvr_SnmpOID&, ULONG, tvr_SnmpCleanupType) {
    const Placeholder& p = kPlaceholders[K];
    if (p.event != 0) TVRLogEvent(p.event, 0, 0);
    else entry(p.name);
    const std::string text = std::string(p.name) + " - Not implemented";
    // The operation is not examined here; the base class's temporary handler determines the answer
    // for all of them. The text is a local string, valid for the length of this call.
    return CSubAgentAccess::TemporaryOidHandler(op, vb, text.c_str());
}

constexpr std::array<KwalDeviceObject, 20> kDeviceObjects = {{
    {"1.4.1.2", "tvrLowBeepDuration", &duration<KWAL_BEEP_LOW>},
    {"1.4.1.3", "tvrHighBeepDuration", &duration<KWAL_BEEP_HIGH>},
    {"1.4.1.4", "tvrLowBeepFrequency", &frequency<KWAL_BEEP_LOW>},
    {"1.4.1.5", "tvrHighBeepFrequency", &frequency<KWAL_BEEP_HIGH>},
    {"1.4.1.7", "tvrBeepFrequency", &frequency<KWAL_BEEP_GOOD_READ>},
    {"1.4.1.8", "tvrNumGoodReadBeeps", &placeholder<0>},
    {"1.4.1.9", "tvrGoodReadBeepDuration", &duration<KWAL_BEEP_GOOD_READ>},
    {"1.4.1.10", "tvrGoodReadLedDuration", &placeholder<1>},
    {"1.4.1.11", "tvrPDF417Crackle", &placeholder<2>},
    {"1.4.1.12", "tvrErrorBeep", &placeholder<3>},
    {"1.4.1.13", "tvrSetupBeep", &placeholder<4>},
    {"1.4.1.14", "tvrGoodReadEventsTiming", &placeholder<5>},
    {"3.3.1.1.4", "tvrScannerBeam", &tvrScannerBeam},
    {"3.3.1.1.9", "tvrScannerSelection", &tvrScannerSelection},
    {"3.3.1.1.15", "tvrScannerSpotterBeamMode", &placeholder<6>},
    {"3.3.1.1.29", "tvrScannerSelectionString", &tvrScannerSelectionString},
    {"3.4.1.14", "tvrSymIDStraight2of52BarSS", &placeholder<7>},
    {"3.4.1.15", "tvrSymIDStraight2of53BarSS", &placeholder<8>},
    {"3.4.1.37", "tvrSymIDUCCComposite", &placeholder<9>},
    {"3.5.1.2", "tvrBarcodePortState", &tvrBarcodePortState},
}};

}  // namespace

// Binds the general beeper routine to the duration functions, limits and texts; the message is not
// needed.
tvr_SnmpStatus BeeperDurationConfig(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                                    const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type, DWORD beepType) {
    return beeper(kDuration, access, op, vb, instance, id, type, beepType);
}

tvr_SnmpStatus BeeperFrequencyConfig(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                                     const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type, DWORD beepType) {
    return beeper(kFrequency, access, op, vb, instance, id, type, beepType);
}

const KwalDeviceObject* KwalDeviceObjects(std::size_t* count) {
    // The table has no end marker, so a caller that walks it needs this count. The returned
    // pointer refers to static data and must not be freed.
    if (count != nullptr) *count = kDeviceObjects.size();
    return kDeviceObjects.data();
}

// Looks for a device key of exactly this name first and walks the aliases of all devices only when
// there is none. The number is written through the pointer and the return value tells whether it
// is valid.
DWORD DeviceNameToEnum(DWORD* number, const char16_t* name) {
    if (number == nullptr || name == nullptr) return static_cast<DWORD>(E_POINTER);
    {
        CRegistry device;
        device.SetThrowMode(false);
        bool found = false;
        const std::u16string path = std::u16string(kDevicesKey) + u"\\" + name;
        device.Open(HKEY_LOCAL_MACHINE, path.c_str(), &found);
        if (device.IsOpen()) {
            // Clears what opening the key may have left, so that the error returned below is that
            // of the query alone.
            device.ResetError();
            device.QueryValue(u"Enum", number);
            // An existing key settles the look-up: if its number cannot be read, that error is
            // returned and the aliases are not tried.
            return device.GetError();
        }
    }
    CRegistry devices;
    devices.SetThrowMode(false);
    if (devices.Open(HKEY_LOCAL_MACHINE, kDevicesKey) != 0 || !devices.IsOpen()) return devices.GetError();
    const std::size_t nameLength = std::char_traits<char16_t>::length(name);
    DWORD index = 0;
    for (;; ++index) {
        char16_t key[32] = {};
        // Set anew for each key, because the call takes the buffer's capacity in this variable and
        // gives back a length in it.
        DWORD keyLength = 32;
        if (devices.EnumKey(&index, key, &keyLength) != 1) break;
        CRegistry names;
        names.SetThrowMode(false);
        const std::u16string path = std::u16string(kDevicesKey) + u"\\" + key + u"\\Names";
        names.Open(HKEY_LOCAL_MACHINE, path.c_str());
        // A device without a Names key has no aliases and is passed over; the walk goes on with
        // the next device.
        if (!names.IsOpen()) continue;
        for (DWORD v = 0;; ++v) {
            char16_t alias[256] = {};
            DWORD aliasLength = 256;
            DWORD type = 0;
            // The aliases are the names of the values under Names; their data is not asked for.
            // The first failed call ends this device's list.
            if (names.EnumValue(v, alias, &aliasLength, &type, nullptr, nullptr, true) != ERROR_SUCCESS) break;
            // The given name begins with the alias, without regard to case.
            if (aliasLength > nameLength) continue;
            // Compares only as many characters as the alias has: alias "ABC" matches the name
            // "abc-12". The first match in registry order wins, even if a later alias would match
            // more of the name.
            bool same = true;
            for (DWORD k = 0; k < aliasLength && same; ++k) {
                char16_t a = alias[k], b = name[k];
                // Only the letters a to z are folded, by subtracting 32 (97 for 'a' becomes 65 for
                // 'A'); other characters must be equal as they are.
                if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
                if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
                same = a == b;
            }
            if (!same) continue;
            CRegistry device;
            device.SetThrowMode(false);
            // The number is stored in the device key itself, one level above the Names key that
            // held the alias.
            const std::u16string devicePath = std::u16string(kDevicesKey) + u"\\" + key;
            device.Open(HKEY_LOCAL_MACHINE, devicePath.c_str());
            device.ResetError();
            device.QueryValue(u"Enum", number);
            return device.GetError();
        }
    }
    return KWAL_E_NO_SUCH_DEVICE;
}

// Enumerates the device keys straight into the caller's buffer, so on a match the result is
// already in place and only 0 has to be returned.
DWORD EnumToDeviceName(char16_t* name, DWORD capacity, DWORD number) {
    if (name == nullptr || capacity == 0) return static_cast<DWORD>(E_POINTER);
    CRegistry devices;
    devices.SetThrowMode(false);
    if (devices.Open(HKEY_LOCAL_MACHINE, kDevicesKey) != 0 || !devices.IsOpen()) return devices.GetError();
    for (DWORD index = 0;; ++index) {
        // The enumeration changes the length, so the full capacity is given again for each key.
        DWORD length = capacity;
        name[0] = 0;
        if (devices.EnumKey(&index, name, &length) != 1) break;
        CRegistry device;
        device.SetThrowMode(false);
        const std::u16string path = std::u16string(kDevicesKey) + u"\\" + name;
        device.Open(HKEY_LOCAL_MACHINE, path.c_str());
        DWORD value = 0;
        bool found = false;
        if (device.IsOpen()) device.QueryValue(u"Enum", &value, &found);
        // A key without a number, or one that does not open, counts as number 0. A search for 0
        // therefore ends at the first such key or the first that stores 0.
        if (!found) value = 0;
        if (value == number) return 0;
    }
    // The buffer served the enumeration and may still hold a key that did not match; it is emptied
    // so that no wrong name goes back with the error.
    name[0] = 0;
    return KWAL_E_NO_SUCH_DEVICE;
}
