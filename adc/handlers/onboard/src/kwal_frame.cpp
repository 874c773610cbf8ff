// KWALFrame: message dispatch, item lengths, the read-all lists, setup reads
// and the two configuration control codes.
#include "KwalFrame.h"

#include "KwalRegHelper.h"
#include "TvrHdi.h"

#include "TVREventLog.h"

#include "tvr/platform/errors.h"

#include <algorithm>
#include <cstring>

namespace onboard {

using namespace tvr::hdi;

namespace {

// One row of the read-all table: a setup group and the run of {group, function} pairs that stands
// in for the request {group, 0x00}. length counts bytes, not pairs, so it can serve directly as
// the number of bytes left when the run is walked as input.
struct ReadAllList {
    BYTE group;
    const char* name;
    const BYTE* pairs;
    DWORD length;
};

// The group byte is repeated in each pair because HandleSetupRead walks the list exactly as if the
// requester had sent these bytes. The order of the pairs is therefore the order of the answers in
// the response, here 0x40, 0x58, 0x59 and so on. A list must have an even number of bytes, since a
// lone last byte would be dropped as a cut item.
constexpr BYTE kCodabar[] = {0x40, 0x40, 0x40, 0x58, 0x40, 0x59, 0x40, 0x4C, 0x40, 0x54,
                             0x40, 0x50, 0x40, 0x51, 0x40, 0x52, 0x40, 0x53};
constexpr BYTE kCode93[] = {0x41, 0x40, 0x41, 0x50};
constexpr BYTE kCode39[] = {0x42, 0x40, 0x42, 0x5A, 0x42, 0x58, 0x42, 0x59, 0x42, 0x4C, 0x42, 0x54, 0x42, 0x50};
constexpr BYTE kCode128[] = {0x43, 0x40, 0x43, 0x58, 0x43, 0x4C, 0x43, 0x59, 0x43, 0x50};
constexpr BYTE kInterleaved[] = {0x44, 0x40, 0x44, 0x4C, 0x44, 0x54, 0x44, 0x50, 0x44, 0x51, 0x44, 0x52, 0x44, 0x53};
constexpr BYTE kStandard2of5[] = {0x48, 0x40, 0x48, 0x58, 0x48, 0x4C, 0x48, 0x54,
                                  0x48, 0x50, 0x48, 0x51, 0x48, 0x52, 0x48, 0x53};
constexpr BYTE kUpcEan[] = {0x4B, 0x40, 0x4B, 0x41, 0x4B, 0x42, 0x4B, 0x43, 0x4B, 0x5D, 0x4B, 0x45, 0x4B, 0x46,
                            0x4B, 0x54, 0x4B, 0x55, 0x4B, 0x56, 0x4B, 0x57, 0x4B, 0x58, 0x4B, 0x59, 0x4B, 0x5A,
                            0x4B, 0x5B, 0x4B, 0x5C};
constexpr BYTE kPdf417[] = {0x4C, 0x40, 0x4C, 0x41, 0x4C, 0x58, 0x4C, 0x59, 0x4C, 0x5A,
                            0x4C, 0x5B, 0x4C, 0x5C, 0x4C, 0x5D, 0x4C, 0x5E, 0x4C, 0x5F};

// The group in a row must match the group inside its pairs, as CheckForReadAll compares the row's
// group and the answers carry the group of the pairs. A group without a row, such as 0x45, gets no
// expansion: {0x45, 0x00} goes to the engines as an ordinary item.
constexpr ReadAllList kReadAll[] = {
    {0x40, "Codabar", kCodabar, sizeof kCodabar},
    {0x41, "Code93", kCode93, sizeof kCode93},
    {0x42, "Code39", kCode39, sizeof kCode39},
    {0x43, "Code128", kCode128, sizeof kCode128},
    {0x44, "Interleaved 2 of 5", kInterleaved, sizeof kInterleaved},
    {0x48, "Standard 2 of 5", kStandard2of5, sizeof kStandard2of5},
    {0x4B, "UPCEAN", kUpcEan, sizeof kUpcEan},
    {0x4C, "PDF 417", kPdf417, sizeof kPdf417},
};

// Chooses the branch of HandleSetupRead that answers a group. The symbology groups form one closed
// range, so 0x57 still belongs to it and 0x58 falls through to unsupported; the remaining groups
// are matched one by one.
KwalSetupArea areaOf(BYTE group) {
    if (group >= 0x40 && group <= 0x57) return KWAL_SA_SYMBOLOGY;
    switch (group) {
    case 0x72: return KWAL_SA_GROUP_72;
    case 0x60: return KWAL_SA_MESSAGE_FORMAT;
    case 0x70: return KWAL_SA_TRIGGER_SETTINGS;
    case 0x7B: return KWAL_SA_IMAGER_SETTINGS;
    case 0x71: return KWAL_SA_GROUP_71;
    case 0xFF: return KWAL_SA_ZELMORA;
    default: return KWAL_SA_UNSUPPORTED;
    }
}

// Clamps a byte count to what a WORD holds. A plain cast would wrap, so that 65537 bytes would be
// logged as 1.
WORD logCount(DWORD n) { return WORD(n > 0xFFFF ? 0xFFFF : n); }

}  // namespace

KWALFrame::KWALFrame(CCodeMark* codeMarks, devicelib::CMsgFormat* format, devicelib::CReadIndicator* indicator)
    : codeMarks_(codeMarks), format_(format), indicator_(indicator) {}

// Takes the request code from message[1] and hands what follows the two header bytes to the setup
// handlers. *bytes is cleared before the first check, so the early returns report no response.
// Both buffers need at least two bytes, one pair for the request header and one for the response
// header.
HRESULT KWALFrame::ProcessMessage(WORD, const BYTE* message, DWORD length, BYTE* response, DWORD capacity,
                                  DWORD* bytes) {
    if (bytes != nullptr) *bytes = 0;
    // This check must come before the dispatch: the setup read calls through trigger_ without
    // testing it again.
    if (!Ready()) return E_UNEXPECTED;
    if (message == nullptr || length < 2 || response == nullptr || capacity < 2) return kStatusKwalFailed;
    DWORD written = 0;
    DWORD outcome = 0;
    switch (message[1]) {
    case 0x40: outcome = HandleSetupRead(message + 2, length - 2, response, capacity, &written); break;
    case 0x41: outcome = HandleSetupWrite(message + 2, length - 2, response, capacity, &written, true); break;
    // These two codes are known but refused, so they fail without the event that the default case
    // logs for an unknown code.
    case 0x42:
    case 0x43: return kStatusKwalFailed;
    default: TVRLogEvent(kEventUnknownKwalCode, message[1], 0); return kStatusKwalFailed;
    }
    // The count is passed on even when the handler reports failure. A setup read without items,
    // for example, returns 0 but has already written its two-byte header, so the caller sees
    // kStatusKwalFailed together with a count of 2.
    if (bytes != nullptr) *bytes = written;
    return outcome != 0 ? 0 : kStatusKwalFailed;
}

// Reports the length an item claims, which can be more than left; the caller must compare the two
// before it touches the item's bytes. The area is set even for a cut item, and an unsupported
// group still gets a length so that a walk can step over it.
DWORD KWALFrame::GetCurItemLen(const BYTE* items, DWORD left, bool write, KwalSetupArea* area) {
    if (area != nullptr) *area = KWAL_SA_UNSUPPORTED;
    if (items == nullptr || left == 0) {
        TVRLogString(kLogInfo, "OBD::KWALFrame - GetCurItemLen, No KWAL commands left to process");
        return 0;
    }
    // With a single byte left the function is taken as 0. The result is then 2, more than left,
    // and the caller sees a cut item instead of a read past the end.
    const BYTE group = items[0], function = left > 1 ? items[1] : 0;
    TVRLogString(kLogInfo, "OBD::KWALFrame - GetCurItemLen, SG = 0x%x, FID = 0x%x", group, function);
    const KwalSetupArea a = areaOf(group);
    if (a == KWAL_SA_UNSUPPORTED) TVRLogString(kLogInfo, "OBD::KWALFrame - GetCurItemLen, Unrecognized Setup Group");
    if (area != nullptr) *area = a;
    // Items of a read request carry no value, so the top bits of the function say nothing about
    // their length here.
    if (!write) return 2;
    // The top two bits give the value length for the first three cases: 0x00 to 0x3F has none (2
    // bytes in total), 0x40 to 0x7F one byte (3), and 0x80 to 0xBF two bytes (4). From 0xC0 on, a
    // length field follows.
    switch (function >> 6) {
    case 0:
    case 1:
    case 2: {
        const DWORD n = 2 + (function >> 6);
        TVRLogString(kLogInfo, "OBD::KWALFrame - GetCurItemLen, Returning %d as the size", n);
        return n;
    }
    default: {
        // A length field that is not there yet makes the item longer than
        // what is left, which the callers treat as a cut item.
        if (left < 4) return 4;
        // The 4 covers group, function and the length field itself. The item 60 C0 00 03 followed
        // by three bytes gives 3 + 4 = 7. The widening to DWORD keeps the largest case, 65535 + 4
        // = 65539, from wrapping.
        const DWORD n = (DWORD(items[2]) << 8 | items[3]) + 4;
        TVRLogString(kLogInfo, "OBD::KWALFrame - GetCurItemLen, Size1 = %d, Size2 = %d, Returning %d as the size",
                     items[2], items[3], n);
        return n;
    }
    }
}

// Recognises {group, 0x00} and finds the list to read in its place. A result of 0 covers both an
// ordinary item and a group without a list, and leaves *list and *listLength untouched. The list
// returned is static data, so it stays valid while the caller walks it.
DWORD KWALFrame::CheckForReadAll(const BYTE* item, DWORD left, const BYTE** list, DWORD* listLength) {
    TVRLogString(kLogInfo, "InternalHost, CheckForReadAll Started.");
    TVRLogString(kLogInfo, "InternalHost, start[0] = 0x%02X, start[1] = 0x%02X, size = %d.",
                 item != nullptr && left > 0 ? item[0] : 0, item != nullptr && left > 1 ? item[1] : 0, left);
    if (item == nullptr || left < 2 || item[1] != 0) return 0;
    TVRLogString(kLogInfo, "InternalHost, Found Get All Command.");
    for (const ReadAllList& l : kReadAll) {
        if (l.group != item[0]) continue;
        TVRLogString(kLogInfo, "InternalHost, Using %s predefined buffer.", l.name);
        if (list != nullptr) *list = l.pairs;
        if (listLength != nullptr) *listLength = l.length;
        return 1;
    }
    return 0;
}

// The driver is given a local counter, so a caller may pass null for returned. That count is
// copied out whether or not the call succeeds; without a driver it is 0 and the last error is
// ERROR_INVALID_HANDLE.
BOOL KWALFrame::control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    if (returned != nullptr) *returned = 0;
    if (!driver_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD got = 0;
    const BOOL ok = driver_->DeviceIoControl(code, in, inSize, out, outSize, &got);
    if (returned != nullptr) *returned = got;
    return ok;
}

// The result of the control code is not looked at: the count alone tells the caller whether there
// is an answer, and it stays 0 when there is no driver. The limit to capacity lets callers advance
// by the result without a check of their own.
DWORD KWALFrame::SendGetConfig(const BYTE* items, DWORD length, BYTE* output, DWORD capacity) {
    DWORD got = 0;
    control(TVR_HDI_GET_CONFIG, const_cast<BYTE*>(items), length, output, capacity, &got);
    return std::min(got, capacity);
}

BOOL KWALFrame::SendSetConfig(const BYTE* items, DWORD length) {
    DWORD got = 0;
    if (!control(TVR_HDI_SET_CONFIG, const_cast<BYTE*>(items), length, nullptr, 0, &got)) {
        TVRLogString(kLogError, "InternalHost, TVR_HDI_SET_CONFIG Failed!");
        return FALSE;
    }
    TVRLogString(kLogInfo, "InternalHost, TVR_HDI_SET_CONFIG returned %d bytes.", got);
    return TRUE;
}

// Walks the items and appends each answer behind the two-byte header. The returned status becomes
// 1 as soon as one item is taken as handled and is not reset by later ones, so it does not mean
// that each item produced bytes. codeMarks_, format_ and trigger_ are used without a null check
// and must be set for the items that need them.
DWORD KWALFrame::HandleSetupRead(const BYTE* items, DWORD length, BYTE* response, DWORD capacity, DWORD* bytesOut) {
    TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead, Starting, In Buff Size %d, OutBufSize %d", length,
                 capacity);
    if (bytesOut != nullptr) *bytesOut = 0;
    if (response == nullptr || capacity < 2) return 0;
    response[0] = 0x00;
    response[1] = 0x40;
    // bytes + space equals capacity from here to the end; both are changed together after each
    // item.
    DWORD bytes = 2, space = capacity - 2, status = 0;
    // A null pointer is treated as an empty request. The loop then ends at once, leaving the bare
    // header and status 0.
    if (items == nullptr) length = 0;
    TVRLogBinary(kLogInfo, logCount(length), 1, items, "KWAL bytes");

