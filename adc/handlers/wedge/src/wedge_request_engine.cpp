// The wedge's KWAL setup reads and writes.
#include "WedgeRequestEngine.h"

#include "KwalRegHelper.h"
#include "SequenceByte.h"

#include "TVREventLog.h"

#include "tvr/platform/com.h"
#include "tvr/platform/sync.h"

#include <cstring>

namespace wedge {

namespace {

// Answers KWAL setup messages: ProcessRequest picks the read or write handler by the message's
// second byte, and each handler walks the records and builds its reply behind a two-byte header.
// All writers share the count in *bytes, which must stay at or below capacity because the room
// left is an unsigned subtraction. A piece that does not fit is dropped whole, so a reply never
// holds part of one. Amble records go to ambles_, comm records to comm_, and the scanner trigger
// is changed through trigger_ and port_.
void append(BYTE* response, DWORD capacity, DWORD* bytes, const BYTE* data, DWORD n) {
    if (n <= capacity - *bytes) {
        std::memcpy(response + *bytes, data, n);
        *bytes += n;
    }
}

}  // namespace

WedgeRequestEngine::WedgeRequestEngine(LPCWSTR portKey, LPCWSTR subkey, WedgeSerialPort& port, LPCWSTR storePath,
                                       WedgeAmbles& ambles)
    : portKey_(portKey), subkey_(subkey), storePath_(storePath), port_(port), ambles_(ambles) {
    comm_ = std::make_unique<k7p::CCommContainer>(port_, k7p::kWedgeComm);
}

// Returns 0 for an empty rest, leaving category untouched. Without a value a record is just its
// group and function bytes, hence 2; with one, the length comes from CKwalRegHelper. An unknown
// group is only logged and still gets a length, so the caller can step over it.
DWORD WedgeRequestEngine::GetCurItemLen(const BYTE* item, DWORD remaining, bool withValue, ItemCategory* category) {
    if (remaining == 0) return 0;
    const BYTE group = item[0];
    if (group >= 0x40 && group <= 0x4D) *category = ItemCategory::Symbology;
    else if (group == 0x60) *category = ItemCategory::MessageFormat;
    else if (group == 0x63) *category = ItemCategory::CommSettings;
    else if (group == 0x70) *category = ItemCategory::ScannerEnable;
    else if (group == 0x72) *category = ItemCategory::Unsupported72;
    else {
        *category = ItemCategory::Other;
        TVRLogString(kInfoText, "WedgeDH::GetCurItemLen: Unsupported GID: %0x\n\r", group);
    }
    if (!withValue) return 2;
    return CKwalRegHelper::GetItemLength(item, remaining, true);
}

DWORD WedgeRequestEngine::ProcessRequest(DWORD sequence, const BYTE* message, DWORD length, BYTE* response,
                                         DWORD size, DWORD* bytes) {
    *bytes = 0;
    if (message == nullptr || length < 2) return 0;
    TVRLogString(kInfoText, "WedgeDH::::ProcessRequest, Type:0x%X, dwBytesToWrite:%d\r\n", message[1], length);
    // Set before the dispatch, because both handlers put this byte first in their reply.
    sequenceByte_ = k7p::KwalSequenceByte(sequence);
    DWORD status = 0;
    // Any other message type falls through with status 0 and no reply bytes.
    if (message[1] == 0x40) status = HandleSetupRead(message + 2, length - 2, response, size, bytes);
    else if (message[1] == 0x41) status = HandleSetupWrite(message + 2, length - 2, response, size, bytes);
    TVRLogString(kInfoText, "WedgeDH::ProcessRequest Exit, hrStatus:0x%X, *pdwBytesReturned:%d\r\n", status, *bytes);
    return status;
}

DWORD WedgeRequestEngine::HandleSetupRead(const BYTE* records, DWORD length, BYTE* response, DWORD capacity,
                                          DWORD* bytes) {
    TVRLogString(kInfoText, "WedgeDH::HandleSetupRead Entry, In Buff Size %d, OutBufSize %d\n\r", length, capacity);
    *bytes = 0;
    if (capacity < 2) return 0;
    response[0] = sequenceByte_;
    response[1] = 0x50;
    *bytes = 2;
    TVRLogString(kInfoText, "WedgeDH::HandleSetupRead Entry, received %d bytes\n\r", length);
    TVRLogBinary(kInfoText, static_cast<WORD>(length & 0xFFFF), 1, records, "HSetupRead:");
    DWORD result = 0;
    // A read request is a list of two-byte group and function pairs; an odd last byte is ignored.
    // With one-byte ambles, 60 C0 60 C1 is answered by the sequence byte, 50, 60 C0 00 01 3C, 60
    // C1 00 01 3E.
    for (DWORD at = 0; at + 2 <= length; at += 2) {
        const BYTE group = records[at], function = records[at + 1];
        if (group == 0x60 && (function == 0xC0 || function == 0xC1)) {
            DWORD n = 0;
            const auto amble = function == 0xC0 ? ambles_.preamble(&n) : ambles_.postamble(&n);
            TVRLogString(kInfoText, function == 0xC0 ? "WedgeDH::HandleSetupRead. Preamble len: %d"
                                                     : "WedgeDH::HandleSetupRead. Postamble len: %d",
                         n);
            // Header and text are checked together, since two separate append calls could
            // otherwise emit the header and drop the text. A skipped amble does not stop later,
            // smaller records from being answered.
            if (4 + n > capacity - *bytes) {
                TVRLogString(kInfoText, "WedgeDH::HandleSetupRead. Output buffer too small");
                continue;
            }
            // The length goes out high byte first: 1 becomes 00 01, 258 becomes 01 02.
            const BYTE head[4] = {group, function, static_cast<BYTE>(n >> 8), static_cast<BYTE>(n)};
            append(response, capacity, bytes, head, 4);
            append(response, capacity, bytes, amble.data(), n);
        } else if (group == 0x70 && function == 0x41) {
            const BYTE answer[3] = {0x70, 0x41, BYTE(trigger_ != nullptr && trigger_->hwTriggerEnabled ? 1 : 0)};
            append(response, capacity, bytes, answer, 3);
        } else if (group == k7p::kCommGroup) {
            DWORD n = 0;
            result = comm_->HandleSetupRead(records + at, 2, response + *bytes, capacity - *bytes, &n);
            *bytes += n;
        }
    }
    TVRLogString(kInfoText, "WedgeDH::HandleSetupRead Exit, hr:%0x, pdwBytesReturned:%d\n\r", result, *bytes);
    return result;
}

DWORD WedgeRequestEngine::HandleSetupWrite(const BYTE* records, DWORD length, BYTE* response, DWORD capacity,
                                           DWORD* bytes) {
    *bytes = 0;
    // With no room for the header the message is refused before any record is applied.
    if (capacity < 2) return 0;
    response[0] = sequenceByte_;
    response[1] = 0x51;
    *bytes = 2;
    TVRLogString(kInfoText, "WedgeDH::HandleSetupWrite Entry, dwSize: %d bytes\n\r", length);
    for (DWORD at = 0; at < length;) {
        ItemCategory category{};
        // Record lengths vary with their values, so each one has to be measured to find where the
        // next begins.
        const DWORD n = GetCurItemLen(records + at, length - at, true, &category);
        // A record that runs past the message ends it; what is left is not taken.
        if (n == 0 || n > length - at) break;
        const BYTE* item = records + at;
        at += n;
        if (item[0] == 0x60 && (item[1] == 0xC0 || item[1] == 0xC1)) {
            DWORD echoed = 0;
            ambles_.ApplyAmbleItem(item, n, response + *bytes, capacity - *bytes, &echoed, save_ != 0);
            *bytes += echoed;
        } else if (item[0] == 0x70 && item[1] == 0x41 && n == 3) {
            // Only the value 1 turns the trigger on; any other turns it off. The record is stored
            // only after the change succeeded, so a failed one does not reach the registry here.
            if (static_cast<LONG>(ApplyHwTriggerSetting(item[2] == 1 ? 1 : 0)) >= 0)
                CKwalRegHelper::SaveConfigToReg(storePath_.c_str(), item, n);
        } else if (item[0] == k7p::kCommGroup) {
            DWORD echoed = 0;
            comm_->HandleSetupWrite(item, n, response + *bytes, capacity - *bytes, &echoed);
            *bytes += echoed;
        } else {
            // Records that no branch above handles are echoed as they came, with nothing applied.
            append(response, capacity, bytes, item, n);
        }
    }
    // Runs once after the loop, also when a bad length ended it early, and its status is the
    // result of the whole write.
    const DWORD status = comm_->Finish();
    TVRLogString(kInfoText, "WedgeDH::HandleSetupWrite Exit, dwBytesLeft: %d, fStatusReturn:%d\n\r",
                 capacity - *bytes, status);
    return status;
}

// The device enable (portEnabled) decides how much happens: with the port enabled it is opened or
// closed at once, otherwise the setting is only saved and the event stays reset.
DWORD WedgeRequestEngine::ApplyHwTriggerSetting(DWORD enable) {
    devicelib::DecodedTethTrigger& t = *trigger_;
    if (enable != 0) {
        if (t.portEnabled) {
            if (const HRESULT hr = t.SetAndSaveHwTrigger(enable); FAILED(hr)) return static_cast<DWORD>(hr);
            // The port is opened before the event is set, so that a reader woken by it does not
            // find the port still closed.
            const DWORD status = port_.Open(false);
            t.readingSuspended = 0;
            SetEvent(t.readEvent);
            return status;
        }
        ResetEvent(t.readEvent);
        t.SaveHwTrigger(enable);
        t.readingSuspended = 0;
        return 0;
    }
    if (t.portEnabled) {
        // The event is reset and the suspension marked before Close ends a blocked read; in the
        // other order the reader could come back and find the event still set.
        ResetEvent(t.readEvent);
        t.readingSuspended = 1;
        port_.Close();
        return static_cast<DWORD>(t.SetAndSaveHwTrigger(0));
    }
    ResetEvent(t.readEvent);
    t.readingSuspended = 1;
    t.SaveHwTrigger(0);
    return 0;
}

}  // namespace wedge
