// tvrGetSetConfig: get, test, set and cleanup of a KWAL setting object, and
// the handlers of the object table's rows.
#include "KwalObjects.h"

#include "SubAgentUnicode.h"
#include "TVREventLog.h"

#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"

#include <array>
#include <cstdio>
#include <new>
#include <utility>

namespace {

constexpr DWORD kTrace = 0x41570000;
constexpr DWORD kError = 0xC1570000;

// Puts the status in the variable binding and returns the same value, so a handler's result and
// the binding's error state agree when it ends with "return fail(vb, n)".
tvr_SnmpStatus fail(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
    vb.setErrorStat(status);
    return status;
}

tvr_SnmpStatus accept(tvr_SnmpVarBind& vb) {
    vb.setValid();
    return 0;
}

// The port is the last sub-identifier of the OID: one ending in .7.2 gives 2. A missing or empty
// OID gives 0, and the caller passes that on to kwalConfigFor.
ULONG portOf(const tvr_SnmpVarBind& vb) {
    const tvr_SnmpOID* oid = vb.getOID();
    return oid != nullptr && oid->countSubIDs() > 0 ? oid->getIDAt(oid->countSubIDs()) : 0;
}

// The value bytes of an OCTET STRING as UTF-16, at most `units` of them;
// nothing when the bytes are not UTF-8.
std::optional<std::u16string> wideOf(const tvr_SnmpOctStr& value, std::size_t units) {
    const std::uint8_t* source = value.data();
    const std::uint8_t* end = source + value.getLength();
    // UTF-16 needs no more units than UTF-8 has bytes, so the byte count plus one is enough room
    // for the converted text.
    std::u16string wide(value.getLength() + 1, u'\0');
    char16_t* target = wide.data();
    if (value.getLength() > 0 &&
        ConvertUTF8toUCS2(&source, end, &target, wide.data() + wide.size()) != conversionOK)
        return std::nullopt;
    // The conversion moves target past the last unit written, so the difference is the real
    // length. With an empty value target has not moved and the text becomes empty.
    wide.resize(static_cast<std::size_t>(target - wide.data()));
    if (wide.size() > units) wide.resize(units);
    return wide;
}

// The escaped get text as UTF-8, at most 120 bytes, never cutting an
// escape (a cut one would read back as another character).
std::string utf8Value(const std::u16string& escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size();) {
        std::size_t step = 1;
        // The step is the length of one unit that must stay whole: \x5C takes 4 characters, \n
        // takes 2 and a plain character 1.
        if (escaped[i] == u'\\' && i + 1 < escaped.size()) step = escaped[i + 1] == u'x' ? 4 : 2;
        if (i + step > escaped.size()) step = escaped.size() - i;
        // The test comes before anything of the unit is copied. With 118 bytes out and \x5C next,
        // 118 + 4 exceeds 120, so the text ends at 118 bytes.
        if (out.size() + step > KWAL_VALUE_BYTES) break;
        for (std::size_t k = 0; k < step; ++k) {
            // Escaped texts hold printable ASCII only.
            const char16_t c = escaped[i + k];
            out.push_back(static_cast<char>(c < 0x80 ? c : '?'));
        }
        i += step;
    }
    return out;
}

}  // namespace

