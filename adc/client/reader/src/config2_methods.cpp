// IK7PConfig2: the symbology identifier mode and characters, the option
// stubs, the preamble and postamble, Code 11 and the two PDF417 options.
#include "reader_object.h"
#include "kwal_exchange.h"

#include <algorithm>
#include <cstring>

namespace k7p {
namespace {

// These methods read and write reader settings by exchanging setup messages with the broker. A
// message starts with 0x00 and a read or write code; a read then lists {group, function} pairs,
// while a write lists whole records with their data. The methods that build their own messages
// send them through exchange and pick the answer apart after its first two bytes. The plainer
// settings hand a descriptor and an array of values to runGetter or runSetter. Work that can throw
// runs inside tvr::com::guarded, and its result passes through events.exit.
constexpr BYTE kMessageFormat = 0x60;
constexpr BYTE kIdModeFunction = 0x40;
constexpr BYTE kPreambleFunction = 0xC0;  // + 1: the postamble
constexpr DWORD kAffixMax = 20;
constexpr DWORD kIdItemBytes = 5;         // SymbologyIdItem: u32 index, u8 character
constexpr DWORD kIdRecordBytes = 5;       // {group, function, 0, 1, character}
// With 5 bytes a record and the 2 leading bytes, 50 records make a message of 252 bytes;
// SetSymbologyIdChars checks that figure against kMaxMessage at compile time.
constexpr DWORD kIdRecordsMax = 50;
constexpr DWORD kLastStubType = 4;
constexpr DWORD kLastStub2Type = 2;

constexpr HRESULT kBadAffixSelector = K7P_E_AFFIX_SELECTOR;
constexpr HRESULT kAffixTooLong = K7P_E_AFFIX_TOO_LONG;
constexpr HRESULT kBadAffixSelectorSet = K7P_E_AFFIX_SELECTOR_SET;

// Linear search for the table row of a pair. The row number is the index callers see in their
// items, so reordering kSymbologyIdTable changes the meaning of indexes they already hold. Returns
// -1 for a pair outside the table.
int idIndexOf(BYTE group, BYTE function) {
    for (std::size_t i = 0; i < kSymbologyIdRows; ++i)
        if (kSymbologyIdTable[i][0] == group && kSymbologyIdTable[i][1] == function) return int(i);
    return -1;
}

}  // namespace

// The one way to the broker for the hand-built messages here. Without a client it fails before
// anything is sent; otherwise the reader object's kwalLock goes along with the message.
HRESULT ReaderInner::exchange(const BYTE* message, DWORD length, std::vector<BYTE>& answer) {
    ClientRef broker(outer_.client());
    if (!broker) return K7P_E_NOT_INITIALIZED;
    return kwalExchange(broker.get(), outer_.kwalLock, message, length, answer);
}

// Sets the result to TVR_NO_CHANGE before asking, so a failed exchange or an answer without the
// record leaves that value and not a stale one.
HRESULT ReaderInner::GetSymbologyIdMode(DWORD* mode) {
    MethodEvents events(60);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (mode == nullptr) return E_POINTER;
        *mode = TVR_NO_CHANGE;
        const BYTE request[] = {0x00, kSetupRead, kMessageFormat, kIdModeFunction};
        std::vector<BYTE> answer;
        HRESULT hr = exchange(request, sizeof request, answer);
        if (FAILED(hr)) return hr;
        std::vector<KwalRecord> records;
        if (FAILED(hr = walkRecords(answer, records))) return hr;
        for (const KwalRecord& r : records) {
            // Records for other settings, or with a value that is not exactly one byte, are passed
            // over; if none fits, the call ends in K7P_E_MISSING_RECORD.
            if (r.group == kMessageFormat && r.function == kIdModeFunction && r.length == 1) {
                *mode = r.value[0];
                return S_OK;
            }
        }
        return K7P_E_MISSING_RECORD;
    }));
}

HRESULT ReaderInner::SetSymbologyIdMode(DWORD mode) {
    MethodEvents events(61, mode);
    return events.exit(tvr::com::guarded([&] { return runSetter(kSymbologyIdMode, &mode, nullptr, 0); }));
}

