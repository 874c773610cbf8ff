// Reader attributes, trigger, LED and reader-program download: short
// device requests and single-record KWAL settings of group 0x72.
#include "reader_object.h"
#include "kwal_exchange.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>

namespace k7p {
namespace {

// Carries out the reader's attribute, trigger, LED and download calls. The public methods take
// controlLock, obtain the broker and give up if there is none. Attributes then go one of four
// ways: the grid is assembled from two broker attributes, the table's settings travel as KWAL
// records, the two enable flags use short device requests, and the others pass straight to the
// broker. KWAL traffic also takes kwalLock inside kwalExchange, so controlLock comes first in that
// order. A negative device status is returned as the HRESULT.
constexpr BYTE kReaderGroup = 0x72;
constexpr DWORD kRequestTrigger = 2;
constexpr DWORD kRequestLed = 5;
constexpr DWORD kRequestSetGoodReadLed = 6;
constexpr DWORD kRequestGetGoodReadLed = 7;
constexpr DWORD kRequestDownload = 12;
constexpr DWORD kRequestSetScannerEnable = 13;
constexpr DWORD kRequestGetScannerEnable = 14;
// The caller's layout is 68 bytes from broker attribute 64, 4 data bytes from attribute 65 and a
// final 32-bit word: 68 + 4 + 4 = 76.
constexpr DWORD kGridSize = 76;
// A 2-byte little-endian length followed by room for 128 data bytes.
constexpr DWORD kGridRecord = 130;

// The KWAL reader settings carried as attributes.
struct ReaderSetting {
    DWORD attribute;
    // The top two bits give the length of the value and must agree with twoBytes: 0x45 >> 6 is 1
    // and 0x80 >> 6 is 2. An entry that broke this would be written with one length and parsed
    // with another.
    BYTE function;
    bool twoBytes;
    // Consulted for two-byte settings; the one-byte path compares with highest alone.
    DWORD lowest;
    DWORD highest;
};
constexpr ReaderSetting kReaderSettings[] = {
    {TVR_RDRATTR_VOLUME_LEVEL, 0x45, false, 0, 2},
    {TVR_RDRATTR_GOOD_READ_BEEPS_NUMBER, 0x41, false, 0, 2},
    {TVR_RDRATTR_TONE_FREQUENCY, 0x80, true, 1000, 4095},
    {TVR_RDRATTR_GOOD_READ_BEEP_DURATION, 0x81, true, 0, 2550},
    {TVR_RDRATTR_GOOD_READ_LED_DURATION, 0x82, true, 0, 5110},
};

// Null means that the attribute is not a KWAL setting, and callers use that to choose the route.
const ReaderSetting* readerSetting(DWORD attribute) {
    for (const ReaderSetting& s : kReaderSettings)
        if (s.attribute == attribute) return &s;
    return nullptr;
}

// Picks out the attributes handled here as one 32-bit little-endian value. They need the size and
// pointer checks, while the rest reach the broker with the caller's arguments unchanged.
bool needsFourBytes(DWORD attribute) {
    return attribute == TVR_RDRATTR_SCANNER_ENABLE || attribute == TVR_RDRATTR_GOOD_READ_LED_ENABLE ||
           readerSetting(attribute) != nullptr;
}

}  // namespace

// Sends a request of 8 bytes, or 12 when it carries a value, and takes the status from offset 8 of
// the answer. The answer buffer starts as zeros, so status means something only once the returned
// HRESULT has been found to be a success; callers test the two in that order.
HRESULT ReaderInner::deviceRequest(IADCLabelBroker* client, DWORD type, const DWORD* value, DWORD answerType,
                                   DWORD answerSize, std::int32_t& status, DWORD* answerValue) {
    BYTE request[12] = {};
    putLe32(request, type);
    if (value != nullptr) putLe32(request + 8, *value);
    BYTE answer[16] = {};
    putLe32(answer, answerType);
    // The 12-byte answer form goes out with 4 in its second word; the 16-byte form, which also
    // returns a value, leaves that word at zero.
    if (answerSize == 12) putLe32(answer + 4, 4);
    DWORD replied = 0;
    const HRESULT hr =
        client->Write(request, value != nullptr ? 12 : 8, answer, answerSize, &replied, kWriteTimeoutMs);
    status = static_cast<std::int32_t>(le32(answer + 8));
    // Useful with a 16-byte answer. A shorter one ends before this offset.
    if (answerValue != nullptr) *answerValue = le32(answer + 12);
    return hr;
}

// Asks for a single function and takes the first record that matches it. The caller's value is
// left alone on failure.
HRESULT ReaderInner::readReaderSetting(IADCLabelBroker* client, BYTE function, DWORD& value) {
    const BYTE message[] = {0x00, kSetupRead, kReaderGroup, function};
    std::vector<BYTE> answer;
    HRESULT hr = kwalExchange(client, outer_.kwalLock, message, sizeof(message), answer);
    if (FAILED(hr)) return hr;
    std::vector<KwalRecord> records;
    if (FAILED(hr = walkRecords(answer, records))) return hr;
    for (const KwalRecord& r : records) {
        // Records of other groups or functions are passed over, so their presence in the answer
        // does no harm.
        if (r.group != kReaderGroup || r.function != function) continue;
        if (r.length == 1) value = r.value[0];
        else if (r.length == 2) value = DWORD(r.value[0]) << 8 | r.value[1];
        else return K7P_E_SHORT_ANSWER;
        return S_OK;
    }
    // The exchange worked and the answer was well formed, but the setting was not in it.
    return K7P_E_MISSING_RECORD;
}

HRESULT ReaderInner::QueryAttribute(DWORD attribute, BYTE* buffer, DWORD size) {
    MethodEvents events(9, attribute, size);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        // Held until the method returns, so a query made of several broker calls, such as the
        // grid, is not interleaved with another control call on this reader.
        std::lock_guard control(outer_.controlLock);
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        if (attribute == TVR_RDRATTR_PDF417_CRACKLE || attribute == TVR_RDRATTR_PDF417_LED_FLICKER) return E_NOTIMPL;
        if (attribute == TVR_RDRATTR_GRID) {
            if (size < kGridSize) return K7P_E_GRID_SIZE;
            if (buffer == nullptr) return E_POINTER;
            DWORD n = 0;
            // Goes directly into the caller's buffer, so these 68 bytes are already written if the
            // second query fails.
            HRESULT hr = broker->QueryAttribute(64, buffer, 68, &n);
            if (FAILED(hr)) return hr;
            BYTE record[kGridRecord] = {};
            hr = broker->QueryAttribute(65, record, kGridRecord, &n);
            if (FAILED(hr)) return hr;
            const DWORD length = DWORD(record[0]) | DWORD(record[1]) << 8;
            // The attribute has room for 4 data bytes.
            std::memcpy(buffer + 68, record + 2, std::min<DWORD>(length, 4));
            putLe32(buffer + 72, 1);
            return S_OK;
        }
        // The size and pointer are not examined on this route; judging them is left to the broker.
        if (!needsFourBytes(attribute)) {
            DWORD n = 0;
            return broker->QueryAttribute(attribute, buffer, size, &n);
        }
        if (size < 4) return K7P_E_ATTR_SIZE;
        if (buffer == nullptr) return E_POINTER;
        if (const ReaderSetting* s = readerSetting(attribute)) {
            DWORD value = 0;
            const HRESULT hr = readReaderSetting(broker.get(), s->function, value);
            if (FAILED(hr)) return hr;
            putLe32(buffer, value);
            return S_OK;
        }
        const bool scanner = attribute == TVR_RDRATTR_SCANNER_ENABLE;
        std::int32_t status = 0;
        DWORD value = 0;
        // The two flags differ in both the request number and the answer type: 14 with 15 for the
        // scanner, 7 with 8 for the good-read LED.
        const HRESULT hr = deviceRequest(broker.get(), scanner ? kRequestGetScannerEnable : kRequestGetGoodReadLed,
                                         nullptr, scanner ? 15 : 8, 16, status, &value);
        if (FAILED(hr)) return hr;
        // A delivered request can still be refused by the device. Its negative status has the sign
        // of a failed HRESULT, so it can be returned as it is.
        if (status < 0) return static_cast<HRESULT>(status);
        putLe32(buffer, value);
        return S_OK;
    }));
}

