// GetSetDateTime: the date and time objects of TerminalCfg and WinCETer,
// set on the device's clock.
#include "UnitHandlers.h"
#include "UnitSupport.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/errors.h"
#include "tvr/platform/strings.h"

namespace {

// Reads and sets the device's local clock through text made only of digits. The three handlers at
// the end differ only in the mode they pass to GetSetDateTime, which formats the clock with
// DateTimeText on a get and reads the manager's text with ParseDateTimeText on a set. A set
// records the old clock before changing it and keeps that record only once the change has
// succeeded. The later cleanup call takes the record and writes it back only when it is an undo.
constexpr std::size_t kKeptCharacters = 30;

std::size_t lengthOf(DateTimeMode mode) { return mode == kDateOnly ? 8 : mode == kTimeOnly ? 6 : 14; }

// Reads count decimal digits from position at. The caller must have checked the length and the
// digits first, since nothing is checked here. For "20240229", field(text, 4, 2) goes 0, then 0 *
// 10 + 2, and gives month 2.
WORD field(const std::u16string& text, std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - u'0');
    return static_cast<WORD>(value);
}

}  // namespace

// Both checks come before the first write, so a refused text leaves time untouched. Only the
// fields that the mode covers are written; the caller has to fill in the others beforehand.
tvr_SnmpStatus ParseDateTimeText(DateTimeMode mode, const std::u16string& text, SYSTEMTIME& time) {
    if (text.size() != lengthOf(mode)) return kWrongLength;
    for (const char16_t c : text)
        if (c < u'0' || c > u'9') return kWrongValue;
    if (mode != kTimeOnly) {
        time.wYear = field(text, 0, 4);
        time.wMonth = field(text, 4, 2);
        time.wDay = field(text, 6, 2);
    }
    if (mode != kDateOnly) {
        // The time digits start the text when they stand alone, and follow the eight date digits
        // otherwise. In "20240229134501" the hour is therefore read at position 8 and gives 13.
        const std::size_t at = mode == kTimeOnly ? 0 : 8;
        time.wHour = field(text, at, 2);
        time.wMinute = field(text, at + 2, 2);
        time.wSecond = field(text, at + 4, 2);
    }
    return kNoError;
}

std::u16string DateTimeText(DateTimeMode mode, const SYSTEMTIME& t) {
    std::string text;
    if (mode != kTimeOnly) text += tvr::str::formatNarrow("%d%02d%02d", t.wYear, t.wMonth, t.wDay);
    if (mode != kDateOnly) text += tvr::str::formatNarrow("%02d%02d%02d", t.wHour, t.wMinute, t.wSecond);
    return tvr::str::fromUtf8(text);
}

tvr_SnmpStatus GetSetDateTime(CUnitSubAgentAccess& access, DateTimeMode mode, int op, tvr_SnmpMsg&,
                              tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG, tvr_SnmpCleanupType type) {
    switch (op) {
    case SNMP_OP_GET: {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        BindText(vb, DateTimeText(mode, now));
        return kNoError;
    }
    // A query accepts the request without looking at the value; type, length and digits are first
    // checked in the set.
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        auto record = CUnitSubAgentAccess::NewUndoRecord();
        GetLocalTime(&record->time);
        std::string octets;
        if (!OctetValue(vb, octets)) return kWrongType;
        const std::u16string text = WideText(octets, kKeptCharacters);
        SYSTEMTIME wanted{};
        // Starting from the current clock keeps the half that the mode leaves out: setting only
        // the date "20240229" at 13:45:01 leaves the time of day running on from 13:45:01.
        GetLocalTime(&wanted);
        const tvr_SnmpStatus parsed = ParseDateTimeText(mode, text, wanted);
        if (parsed == kWrongLength) {
            UnitLog(&access, "GetSetDateTime - Date/Time str len invalid. len:%d", static_cast<int>(text.size()));
            return parsed;
        }
        if (parsed != kNoError) {
            UnitLog(&access, "GetSetDateTime - Date/Time string contains non-numeric characters");
            return parsed;
        }
        // The parser checks digits, not ranges. "20241301" passes it with month 13, and it is this
        // call that refuses such a date.
        if (!SetLocalTime(&wanted)) {
            UnitSubAgentLog(&access, kUnitError, "GetSetDateTime - SetLocalTime err: 0x%x",
                            static_cast<unsigned>(GetLastError()));
            return kWrongValue;
        }
        access.KeepUndoRecord(instance, std::move(record));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        // Without a record there is nothing to put back, which is the case after a set that
        // failed. A cleanup of another type drops the record and leaves the clock alone.
        if (record && type == CLEANUP_UNDO && !SetLocalTime(&record->time)) {
            UnitSubAgentLog(&access, kUnitError, "GetSetDateTime - SetLocalTime err: 0x%x",
                            static_cast<unsigned>(GetLastError()));
            return kWrongValue;
        }
        return kNoError;
    }
    default:
        UnitLog(&access, "GetSetDateTime - Default request not recognized\r\n");
        return kGenErr;
    }
}

UNIT_HANDLER(tvrTmDateTime) { return GetSetDateTime(access, kDateAndTime, op, msg, vb, instance, id, type); }
UNIT_HANDLER(tvrWinCEDate) { return GetSetDateTime(access, kDateOnly, op, msg, vb, instance, id, type); }
UNIT_HANDLER(tvrWinCETime) { return GetSetDateTime(access, kTimeOnly, op, msg, vb, instance, id, type); }