// Reads the identifier characters of all table rows in one exchange. The count is in items of 5
// bytes, not in bytes, and must cover the whole table even if the reader answers with fewer
// records.
HRESULT ReaderInner::GetSymbologyIdChars(void* items, DWORD count, DWORD* returned) {
    MethodEvents events(62, count);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (returned != nullptr) *returned = 0;
        if (count < kSymbologyIdRows) return K7P_E_DETAILS_SIZE;
        if (items == nullptr || returned == nullptr) return E_POINTER;
        BYTE* out = static_cast<BYTE*>(items);
        // Items left unfilled keep index 0xFFFFFFFF, which SetSymbologyIdChars skips as out of
        // range, so they do no harm if the array is handed back.
        std::memset(out, 0xFF, std::size_t(count) * kIdItemBytes);
        std::vector<BYTE> request{0x00, kSetupRead};
        for (const auto& row : kSymbologyIdTable) request.insert(request.end(), {row[0], row[1]});
        std::vector<BYTE> answer;
        const HRESULT hr = exchange(request.data(), DWORD(request.size()), answer);
        if (FAILED(hr)) return hr;
        // Counted records are 4 bytes and their data, any other 3; a record
        // that would run past the answer ends the walk unread.
        DWORD written = 0;
        std::size_t at = 2;
        while (written < count && at + 2 <= answer.size()) {
            const BYTE group = answer[at], function = answer[at + 1];
            std::size_t recordBytes = 3;
            std::size_t dataLength = 1;
            // A negative length marks a function whose record carries its own two-byte count, high
            // byte first. A count of 00 01 gives a record of 4 + 1 = 5 bytes.
            if (valueLengthOf(function) < 0) {
                if (at + 4 > answer.size()) break;
                dataLength = std::size_t(answer[at + 2]) << 8 | answer[at + 3];
                recordBytes = 4 + dataLength;
            }
            if (at + recordBytes > answer.size()) break;
            // Records for pairs outside the table are stepped over without using up an item, so
            // items are packed in the order of the answer and not by row.
            const int index = idIndexOf(group, function);
            if (index >= 0) {
                BYTE* item = out + std::size_t(written) * kIdItemBytes;
                putLe32(item, DWORD(index));
                // Takes the first data byte: offset 5 - 1 = 4 in a counted record with one
                // character, offset 3 - 1 = 2 in an uncounted one. An empty counted record gives
                // 0.
                item[4] = dataLength > 0 ? answer[at + recordBytes - dataLength] : 0;
                ++written;
            }
            at += recordBytes;
        }
        *returned = written;
        return S_OK;
    }));
}

// Gathers all characters into one write message, so an item list that is too long is refused
// before the reader sees any of it.
HRESULT ReaderInner::SetSymbologyIdChars(const void* items, DWORD count) {
    MethodEvents events(63, count);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (items == nullptr && count > 0) return E_POINTER;
        const BYTE* in = static_cast<const BYTE*>(items);
        std::vector<BYTE> message{0x00, kSetupWrite};
        DWORD records = 0;
        for (DWORD i = 0; i < count; ++i) {
            const BYTE* item = in + std::size_t(i) * kIdItemBytes;
            const DWORD index = le32(item);
            // Skipped items do not count towards the limit of 50; only those that become records
            // do.
            if (index >= kSymbologyIdRows) continue;
            if (++records > kIdRecordsMax) return K7P_E_MESSAGE_TOO_LONG;
            message.insert(message.end(),
                           {kSymbologyIdTable[index][0], kSymbologyIdTable[index][1], 0x00, 0x01, item[4]});
        }
        // With nothing to write, the call succeeds without needing a client.
        if (records == 0) return S_OK;
        static_assert(2 + kIdRecordBytes * kIdRecordsMax <= kMaxMessage);
        std::vector<BYTE> answer;
        return exchange(message.data(), DWORD(message.size()), answer);
    }));
}

// No value is delivered for any type: types 0 to 4 with room for 4 bytes answer E_NOTIMPL,
// everything else S_OK. S_OK therefore does not mean that the buffer was filled.
HRESULT ReaderInner::GetOption(DWORD type, BYTE*, DWORD size) {
    return size < 4 || type > kLastStubType ? S_OK : E_NOTIMPL;
}

HRESULT ReaderInner::SetOption(DWORD type, const void*) { return type <= kLastStubType ? E_NOTIMPL : S_OK; }

HRESULT ReaderInner::GetOption2(DWORD type, BYTE*, DWORD size) {
    if (type > kLastStub2Type) return S_OK;
    return size >= 4 ? E_NOTIMPL : S_OK;
}