// Mirrors QueryAttribute: the same routing and the same order of checks, with the range tests
// added before anything is sent.
HRESULT ReaderInner::SetAttribute(DWORD attribute, const BYTE* buffer, DWORD size) {
    MethodEvents events(10, attribute, size);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        std::lock_guard control(outer_.controlLock);
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        if (attribute == TVR_RDRATTR_PDF417_CRACKLE || attribute == TVR_RDRATTR_PDF417_LED_FLICKER) return E_NOTIMPL;
        if (attribute == TVR_RDRATTR_GRID) {
            // The sizes are checked as the query checks them.
            if (size < kGridSize) return K7P_E_GRID_SIZE;
            if (buffer == nullptr) return E_POINTER;
            // The grid takes two separate writes. If the second fails, the first has already been
            // accepted and is not undone.
            HRESULT hr = broker->SetAttribute(64, buffer, 68);
            if (FAILED(hr)) return hr;
            // The record starts with its data length, 4, low byte first; the unused data bytes are
            // sent as zeros. The last word of the caller's grid is not sent.
            BYTE record[kGridRecord] = {4, 0};
            std::memcpy(record + 2, buffer + 68, 4);
            return broker->SetAttribute(65, record, kGridRecord);
        }
        if (!needsFourBytes(attribute)) return broker->SetAttribute(attribute, buffer, size);
        if (size < 4) return K7P_E_ATTR_SIZE;
        if (buffer == nullptr) return E_POINTER;
        const DWORD value = le32(buffer);
        if (const ReaderSetting* s = readerSetting(attribute)) {
            BYTE message[6] = {0x00, kSetupWrite, kReaderGroup, s->function};
            // Four bytes of code, group and function plus a one-byte value; a two-byte value makes
            // it 6.
            DWORD length = 5;
            if (!s->twoBytes) {
                const BYTE low = BYTE(value);
                if (low > s->highest) {
                    TVRLogEvent(static_cast<DWORD>(K7P_E_VOLUME), attribute, value);
                    return K7P_E_VOLUME;
                }
                message[4] = low;
            } else {
                // Both ends are allowed. For the tone frequency 1000 and 4095 pass, while 999 is
                // logged and refused without reaching the device.
                if (value < s->lowest || value > s->highest) {
                    TVRLogEvent(static_cast<DWORD>(K7P_E_DURATION), attribute, value);
                    return K7P_E_DURATION;
                }
                // The high byte goes first, as readReaderSetting expects it back: 2000 is sent as
                // 07 D0.
                message[4] = BYTE(value >> 8);
                message[5] = BYTE(value);
                length = 6;
            }
            std::vector<BYTE> answer;
            return kwalExchange(broker.get(), outer_.kwalLock, message, length, answer);
        }
        const bool scanner = attribute == TVR_RDRATTR_SCANNER_ENABLE;
        std::int32_t status = 0;
        const HRESULT hr = deviceRequest(broker.get(), scanner ? kRequestSetScannerEnable : kRequestSetGoodReadLed,
                                         &value, 3, 12, status, nullptr);
        if (FAILED(hr)) return hr;
        // A refused enable is reported for both requests.
        return status < 0 ? static_cast<HRESULT>(status) : hr;
    }));
}

