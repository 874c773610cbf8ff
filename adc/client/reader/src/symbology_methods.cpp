// The setter and getter engines over the symbology tables, the 24
// IK7PConfig methods on top of them, and the KWAL pass-through of
// IK7PConfig3.
#include "reader_object.h"
#include "kwal_exchange.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>

namespace k7p {
namespace {

// Every symbology method follows one path: it lines its arguments up in an array in table order
// and hands them to runSetter or runGetter, which translate between those values and KWAL records
// as the table directs. A setter checks all its values before it sends a single message; a getter
// reads the group with one request and spreads the answer's records over the outputs. The KWAL
// pass-through methods skip the tables and exchange the caller's own bytes. All of them need an
// initialised client to reach the device and share the outer object's kwalLock for the exchange.
constexpr DWORD kKwalCommandLog = 0x01560200;
constexpr DWORD kKwalReturnLog = 0x01560201;
// This code and the next are only logged; the caller sees E_OUTOFMEMORY in both cases.
constexpr HRESULT kGetConfigTooSmall = static_cast<HRESULT>(0xC156003B);
constexpr HRESULT kSetConfigTooSmall = static_cast<HRESULT>(0xC156003C);

// The (length id, count) a length-mode value v < 3 stands for.
constexpr DWORD kLengthIds[3][2] = {{0, 1}, {1, 3}, {0, 2}};

}  // namespace

// One output of a getter: a 32-bit value, or a byte (Code 128's FNC1).
struct GetterOutput {
    // At most one of the two pointers is set. With both null, set() does nothing.
    DWORD* dword = nullptr;
    BYTE* byte = nullptr;
    void set(DWORD v) const {
        if (dword != nullptr) *dword = v;
        if (byte != nullptr) *byte = BYTE(v);
    }
    bool present() const { return dword != nullptr || byte != nullptr; }
};

// Nothing is sent until every value has passed, so a value out of range leaves the device's
// settings as they were. The caller's array must hold one value for each table parameter, in the
// table's order.
HRESULT ReaderInner::runSetter(const SymbologyTable& table, const DWORD* values, const BYTE* lengths, DWORD count) {
    MessageBuilder message(table.group);
    for (BYTE i = 0; i < table.parameterCount; ++i) {
        const SetterParameter& p = table.parameters[i];
        const WORD value = WORD(values[i] & 0xFFFF);  // only the low 16 bits count
        bool added = false;
        // One value may drive several functions, each with its own range and its own "no change"
        // marker, so one entry can be skipped while another adds a record.
        for (BYTE e = 0; e < p.entryCount; ++e) {
            const SettingEntry& entry = p.entries[e];
            // Has to come before the range test, because the marker may lie outside the range.
            if (value == entry.noChange) continue;
            if (value < entry.lowest || value > entry.highest) return K7P_E_RANGE;
            // The map is indexed by the value itself, not by its distance from lowest, so it needs
            // highest + 1 elements.
            const BYTE wire = entry.map != nullptr ? entry.map[value] : BYTE(value);
            if (!message.add(entry.function, wire)) return K7P_E_MESSAGE_TOO_LONG;
            added = true;
        }
        // The records that follow a parameter go out only when the parameter itself does. If it is
        // left unchanged, lengths and count are not even checked.
        if (!added) continue;
        if (p.follow == Follow::LengthMode) {
            if (!message.add(kLengthModeFunction, 0)) return K7P_E_MESSAGE_TOO_LONG;
        } else if (p.follow == Follow::Lengths) {
            // A count of 2 sends lengths[0] and lengths[1] under the first two length functions.
            // Setters that pass a null buffer and 0 can work only with tables that do not ask for
            // lengths.
            if (count < 1 || count > 3) return K7P_E_RANGE;
            if (lengths == nullptr) return E_POINTER;
            for (DWORD l = 0; l < count; ++l)
                if (!message.add(kLengthFunctions[l], lengths[l])) return K7P_E_MESSAGE_TOO_LONG;
        }
    }
    // With every value left unchanged the call succeeds without a client, even before Initialize.
    if (message.records() == 0) return S_OK;
    ClientRef broker(outer_.client());
    if (!broker) return K7P_E_NOT_INITIALIZED;
    std::vector<BYTE> answer;
    // The answer's content is not looked at; success or failure is what kwalExchange returns.
    return kwalExchange(broker.get(), outer_.kwalLock, message.bytes(), message.length(), answer);
}

// Works in fixed steps: check the pointers, preset the outputs, exchange, sort the records into
// the outputs, then combine the check mode and flag. After a failed exchange the caller therefore
// finds the preset values.
HRESULT ReaderInner::runGetter(const SymbologyTable& table, DWORD* const* dwords, BYTE* lengths, DWORD* count,
                               BYTE* fnc1) {
    // The outputs by index: the DWORD pointers, with the FNC1 byte and the
    // length buffer at the indexes the table's fields give them.
    GetterOutput outputs[20];
    BYTE outputCount = 0;
    // The highest index used by a field, plus one. The caller's array must be at least that long,
    // and a null in it keeps the later indexes in place.
    for (BYTE f = 0; f < table.fieldCount; ++f) outputCount = std::max<BYTE>(outputCount, table.fields[f].output + 1);
    for (BYTE o = 0; o < outputCount; ++o) outputs[o].dword = dwords[o];
    // Only GetCode128 passes this pointer, and its array has a null at index 3 to match.
    if (fnc1 != nullptr) {
        outputs[3].dword = nullptr;
        outputs[3].byte = fnc1;
    }
    for (BYTE f = 0; f < table.fieldCount; ++f) {
        const GetterField& field = table.fields[f];
        const bool isLength =
            field.take == Take::Length0 || field.take == Take::Length1 || field.take == Take::Length2;
        // All pointers are checked before the first write below. Length fields go to the lengths
        // buffer, so a null at their own index is accepted.
        if (isLength ? lengths == nullptr : !outputs[field.output].present()) return E_POINTER;
        if (field.take == Take::LengthId && count == nullptr) return E_POINTER;
    }
    for (BYTE f = 0; f < table.fieldCount; ++f) {
        const GetterField& field = table.fields[f];
        // 255 remains in an output for which the answer holds no record. The lengths buffer is not
        // preset, so only the lengths that arrive are written.
        if (field.take != Take::Length0 && field.take != Take::Length1 && field.take != Take::Length2)
            outputs[field.output].set(255);
    }
    if (count != nullptr) *count = 0;
    // The table is recognised by its address. Outputs 1 to 4 are upcA, upcE, ean8 and ean13 in the
    // order of GetUpcEan, and they start from 0xFFFFFFFF instead of 255.
    const bool upc = &table == &kUpcEan;
    if (upc)
        for (BYTE o = 1; o <= 4; ++o) outputs[o].set(0xFFFFFFFF);

    ClientRef broker(outer_.client());
    if (!broker) return K7P_E_NOT_INITIALIZED;
    const BYTE request[] = {0x00, kSetupRead, table.group, 0x00};
    std::vector<BYTE> answer;
    HRESULT hr = kwalExchange(broker.get(), outer_.kwalLock, request, sizeof(request), answer);
    if (FAILED(hr)) return hr;
    std::vector<KwalRecord> records;
    if (FAILED(hr = walkRecords(answer, records))) return hr;

    const CheckTable* check = table.check;
    // Stands in when the answer has no mode record.
    DWORD mode = check != nullptr ? check->startMode : 0;
    // 2 means that no flag record has come; it selects the third column of the check table.
    DWORD flag = 2;
    bool modeSeen = false;
    for (const KwalRecord& r : records) {
        // Records of another group, or with a value that is not exactly one byte, are passed over
        // without an error.
        if (r.group != table.group || r.length != 1) continue;
        const BYTE v = r.value[0];
        // The loop does not stop at the first match, so one record can fill several outputs.
        for (BYTE f = 0; f < table.fieldCount; ++f) {
            const GetterField& field = table.fields[f];
            if (field.function != r.function) continue;
            const GetterOutput& out = outputs[field.output];
            switch (field.take) {
            case Take::Direct: out.set(v); break;
            case Take::CheckMode: mode = v; modeSeen = true; break;
            // For Code 39 any non-zero value counts as 1, which keeps 2 free to mean "absent". For
            // other tables the raw value is kept, and anything above 2 ends as 255 below.
            case Take::CheckFlag: flag = check != nullptr && check->code39 ? (v != 0 ? 1 : 0) : v; break;
            case Take::Length0: lengths[0] = v; break;
            case Take::Length1: lengths[1] = v; break;
            case Take::Length2: lengths[2] = v; break;
            case Take::LengthId:
                // A value of 1 gives length id 1 with 3 lengths, and 2 gives id 0 with 2 lengths.
                // From 3 upwards the id stays 255 and the count 0.
                if (v < 3) {
                    out.set(kLengthIds[v][0]);
                    *count = kLengthIds[v][1];
                }
                break;
            case Take::StartStop:
                // The device's 1 to 3 become 0 to 2 for the caller. Any other value fails the
                // whole call, though outputs filled by earlier records keep their new values.
                if (v < 1 || v > 3) return K7P_E_BAD_ANSWER_VALUE;
                out.set(v - 1U);
                break;
            // The sense is reversed: a zero from the device is reported as 1.
            case Take::Reencode: out.set(v == 0 ? 1 : 0); break;
            }
        }
    }
    // Mode and flag arrive in separate records and in no assumed order, so they can be joined only
    // after the loop.
    if (check != nullptr) {
        // modeSeen limits the error to a mode the device really sent; the table's start mode
        // cannot cause it.
        if (check->code39 && modeSeen && mode > 3) return K7P_E_BAD_ANSWER_VALUE;
        // Both indexes are bounded before the lookup. Mode 1 without a flag record takes
        // values[1][2]; a mode at or beyond the table's modes gives 255.
        const DWORD combined = mode < check->modes && flag <= 2 ? check->values[mode][flag] : 255;
        outputs[check->output].set(combined);
    }
    return S_OK;
}

// ---- IK7PConfig.

HRESULT ReaderInner::GetCode39(DWORD* decode, DWORD* format, DWORD* ss, DWORD* ssChars, DWORD* check, DWORD* length) {
    MethodEvents events(30);
    // The position in this array is the output index the table's fields refer to, so the order
    // must change together with the table. The same holds for the other getters.
    DWORD* const out[] = {decode, format, ss, ssChars, check, length};
    return events.exit(tvr::com::guarded([&] { return runGetter(kCode39, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetCode39(DWORD decode, DWORD format, DWORD ss, DWORD ssChars, DWORD check, DWORD length) {
    MethodEvents events(31, check, length);
    // The order must match the table's parameters, as in every setter below.
    const DWORD values[] = {decode, format, ss, ssChars, check, length};
    return events.exit(tvr::com::guarded([&] { return runSetter(kCode39, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetCodabar(DWORD* decode, DWORD* ss, DWORD* clsi, DWORD* check, DWORD* lengthId, BYTE* lengths,
                                DWORD* count) {
    MethodEvents events(32);
    // The null holds the place of lengths, which goes to runGetter separately, so that count keeps
    // index 6.
    DWORD* const out[] = {decode, ss, clsi, check, lengthId, nullptr, count};
    return events.exit(tvr::com::guarded([&] { return runGetter(kCodabar, out, lengths, count, nullptr); }));
}
HRESULT ReaderInner::SetCodabar(DWORD decode, DWORD ss, DWORD clsi, DWORD check, DWORD lengthId, const BYTE* lengths,
                                DWORD count) {
    MethodEvents events(33, lengthId, count);
    // The lengths and their count are not parameters of their own; runSetter adds them behind a
    // parameter marked Follow::Lengths.
    const DWORD values[] = {decode, ss, clsi, check, lengthId};
    return events.exit(tvr::com::guarded([&] { return runSetter(kCodabar, values, lengths, count); }));
}
HRESULT ReaderInner::GetCode93(DWORD* decode, DWORD* length) {
    MethodEvents events(34);
    DWORD* const out[] = {decode, length};
    return events.exit(tvr::com::guarded([&] { return runGetter(kCode93, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetCode93(DWORD decode, DWORD length) {
    MethodEvents events(35, decode, length);
    const DWORD values[] = {decode, length};
    return events.exit(tvr::com::guarded([&] { return runSetter(kCode93, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetCode128(DWORD* decode, DWORD* ean128Ident, DWORD* cip128State, BYTE* fnc1, DWORD* length) {
    MethodEvents events(36);
    // Checked here because runGetter takes a null fnc1 to mean that the table has no byte output.
    if (fnc1 == nullptr) return events.exit(E_POINTER);
    DWORD* const out[] = {decode, ean128Ident, cip128State, nullptr, length};
    return events.exit(tvr::com::guarded([&] { return runGetter(kCode128, out, nullptr, nullptr, fnc1); }));
}
HRESULT ReaderInner::SetCode128(DWORD decode, DWORD ean128Ident, DWORD cip128State, BYTE fnc1, DWORD length) {
    MethodEvents events(37, fnc1, length);
    // fnc1 is widened from a byte and cannot exceed 255, so a "no change" marker for it has to fit
    // in a byte as well.
    const DWORD values[] = {decode, ean128Ident, cip128State, fnc1, length};
    return events.exit(tvr::com::guarded([&] { return runSetter(kCode128, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetI2of5(DWORD* decode, DWORD* check, DWORD* lengthId, BYTE* lengths, DWORD* count) {
    MethodEvents events(38);
    // As for Codabar, the null keeps the index of count in place while lengths travels separately.
    DWORD* const out[] = {decode, check, lengthId, nullptr, count};
    return events.exit(tvr::com::guarded([&] { return runGetter(kI2of5, out, lengths, count, nullptr); }));
}
HRESULT ReaderInner::SetI2of5(DWORD decode, DWORD check, DWORD lengthId, const BYTE* lengths, DWORD count) {
    MethodEvents events(39, lengthId, count);
    const DWORD values[] = {decode, check, lengthId};
    return events.exit(tvr::com::guarded([&] { return runSetter(kI2of5, values, lengths, count); }));
}
HRESULT ReaderInner::GetMatrix2of5(DWORD* decode, DWORD* length) {
    MethodEvents events(40);
    DWORD* const out[] = {decode, length};
    return events.exit(tvr::com::guarded([&] { return runGetter(kMatrix2of5, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetMatrix2of5(DWORD decode, DWORD length) {
    MethodEvents events(41, decode, length);
    const DWORD values[] = {decode, length};
    return events.exit(tvr::com::guarded([&] { return runSetter(kMatrix2of5, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetMSI(DWORD* decode, DWORD* check, DWORD* length) {
    MethodEvents events(42);
    DWORD* const out[] = {decode, check, length};
    return events.exit(tvr::com::guarded([&] { return runGetter(kMsi, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetMSI(DWORD decode, DWORD check, DWORD length) {
    MethodEvents events(43, check, length);
    const DWORD values[] = {decode, check, length};
    return events.exit(tvr::com::guarded([&] { return runSetter(kMsi, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetPDF417(DWORD* decode, DWORD* macroPdf, DWORD* controlHeader, DWORD* fileName,
                               DWORD* segmentCount, DWORD* timeStamp, DWORD* sender, DWORD* addressee,
                               DWORD* fileSize, DWORD* checksum) {
    MethodEvents events(44);
    DWORD* const out[] = {decode, macroPdf, controlHeader, fileName, segmentCount,
                          timeStamp, sender, addressee, fileSize, checksum};
    return events.exit(tvr::com::guarded([&] { return runGetter(kPdf417, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetPDF417(DWORD decode, DWORD macroPdf, DWORD controlHeader, DWORD fileName, DWORD segmentCount,
                               DWORD timeStamp, DWORD sender, DWORD addressee, DWORD fileSize, DWORD checksum) {
    // Of the ten values only decode goes into the entry event.
    MethodEvents events(45, decode);
    const DWORD values[] = {decode, macroPdf, controlHeader, fileName, segmentCount,
                            timeStamp, sender, addressee, fileSize, checksum};
    return events.exit(tvr::com::guarded([&] { return runSetter(kPdf417, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetPlessey(DWORD* decode, DWORD* check, DWORD* length) {
    MethodEvents events(46);
    DWORD* const out[] = {decode, check, length};
    return events.exit(tvr::com::guarded([&] { return runGetter(kPlessey, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetPlessey(DWORD decode, DWORD check, DWORD length) {
    MethodEvents events(47, check, length);
    const DWORD values[] = {decode, check, length};
    return events.exit(tvr::com::guarded([&] { return runSetter(kPlessey, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetStandard2of5(DWORD* decode, DWORD* format, DWORD* check, DWORD* lengthId, BYTE* lengths,
                                     DWORD* count) {
    MethodEvents events(48);
    // Here the placeholder for lengths is at index 4 and count at index 5.
    DWORD* const out[] = {decode, format, check, lengthId, nullptr, count};
    return events.exit(tvr::com::guarded([&] { return runGetter(kStandard2of5, out, lengths, count, nullptr); }));
}
HRESULT ReaderInner::SetStandard2of5(DWORD decode, DWORD format, DWORD check, DWORD lengthId, const BYTE* lengths,
                                     DWORD count) {
    MethodEvents events(49, lengthId, count);
    const DWORD values[] = {decode, format, check, lengthId};
    return events.exit(tvr::com::guarded([&] { return runSetter(kStandard2of5, values, lengths, count); }));
}
HRESULT ReaderInner::GetTelepen(DWORD* decode, DWORD* format) {
    MethodEvents events(50);
    DWORD* const out[] = {decode, format};
    return events.exit(tvr::com::guarded([&] { return runGetter(kTelepen, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetTelepen(DWORD decode, DWORD format) {
    MethodEvents events(51, decode, format);
    const DWORD values[] = {decode, format};
    return events.exit(tvr::com::guarded([&] { return runSetter(kTelepen, values, nullptr, 0); }));
}
HRESULT ReaderInner::GetUpcEan(DWORD* decode, DWORD* upcA, DWORD* upcE, DWORD* ean8, DWORD* ean13,
                               DWORD* addOnDigits, DWORD* addOn2, DWORD* addOn5, DWORD* upcACheck, DWORD* upcECheck,
                               DWORD* ean8Check, DWORD* ean13Check, DWORD* upcANumSystem, DWORD* upcENumSystem,
                               DWORD* upcAReencode, DWORD* upcEReencode, DWORD* ean8Reencode) {
    MethodEvents events(52);
    // This pointer needs its own check because it is written before runGetter tests the others.
    if (decode == nullptr) return events.exit(E_POINTER);
    *decode = 255;  // never filled
    // 17 pointers, within the 20 places runGetter has. Its special start value relies on the four
    // symbologies standing at 1 to 4.
    DWORD* const out[] = {decode,     upcA,         upcE,          ean8,          ean13,        addOnDigits,
                          addOn2,     addOn5,       upcACheck,     upcECheck,     ean8Check,    ean13Check,
                          upcANumSystem, upcENumSystem, upcAReencode, upcEReencode, ean8Reencode};
    return events.exit(tvr::com::guarded([&] { return runGetter(kUpcEan, out, nullptr, nullptr, nullptr); }));
}
HRESULT ReaderInner::SetUpcEan(DWORD decode, DWORD upcA, DWORD upcE, DWORD ean8, DWORD ean13, DWORD addOnDigits,
                               DWORD addOn2, DWORD addOn5, DWORD upcACheck, DWORD upcECheck, DWORD ean8Check,
                               DWORD ean13Check, DWORD upcANumSystem, DWORD upcENumSystem, DWORD upcAReencode,
                               DWORD upcEReencode, DWORD ean8Reencode) {
    MethodEvents events(53, decode);
    // There is no common decode switch to set, so anything but "no change" is refused before a
    // message is built. Only the low 16 bits are compared, as in runSetter.
    if ((decode & 0xFFFF) != TVR_NO_CHANGE) return events.exit(K7P_E_UPCEAN_DECODE);
    // decode stays in the array although it changes nothing, so that the other sixteen values keep
    // their parameter indexes.
    const DWORD values[] = {decode,    upcA,      upcE,       ean8,          ean13,         addOnDigits,
                            addOn2,    addOn5,    upcACheck,  upcECheck,     ean8Check,     ean13Check,
                            upcANumSystem, upcENumSystem, upcAReencode, upcEReencode, ean8Reencode};
    return events.exit(tvr::com::guarded([&] { return runSetter(kUpcEan, values, nullptr, 0); }));
}

// ---- IK7PConfig3.

HRESULT ReaderInner::configExchange(BYTE code, const BYTE* command, DWORD count, BYTE* output, DWORD outputSize,
                                    DWORD* length) {
    // A null command is accepted when count is 0. length is required because it also reports the
    // size needed when the output is too small.
    if (length == nullptr || (command == nullptr && count > 0)) return E_POINTER;
    *length = 0;
    // Logged before the size check, so a command refused as too long still appears. The count is
    // capped at 0xFFFF to fit the log's 16-bit length.
    TVRLogBinary(kKwalCommandLog, WORD(std::min<DWORD>(count, 0xFFFF)), 1, command, "KWAL command");
    // Leaves room for the two bytes put in front of the command.
    if (count > kMaxMessage - 2) return K7P_E_MESSAGE_TOO_LONG;
    std::vector<BYTE> message{0x00, code};
    message.insert(message.end(), command, command + count);
    ClientRef broker(outer_.client());
    if (!broker) return K7P_E_NOT_INITIALIZED;
    std::vector<BYTE> answer;
    const HRESULT hr =
        kwalExchange(broker.get(), outer_.kwalLock, message.data(), static_cast<DWORD>(message.size()), answer);
    if (FAILED(hr)) return hr;
    // The first two answer bytes are not handed to the caller, so a shorter answer cannot be used.
    if (answer.size() < 2) return K7P_E_SHORT_ANSWER;
    // An answer of 10 bytes gives 8. The length is stored before the size test, so the caller can
    // try again with a buffer that fits.
    const DWORD needed = static_cast<DWORD>(answer.size() - 2);
    *length = needed;
    if (needed > outputSize) {
        TVRLogEvent(static_cast<DWORD>(code == kSetupRead ? kGetConfigTooSmall : kSetConfigTooSmall), needed,
                    outputSize);
        // The exchange has already taken place by now, so calling KWALSetConfig again sends the
        // command a second time.
        return E_OUTOFMEMORY;
    }
    // A null output is fine as long as the answer carries nothing beyond its two leading bytes.
    if (needed > 0 && output == nullptr) return E_POINTER;
    TVRLogBinary(kKwalReturnLog, WORD(needed), 1, answer.data() + 2, "KWAL return");
    if (needed > 0) std::memcpy(output, answer.data() + 2, needed);
    return S_OK;
}

// Differs from KWALSetConfig only in the code byte placed before the command and in the event
// logged for a small buffer.
HRESULT ReaderInner::KWALGetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize, DWORD* length) {
    MethodEvents events(56, count, outputSize);
    return events.exit(
        tvr::com::guarded([&] { return configExchange(kSetupRead, command, count, output, outputSize, length); }));
}

HRESULT ReaderInner::KWALSetConfig(const BYTE* command, DWORD count, BYTE* output, DWORD outputSize, DWORD* length) {
    MethodEvents events(57, count, outputSize);
    return events.exit(
        tvr::com::guarded([&] { return configExchange(kSetupWrite, command, count, output, outputSize, length); }));
}

}  // namespace k7p