    const BYTE* in = items;
    DWORD left = length;
    // While this is set, in points into a read-all list and not into the request. For 41 00 42 40
    // the first item is replaced by the four bytes of kCode93 and this points at 42 40. After 41
    // 40 and 41 50 are answered, the walk returns there.
    const BYTE* resumeAt = nullptr;  // the input after a replaced item
    DWORD resumeLeft = 0;
    // The centering window is fetched at most once per request. Top and bottom asked for together
    // thus come from the same reading, and a failed fetch is not repeated for the next edge.
    bool windowRead = false, windowOk = false;
    BYTE window[window::kSize] = {};
    BYTE scratch[512];

    for (;;) {
        DWORD n = GetCurItemLen(in, left, false, nullptr);
        // Ends the current run when nothing is left or when a single byte remains. Past this test
        // at least two bytes are present, which is what makes in[0] and in[1] valid below.
        if (n == 0 || n > left) {
            // The end of a read-all list is not the end of the request: the walk goes back to the
            // saved input first. If that is empty too, the next round comes here with resumeAt
            // null and leaves the loop.
            if (resumeAt == nullptr) break;
            in = resumeAt;
            left = resumeLeft;
            resumeAt = nullptr;
            continue;
        }
        const BYTE* list = nullptr;
        DWORD listLength = 0;
        // Expansion happens only while the request itself is walked. There is just one place to
        // resume from, so expanding inside a list would lose it.
        if (resumeAt == nullptr && CheckForReadAll(in, left, &list, &listLength)) {
            resumeAt = in + 2;
            resumeLeft = left - 2;
            in = list;
            left = listLength;
            continue;
        }
        KwalSetupArea area = KWAL_SA_UNSUPPORTED;
        GetCurItemLen(in, left, false, &area);
        const BYTE group = in[0], function = in[1];
        // Answers are built in place at the end of the response. Bytes written here count only
        // once answer is added to bytes; with answer left at 0 the next item overwrites them.
        BYTE* at = response + bytes;
        DWORD answer = 0;
        switch (area) {
        case KWAL_SA_SYMBOLOGY:
        case KWAL_SA_GROUP_72:
        case KWAL_SA_GROUP_71:
            answer = SendGetConfig(in, 2, at, space);
            status = 1;
            break;
        case KWAL_SA_MESSAGE_FORMAT:
            if (function == KWAL_ID_SYMB) {
                status = 1;
                if (space >= 3) {
                    const DWORD mode = codeMarks_->applicationMode();
                    at[0] = group;
                    at[1] = KWAL_ID_SYMB;
                    at[2] = BYTE(mode);
                    // A mode above 2 is not reported: the three bytes are already in the buffer,
                    // but an answer of 0 leaves them out of the response.
                    answer = mode <= 2 ? 3 : 0;
                    TVRLogString(kLogInfo, "OBD::CMF::CheckForKWALGetOption, Dumping m_eSymIdXmitOption = %d",
                                 format_->m_eSymIdXmitOption);
                } else {
                    TVRLogString(kLogError,
                                 "OBD::CMF::CheckForKWALGetOption, Not enough room in out buffer for "
                                 "m_eSymIdXmitOption = %d bytesOutLeft = %d",
                                 format_->m_eSymIdXmitOption, space);
                }
            } else if (function == KWAL_FID_PREAMBLE || function == KWAL_FID_POSTAMBLE) {
                const bool pre = function == KWAL_FID_PREAMBLE;
                const DWORD size = pre ? format_->preambleSize() : format_->postambleSize();
                const BYTE* amble = pre ? format_->preamble() : format_->postamble();
                // The header is included in the test, so a preamble of 3 bytes needs 7 bytes of
                // space. One that does not fit is left out whole, not cut, and unlike the
                // symbology mode above it does not set status.
                if (size + KWAL_AMBLE_HEADER_SIZE <= space) {
                    at[0] = 0x60;
                    at[1] = function;
                    at[2] = BYTE(size >> 8);
                    at[3] = BYTE(size);
                    std::memcpy(at + 4, amble, size);
                    answer = size + 4;
                    status = 1;
                    // Copying the bytes into a string gives the %s a terminating zero, which the
                    // preamble or postamble is not required to have.
                    TVRLogString(kLogInfo,
                                 pre ? "OBD::CMF::CheckForKWALGetOption, Dumping PreAmble = %s"
                                     : "OBD::KWALFrame::HandleSetupRead, Dumping PostAmble = %s",
                                 std::string(reinterpret_cast<const char*>(amble), size).c_str());
                } else {
                    TVRLogString(kLogError,
                                 pre ? "OBD::CMF::CheckForKWALGetOption, Not enough room in out buffer for preamble. "
                                       "size = %d bytesOutLeft = %d"
                                     : "OBD::CMF::CheckForKWALGetOption, Not enough room in out buffer for "
                                       "postamble. size = %d bytesOutLeft = %d",
                                 size, space);
                }
            }
            break;
        case KWAL_SA_TRIGGER_SETTINGS:
            TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead Found KWAL_SA_TRIGGER_SETTINGS command");
            if (function == 0x81 || function == 0x82) {
                status = 1;
                BYTE value[4];
                // The buffer starts at 100, so that is the duration reported if the control code
                // succeeds without filling it in.
                PutU32(value, 100);
                const bool sticky = function == 0x82;
                DWORD got = 0;
                if (control(sticky ? TVR_HDI_GET_AIMER_STICKY_DURATION : TVR_HDI_GET_AIMER_DURATION, nullptr, 0, value,
                            4, &got)) {
                    const DWORD d = GetU32(value);
                    if (space >= 4) {
                        at[0] = 0x70;
                        at[1] = function;
                        // The value goes out as two bytes, high byte first, as a function in the
                        // 0x80 range requires: a duration of 300 is sent as 01 2C.
                        at[2] = BYTE(d >> 8);
                        at[3] = BYTE(d);
                        answer = 4;
                    }
                    TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead Get Aimer duration = %d\r\n", d);
                } else {
                    TVRLogString(kLogError,
                                 sticky ? "OBD::KWALFrame::HandleSetupRead TVR_HDI_GET_AIMER_STICKY_DURATION IOCTL "
                                          "Failed!\r\n"
                                        : "OBD::KWALFrame::HandleSetupRead TVR_HDI_GET_AIMER_DURATION IOCTL Failed!\r\n");
                }
            } else if (function == 0x40 || function == 0x46) {
                status = 1;
                const bool trigger = function == 0x40;
                BYTE value[4] = {};
                DWORD mode = 0;
                if (control(trigger ? TVR_HDI_GET_TRIGGER_MODE : TVR_HDI_GET_SCANNER_MODE, nullptr, 0, value, 4,
                            &mode)) {
                    if (space >= 3) {
                        at[0] = 0x70;
                        at[1] = function;
                        at[2] = BYTE(mode);
                        answer = 3;
                    }
                    TVRLogString(kLogInfo,
                                 trigger ? "OBD HandleSetupRead trigger mode = %d" : "OBD HandleSetupRead scanner mode = %d",
                                 mode);
                } else {
                    TVRLogString(kLogError,
                                 trigger ? "OBD HandleSetupRead TVR_HDI_GET_TRIGGER_MODE IOCTL Failed! Error 0x%08x"
                                         : "OBD HandleSetupRead TVR_HDI_GET_SCANNER_MODE IOCTL Failed! Error 0x%08x",
                                 GetLastError());
                }
            } else if (function == 0x41) {
                status = 1;
                if (space >= 3) {
                    at[0] = 0x70;
                    at[1] = 0x41;
                    // Any nonzero enable value is reported as 1, since the item has a one-byte
                    // value.
                    at[2] = trigger_->GetScannerEnable() != 0 ? 1 : 0;
                    answer = 3;
                }
            }
            break;
        case KWAL_SA_IMAGER_SETTINGS:
            TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead Found KWAL_SA_IMAGER_SETTINGS command");
            status = 1;
            if (function == 0x40) {
                answer = SendGetConfig(in, 2, at, space);
            } else if (function == 0x41 || function == 0x42) {
                BYTE value = 0;
                DWORD got = 0;
                if (control(function == 0x41 ? TVR_HDI_GET_LIGHTINGMODE : TVR_HDI_GET_LIGHT_GOAL, nullptr, 0, &value,
                            1, &got)) {
                    if (space >= 3) {
                        at[0] = 0x7B;
                        at[1] = function;
                        at[2] = value;
                        answer = 3;
                    }
                } else {
                    TVRLogString(kLogError, function == 0x41
                                                ? "OBD::KWALFrame::HandleSetupRead TVR_HDI_GET_LIGHTINGMODE IOCTL Failed!"
                                                : "OBD::KWALFrame::HandleSetupRead TVR_HDI_GET_LIGHT_GOAL IOCTL Failed!");
                }
            } else {
                // Every imager function other than 0x40 to 0x42 comes here, so even an unsupported
                // one triggers the window fetch, and its own error is logged only if that fetch
                // succeeded.
                if (!windowRead) {
                    windowRead = true;
                    DWORD got = 0;
                    windowOk = control(TVR_HDI_GET_CENTERING_WINDOW, nullptr, 0, window, window::kSize, &got) != FALSE;
                }
                if (!windowOk) {
                    TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupRead TVR_HDI_GET_CENTERING_WINDOW Failed, not "
                                            "returning imager window commands!\r\n");
                } else if (function == KWAL_FID_IMG_RECT_TOP || function == KWAL_FID_IMG_RECT_BOTTOM) {
                    const DWORD edge = GetU32(window + (function == KWAL_FID_IMG_RECT_TOP ? window::kTop : window::kBottom));
                    if (space >= 4) {
                        at[0] = 0x7B;
                        at[1] = function;
                        at[2] = BYTE(edge >> 8);
                        at[3] = BYTE(edge);
                        answer = 4;
                    }
                } else if (function != KWAL_FID_IMG_RECT_LEFT && function != KWAL_FID_IMG_RECT_RIGHT) {
                    TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupRead Unsupported Imager FID! FID = 0x%x",
                                 function);
                }
            }
            break;
        case KWAL_SA_ZELMORA: {
            status = 1;
            // The engines' answer goes to scratch so that the code marks can build theirs directly
            // in the response. Limiting the request to the smaller of space and the scratch size
            // means the copy further down fits both buffers. If the engines answer nothing, the
            // code marks are not asked and the item yields no bytes.
            const DWORD got = SendGetConfig(in, 2, scratch, std::min<DWORD>(space, sizeof scratch));
            if (got != 0) {
                DWORD n3 = 0;
                if (codeMarks_->GetZelmoraTransmitAnswer(in, 2, at, space, &n3)) {
                    answer = n3;
                } else {
                    std::memcpy(at, scratch, got);
                    answer = got;
                }
            }
            break;
        }
        case KWAL_SA_UNSUPPORTED:
            TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupRead Unsupported KWAL Setup Group! SG = 0x%x", group);
            // An unknown group does not fail the request. One that holds nothing else still
            // succeeds, with just the two-byte header as its response.
            status = 1;
            break;
        }
        // The limit keeps the subtraction below from wrapping around if a length obtained from
        // elsewhere, such as n3, exceeds the space.
        answer = std::min(answer, space);
        in += 2;
        left -= 2;
        space -= answer;
        bytes += answer;
        TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead Added %d bytes to output stream", answer);
        TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead %d bytes written out so far", bytes);
        // The shortest answer that carries a value takes 3 bytes, so with less space the walk
        // stops and the remaining items go unanswered. This leaves the loop but not the function:
        // the answers collected so far are still returned with their status.
        if (space < 3 || bytes >= capacity) {
            TVRLogString(kLogError,
                         "OBD::KWALFrame::HandleSetupRead Response buffer too full for another response! "
                         "*pdwBytesReturned = %d, dwRespBufferSize = %d",
                         bytes, capacity);
            break;
        }
        TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupRead Proccessed Command, bytesInLeft = %d", left);
    }
    TVRLogBinary(kLogInfo, logCount(bytes), 1, response, "KWAL bytes");
    TVRLogString(kLogInfo, "InternalHost, Exiting HandleSetupRead *pdwBytesReturned is %d", bytes);
    TVRLogString(kLogInfo, "InternalHost, Exiting HandleSetupRead fStatusReturn is %d", status);
    if (bytesOut != nullptr) *bytesOut = bytes;
    return status;
}

// Without a store path this does nothing, so items can be applied before SetSettingsStore has been
// called.
void KWALFrame::storeItem(const BYTE* item, DWORD length) {
    if (store_.empty()) return;
    CKwalRegHelper::SaveConfigToReg(store_.c_str(), item, length);
}

}  // namespace onboard