// Shared worker of the table's rows. items holds group and function bytes in pairs. A null widths
// selects Integer mode; otherwise widths must have one entry for each pair. A get reads and
// formats, a set reads the old state, writes and keeps an undo record, and a later cleanup for the
// same instance takes that record. The status is returned and also set in vb.
tvr_SnmpStatus tvrGetSetConfig(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb,
                               const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type, const BYTE* items,
                               DWORD itemBytes, long marker, bool characterFlag, const int* widths) {
    TVRLogEvent(0x41570030, 0, 0);
    IK7PConfig3* reader = access.kwalConfigFor(portOf(vb));
    if (reader == nullptr) {
        TVRLogEvent(KWAL_EVT_NO_READER, 0, 0);
        return fail(vb, 129);
    }
    KwalFormat format;
    // Six bytes make three items; the bound i + 1 < itemBytes keeps the loop from reading half a
    // pair.
    for (DWORD i = 0; i + 1 < itemBytes; i += 2) format.items.push_back({items[i], items[i + 1]});
    if (widths != nullptr) format.widths.assign(widths, widths + format.items.size());
    // The null test comes first, so characterFlag has no effect on an integer object.
    const KwalMode mode = widths == nullptr ? KwalMode::Integer : characterFlag ? KwalMode::Character : KwalMode::Text;
    // The group of the first item, used in the error log texts only.
    const unsigned group = itemBytes > 0 ? items[0] : 0;

    switch (op) {
    case SNMP_OP_GET: {
        BYTE answer[KWAL_ANSWER_BYTES] = {};
        DWORD length = 0;
        const HRESULT hr = reader->KWALGetConfig(items, itemBytes, answer, KWAL_ANSWER_BYTES, &length);
        TVRLogString(kTrace,
                     "CKWALSubAgentAccessPrimary::tvrGetSetConfig - Return from Get, rgbReplyBuff[2] = %d  "
                     "pdwReplyBuffSize = %d",
                     answer[2], static_cast<int>(length));
        if (FAILED(hr)) {
            TVRLogString(kError, "KWALSubAgent-tvrGetSetConfig - SNMP GET error: KWALGetConfig() hr = 0x%08X  GID = 0x%02X",
                         static_cast<unsigned>(hr), group);
            return fail(vb, 13);
        }
        // The span must not run past answer, so a reported length above the buffer size is cut to
        // it.
        const std::size_t used = length < KWAL_ANSWER_BYTES ? length : KWAL_ANSWER_BYTES;
        const KwalGetValue value = FormatKwalAnswer(std::span<const std::uint8_t>(answer, used), format, mode, marker);
        if (mode == KwalMode::Integer) {
            vb.bindInt32(static_cast<LONG>(value.value));
        } else {
            // Escaping comes before the byte limit because it makes the text longer: one control
            // character becomes two or four bytes. Cutting first could still exceed the limit.
            const std::string bytes = utf8Value(EscapeKwalText(value.text));
            vb.bindOctStr(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
        }
        return accept(vb);
    }
    // A query checks no more than that a reader exists for the port; the device is not asked.
    case SNMP_OP_QUERY: return accept(vb);
    case SNMP_OP_SET: {
        // Owned here until keepUndo takes it over. Each return before that call frees the record,
        // so a set refused early leaves nothing to undo.
        std::unique_ptr<KwalUndoRecord> record;
        try {
            record = std::make_unique<KwalUndoRecord>();
            record->transaction = id;
        } catch (const std::bad_alloc&) {
            RaiseException(KWAL_E_OUT_OF_MEMORY, 0, 0, nullptr);
        }
        // The old values have to be read before the write, as this answer is what the cleanup
        // sends back to restore them.
        const HRESULT read =
            reader->KWALGetConfig(items, itemBytes, record->answer, KWAL_ANSWER_BYTES, &record->answerLength);
        if (FAILED(read)) {
            TVRLogString(kError, "tvrGetSetConfig: SNMP SET error: pIK7PConfig->KWALGetConfig() hr = 0x%08X; GID = 0x%02X",
                         static_cast<unsigned>(read), group);
            return fail(vb, 13);
        }
        // The cleanup passes this length along with the answer buffer, so it may not exceed the
        // buffer's size.
        if (record->answerLength > KWAL_ANSWER_BYTES) record->answerLength = KWAL_ANSWER_BYTES;
        const tvr_SnmpVar* value = vb.getVar();
        // The type is checked before the casts below, which rely on it: integer objects take an
        // INTEGER, both text modes an OCTET STRING.
        const BYTE wanted = mode == KwalMode::Integer ? SNMP_TYPE_INTEGER : SNMP_TYPE_OCTET_STRING;
        if (value == nullptr || value->getType() != wanted) return fail(vb, 7);
        std::u16string text;
        if (mode == KwalMode::Integer) {
            char digits[16];
            // The number goes on as decimal text so that BuildKwalRecords has one input form for
            // all modes. The longest, -2147483648, needs 12 bytes with its terminator.
            std::snprintf(digits, sizeof digits, "%ld",
                          static_cast<long>(static_cast<const tvr_SnmpInt32*>(value)->getValue()));
            for (const char* p = digits; *p != 0; ++p) text.push_back(static_cast<char16_t>(*p));
        } else {
            const auto& octets = static_cast<const tvr_SnmpOctStr&>(*value);
            // The limit counts the bytes as sent, before unescaping: \x41 counts as four although
            // it sets one character.
            if (octets.getLength() > KWAL_VALUE_BYTES) return fail(vb, 8);
            const std::optional<std::u16string> wide = wideOf(octets, KWAL_SET_TEXT_CHARS);
            if (!wide) return fail(vb, 10);
            text = UnescapeKwalText(*wide);
            // A text may leave out trailing fields (they stay as they are)
            // but not end inside one: its value would be made up.
            if (!format.endsOnField(text.size())) return fail(vb, 8);
        }
        const std::vector<std::uint8_t> records = BuildKwalRecords(text, format, mode, marker);
        // No records means that every field held the marker or was left out. Nothing is written
        // and no undo record is kept, so a later cleanup finds none of this set's and succeeds.
        if (records.empty()) return accept(vb);
        BYTE answer[KWAL_ANSWER_BYTES] = {};
        DWORD length = 0;
        const HRESULT hr = reader->KWALSetConfig(records.data(), static_cast<DWORD>(records.size()), answer,
                                                 KWAL_ANSWER_BYTES, &length);
        // The read succeeded: its record is kept also when the write fails,
        // for the scanner may hold part of the records and the undo puts
        // every item back.
        access.keepUndo(instance, std::move(record));
        if (FAILED(hr)) {
            TVRLogString(kError, "tvrGetSetConfig - SNMP SET error: KWALSetConfig() hr = 0x%08X  GID = 0x%02X",
                         static_cast<unsigned>(hr), group);
            return fail(vb, 13);
        }
        return accept(vb);
    }
    case SNMP_OP_CLEANUP: {
        tvr_SnmpStatus status = 0;
        // The record is taken whatever the cleanup type is, so it is dropped after a successful
        // set too. It is null when the set wrote nothing or stopped before its write.
        const std::unique_ptr<KwalUndoRecord> record = access.takeUndo(instance);
        if (record != nullptr && type == CLEANUP_UNDO && record->answerLength > 0) {
            BYTE answer[KWAL_ANSWER_BYTES] = {};
            DWORD length = 0;
            const HRESULT hr =
                reader->KWALSetConfig(record->answer, record->answerLength, answer, KWAL_ANSWER_BYTES, &length);
            if (FAILED(hr)) {
                TVRLogString(kError,
                             "KWALSubAgent-tvrGetSetConfig - SNMP Cleanup error: KWALSetConfig() hr = 0x%08X  GID = 0x%02X",
                             static_cast<unsigned>(hr), group);
                status = 15;
            }
        }
        return status == 0 ? accept(vb) : fail(vb, status);
    }
    default: return fail(vb, 5);
    }
}

namespace {

// A row's items, widths and entry text, made once.
struct PreparedObject {
    std::vector<BYTE> items;
    std::vector<int> widths;
    std::string entryText;
};

// Entry n belongs to row n of KwalObjectTable(), an order the handlers rely on. The list is built
// on the first call and is constant afterwards, so the data pointers handed to tvrGetSetConfig
// stay valid.
const std::vector<PreparedObject>& prepared() {
    static const std::vector<PreparedObject> objects = [] {
        std::vector<PreparedObject> out;
        for (const KwalObject& object : KwalObjectTable()) {
            const KwalFormat format = ParseKwalFormat(object);
            PreparedObject p;
            for (const KwalItem& item : format.items) {
                // Items are flattened to group, function, group, function, the form that
                // tvrGetSetConfig takes apart again and the reader gets as its request.
                p.items.push_back(item.group);
                p.items.push_back(item.function);
            }
            p.widths = format.widths;
            p.entryText = std::string("CKWALSubAgentAccessPrimary::") + object.name + " - Function entry";
            out.push_back(std::move(p));
        }
        return out;
    }();
    return objects;
}

// The handler signature has no argument for the table row, so the row is a template parameter and
// each row gets a function of its own.
template <std::size_t Row>
tvr_SnmpStatus objectHandler(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                             const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) {
    const KwalObject& object = KwalObjectTable()[Row];
    const PreparedObject& p = prepared()[Row];
    if (object.entryEvent != 0) TVRLogEvent(object.entryEvent, 0, 0);
    else TVRLogString(kTrace, "%s", p.entryText.c_str());
    // The null widths pointer is how an integer row tells tvrGetSetConfig its mode; the other two
    // modes differ by the character flag.
    return tvrGetSetConfig(access, op, msg, vb, instance, id, type, p.items.data(), static_cast<DWORD>(p.items.size()),
                           object.marker, object.mode == KwalMode::Character,
                           object.mode == KwalMode::Integer ? nullptr : p.widths.data());
}

template <std::size_t... Rows>
constexpr std::array<KwalObjectHandler, sizeof...(Rows)> makeHandlers(std::index_sequence<Rows...>) {
    return {&objectHandler<Rows>...};
}

// The count is the number of rows that get a handler. It must follow the object table:
// objectHandler indexes the table with its row unchecked, and a row beyond the count gets null
// from KwalObjectHandlerAt.
constexpr auto kHandlers = makeHandlers(std::make_index_sequence<78>());

}  // namespace

KwalObjectHandler KwalObjectHandlerAt(std::size_t row) { return row < kHandlers.size() ? kHandlers[row] : nullptr; }