// The value of on is sent as given, not reduced to 0 or 1.
HRESULT ReaderInner::TriggerScanner(BOOL on) {
    MethodEvents events(11, static_cast<DWORD>(on));
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        std::lock_guard control(outer_.controlLock);
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        const DWORD value = static_cast<DWORD>(on);
        std::int32_t status = 0;
        const HRESULT hr = deviceRequest(broker.get(), kRequestTrigger, &value, 3, 12, status, nullptr);
        if (FAILED(hr)) return hr;
        return status < 0 ? static_cast<HRESULT>(status) : hr;
    }));
}

// The broker is checked before the LED number, so an uninitialised reader reports that first. One
// LED is accepted here; the good-read LED's enable flag is a separate attribute.
HRESULT ReaderInner::ControlLED(DWORD led, BOOL on) {
    MethodEvents events(14, led, static_cast<DWORD>(on));
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        std::lock_guard control(outer_.controlLock);
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        if (led != TVR_BARCODE_LASER_GOOD_READ_LED) return K7P_E_BAD_LED;
        const DWORD value = static_cast<DWORD>(on);
        std::int32_t status = 0;
        const HRESULT hr = deviceRequest(broker.get(), kRequestLed, &value, 3, 12, status, nullptr);
        if (FAILED(hr)) return hr;
        return status < 0 ? static_cast<HRESULT>(status) : hr;
    }));
}

HRESULT ReaderInner::DownloadBarCodeReader(LPCWSTR file) {
    MethodEvents events(21);
    return events.exit(tvr::com::guarded([&]() -> HRESULT {
        DWORD length = 0;
        // Stops at 120 characters, so an unterminated name is not scanned further. A null name
        // keeps the length at 0 and is reported as empty.
        if (file != nullptr)
            while (length < 120 && file[length] != 0) ++length;
        std::lock_guard control(outer_.controlLock);
        if (length >= 120) return K7P_E_NAME_TOO_LONG;
        if (length == 0) return K7P_E_NAME_EMPTY;
        ClientRef broker(outer_.client());
        if (!broker) return K7P_E_NOT_INITIALIZED;
        // Holds a 12-byte prefix and 120 UTF-16 units. The longest accepted name, 119 units, ends
        // at 12 + 238 = 250, which leaves two zero bytes as its terminator.
        BYTE request[252] = {};
        putLe32(request, kRequestDownload);
        putLe32(request + 8, length);
        // Each unit is split by hand into low and high byte, so the layout does not depend on the
        // host's byte order.
        for (DWORD i = 0; i < length; ++i) {
            request[12 + 2 * i] = BYTE(file[i]);
            request[13 + 2 * i] = BYTE(file[i] >> 8);
        }
        BYTE answer[12] = {};
        putLe32(answer, 3);
        putLe32(answer + 4, 4);
        DWORD replied = 0;
        // The full 252 bytes are sent for any name; the length at offset 8 tells how much of them
        // is the name.
        const HRESULT hr = broker->Write(request, sizeof(request), answer, sizeof(answer), &replied, kWriteTimeoutMs);
        if (FAILED(hr)) return hr;
        const auto status = static_cast<std::int32_t>(le32(answer + 8));
        if (status < 0) {
            // Logged with the device's own status, which is also what the caller receives; the
            // refusal code appears in the log alone.
            TVRLogEvent(static_cast<DWORD>(K7P_E_DOWNLOAD_REFUSED), static_cast<DWORD>(status), 0);
            return static_cast<HRESULT>(status);
        }
        return hr;
    }));
}

}  // namespace k7p