// Only type 2 has an effect: it keeps a 32-bit little-endian value, read bytewise so the caller's
// pointer needs no alignment. Types 0 and 1 answer E_NOTIMPL, and higher ones are accepted and
// ignored.
HRESULT ReaderInner::SetOption2(DWORD type, const void* value) {
    if (type <= 1) return E_NOTIMPL;
    if (type == kLastStub2Type) {
        if (value == nullptr) return E_POINTER;
        option2Value_ = le32(static_cast<const BYTE*>(value));
    }
    return S_OK;
}

// The selector is added to the function code: 0 asks for 0xC0, 1 for 0xC1. The buffer must hold at
// least 20 bytes, however short the stored text is.
HRESULT ReaderInner::GetPreamblePostamble(DWORD which, BYTE* buffer, DWORD size, DWORD* length) {
    MethodEvents events(66, which, size);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (length != nullptr) *length = 0;
        if (which > 1 || size < kAffixMax) return kBadAffixSelector;
        if (buffer == nullptr || length == nullptr) return E_POINTER;
        const BYTE function = BYTE(kPreambleFunction + which);
        const BYTE request[] = {0x00, kSetupRead, kMessageFormat, function};
        std::vector<BYTE> answer;
        const HRESULT hr = exchange(request, sizeof request, answer);
        if (FAILED(hr)) return hr;
        // The first record must be the one asked for, whole within the answer.
        if (answer.size() < 6 || answer[2] != kMessageFormat || answer[3] != function) return K7P_E_MISSING_RECORD;
        // The count is high byte first, unlike the little-endian items above: 00 05 means 5 bytes,
        // so the answer must have at least 11.
        const DWORD n = DWORD(answer[4]) << 8 | answer[5];
        // The subtraction cannot wrap, because answers under 6 bytes were turned away just before.
        if (n > answer.size() - 6) return K7P_E_SHORT_ANSWER;
        *length = n;
        // An empty text clears the first 20 bytes of the buffer. Otherwise only the copied bytes
        // change, so callers must go by the length and not look for a terminator.
        if (n == 0) std::memset(buffer, 0, kAffixMax);
        else std::memcpy(buffer, answer.data() + 6, std::min(n, size));
        return S_OK;
    }));
}

HRESULT ReaderInner::SetPreamblePostamble(DWORD which, const BYTE* data, DWORD length) {
    MethodEvents events(67, which, length);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        if (length > kAffixMax) return kAffixTooLong;
        if (which > 1) return kBadAffixSelectorSet;
        if (data == nullptr && length > 0) return E_POINTER;
        // The length goes out high byte first, so the longest text, 20 bytes, is sent as 00 14.
        // Length 0 sends a record without data, and data may then be null.
        std::vector<BYTE> message{0x00, kSetupWrite, kMessageFormat, BYTE(kPreambleFunction + which),
                                  BYTE(length >> 8), BYTE(length)};
        message.insert(message.end(), data, data + length);
        std::vector<BYTE> answer;
        return exchange(message.data(), DWORD(message.size()), answer);
    }));
}

HRESULT ReaderInner::GetCode11(DWORD* decode, DWORD* checkTransmit, DWORD* checkDigits) {
    MethodEvents events(71);
    DWORD* const out[] = {decode, checkTransmit, checkDigits};
    return events.exit(tvr::com::guarded([&] { return runGetter(kCode11, out, nullptr, nullptr, nullptr); }));
}

HRESULT ReaderInner::SetCode11(DWORD decode, DWORD checkTransmit, DWORD checkDigits) {
    MethodEvents events(72, checkTransmit, checkDigits);
    // The order of the values must stay the same as that of the pointers in GetCode11, since both
    // use the kCode11 descriptor.
    const DWORD values[] = {decode, checkTransmit, checkDigits};
    return events.exit(tvr::com::guarded([&] { return runSetter(kCode11, values, nullptr, 0); }));
}

HRESULT ReaderInner::GetPdf417Options(DWORD* optionA, DWORD* optionB) {
    MethodEvents events(73);
    DWORD* const out[] = {optionA, optionB};
    return events.exit(tvr::com::guarded([&] { return runGetter(kPdf417Options, out, nullptr, nullptr, nullptr); }));
}

HRESULT ReaderInner::SetPdf417Options(DWORD optionA, DWORD optionB) {
    MethodEvents events(74, optionA, optionB);
    const DWORD values[] = {optionA, optionB};
    return events.exit(tvr::com::guarded([&] { return runSetter(kPdf417Options, values, nullptr, 0); }));
}

}  // namespace k7p
