// The K7P request engine: setup reads from the settings store, setup writes
// into Maprola commands, the group pass.
#include "K7PRequestEngine.h"

#include "CRegistry.h"
#include "KwalRegHelper.h"
#include "SequenceByte.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace k7pdh {

namespace {

using k7p::kErrorText;
using k7p::kInfoText;

// Joins group and function into one number for the log, so 0x43 and 0x58 show as 0x4358. The
// record must hold at least two bytes.
DWORD gidFid(const BYTE* record) { return DWORD(record[0]) << 8 | record[1]; }

// Adds all n bytes or none, so a list never ends in part of a record. The length must not exceed
// the capacity on entry, or the unsigned subtraction would wrap.
bool append(BYTE* list, DWORD capacity, DWORD* length, const BYTE* data, DWORD n) {
    if (n > capacity - *length) return false;
    std::memcpy(list + *length, data, n);
    *length += n;
    return true;
}

DWORD readHandlerValue(CRegistry& key, LPCWSTR name) {
    DWORD v = 0;
    key.QueryValue(name, &v);
    return v;
}

}  // namespace

// Without a separate writer, commands go out through the link itself.
K7PRequestEngine::K7PRequestEngine(LPCWSTR portKey, k7p::CK7PProtocol& link, k7p::PacketWriter* writer)
    : portKey_(portKey), link_(link), writer_(writer != nullptr ? *writer : link) {
    char16_t path[kKwalPathChars];
    CKwalRegHelper::BuildDevConfigPath(path, portKey, kDevConfigSubkey);
    storePath_ = path;
    {
        CRegistry key;
        key.SetThrowMode(true);
        key.Open(HKEY_LOCAL_MACHINE, kHandlerKey);
        maxBytes_ = readHandlerValue(key, u"K7PMaxNumByte");
        delay_ = readHandlerValue(key, u"K7PDelay");
    }
    // The order matters: the custom identifier manager and the message format take the raw
    // pointers made just above them, and both need the store path and the limits read from the
    // registry.
    codeMarks_ = std::make_unique<CCodeMark>();
    comm_ = std::make_unique<k7p::CCommContainer>(link_, k7p::kK7PComm);
    customIds_ = std::make_unique<k7p::CCustomIdMgr>(storePath_.c_str(), writer_, maxBytes_, delay_, codeMarks_.get());
    msgFormat_ = std::make_unique<CMsgFormat>(storePath_.c_str(), writer_, maxBytes_, delay_, customIds_.get(),
                                              codeMarks_.get());
}

K7PRequestEngine::~K7PRequestEngine() = default;

// Sorts a record by its group and returns its length, which can be more than what is left; the
// caller must compare the two. With withValue false a record is just the group and function pair
// of a read.
DWORD K7PRequestEngine::GetCurItemLen(const BYTE* records, DWORD left, bool withValue, DWORD* kind) {
    if (left == 0) return 0;
    const BYTE group = records[0];
    if (group >= 0x40 && group <= 0x4D) *kind = kKindSymbology;
    else if (group == 0x72) *kind = kKindBeeper;
    else if (group == 0x60) *kind = kKindMsgFormat;
    else if (group == 0x70) *kind = kKindTrigger;
    else if (group == k7p::kCommGroup) *kind = kKindComm;
    else {
        *kind = kKindUnsupported;
        TVRLogString(kInfoText, "K7PDH::GetCurItemLen: Unsupported GID: %0x\n\r", group);
    }
    if (!withValue) return 2;
    // Returning 2 for a single remaining byte makes the caller's length check fail, so it stops
    // instead of reading past the end.
    if (left < 2) return 2;
    // The top two bits of the function give the size of the value: 0x41 has one byte, so 3 in all,
    // and 0x80 has two, so 4. From 0xC0 up a two-byte length follows, so 60 C1 00 02 0D 0A counts
    // 4 + 2 = 6.
    switch (records[1] >> 6) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    default: return left < 4 ? 4 : 4 + (DWORD(records[2]) << 8 | records[3]);
    }
}

bool K7PRequestEngine::CommandValid(const BYTE* record) const {
    bool valid;
    // Group 0x60 has to come first, because its functions 0xC0 and 0xC1 are ambles and would
    // otherwise be taken for custom identifiers by the next test.
    if (record[0] == 0x60) valid = CMsgFormat::CommandValid(record[0], record[1]);
    else if (record[1] >= 0xC0 && record[1] <= 0xC3) valid = customIds_->CommandValid(record[0], record[1]);
    else valid = FindItem(record[0], record[1]) != nullptr;
    if (!valid) TVRLogString(kInfoText, "K7PDH::CommandValid. Does not support: dwGidFid:0x%X\r\n", gidFid(record));
    return valid;
}

DWORD K7PRequestEngine::ProcessRequest(DWORD sequence, const BYTE* message, DWORD length, BYTE* response,
                                       DWORD size, DWORD* bytes) {
    *bytes = 0;
    // Both handlers write a two-byte response header without a check of their own and skip two
    // message bytes, so these minimum sizes must hold before either is called.
    if (message == nullptr || length < 2 || response == nullptr || size < 2) {
        TVRLogEvent(kStatusUnknownCode, length, 0);
        return kStatusUnknownCode;
    }
    sequenceByte_ = k7p::KwalSequenceByte(sequence);
    TVRLogString(kInfoText, "K7PDH::ProcessRequest, Type:0x%X, dwBytesToWrite:%d\r\n", message[1], length);
    DWORD status;
    // The second message byte selects the operation: 0x40 reads and is answered with 0x50, 0x41
    // writes and is answered with 0x51. Any other type leaves the response empty.
    if (message[1] == 0x40) status = HandleSetupRead(message + 2, length - 2, response, size, bytes);
    else if (message[1] == 0x41) status = HandleSetupWrite(message + 2, length - 2, response, size, bytes);
    else {
        status = kStatusUnknownCode;
        TVRLogEvent(kStatusUnknownCode, gidFid(message), 0);
    }
    TVRLogString(kInfoText, "K7PDH::ProcessRequest Exit, hrStatus:0x%X, *pdwBytesReturned:%d\r\n", status, *bytes);
    return status;
}

// Works in two steps. The loop answers trigger and comm items at once and collects the other pairs
// in a list, which one store call answers at the end. Answers from the store therefore follow the
// trigger and comm answers, whatever the order of the request.
DWORD K7PRequestEngine::HandleSetupRead(const BYTE* records, DWORD length, BYTE* response, DWORD size,
                                        DWORD* bytes) {
    TVRLogString(kInfoText, "K7PDH::HandleSetupRead Entry, In Buff Size %d, OutBufSize %d\n\r", length, size);
    TVRLogBinary(kInfoText, static_cast<WORD>(std::min<DWORD>(length, 0xFFFF)), 1, records, "HSRead:");
    response[0] = sequenceByte_;
    response[1] = 0x50;
    *bytes = 2;
    DWORD status = 0;
    BYTE list[kReadListMax];
    DWORD listLength = 0;
    bool overflow = false;
    // Steps through whole pairs; an odd last byte is ignored.
    for (DWORD at = 0; at + 2 <= length; at += 2) {
        const BYTE* r = records + at;
        DWORD kind = 0;
        GetCurItemLen(r, length - at, false, &kind);
        switch (kind) {
        case kKindSymbology:
        case kKindBeeper:
        case kKindMsgFormat:
            // Function 0 asks for the whole group and is expanded into one pair for each function
            // in its table row. A group without a row is logged, and the read goes on with the
            // next pair.
            if (r[1] == 0) {
                const GroupRow* group = FindGroup(r[0]);
                if (group == nullptr) {
                    TVRLogEvent(kWarningNoItemList, r[0], 0);
                    break;
                }
                for (DWORD i = 0; i < group->count && !overflow; ++i) {
                    const BYTE pair[2] = {r[0], group->functions[i]};
                    overflow = !append(list, sizeof list, &listLength, pair, 2);
                }
            } else if (CommandValid(r)) {
                overflow = !append(list, sizeof list, &listLength, r, 2);
            }
            break;
        case kKindTrigger:
            if (r[1] == 0x41) {
                // The answer comes from the live trigger state and not from the store; without a
                // trigger object it is 0.
                const BYTE answer[3] = {0x70, 0x41,
                                        BYTE(trigger_ != nullptr && trigger_->hwTriggerEnabled ? 1 : 0)};
                append(response, size, bytes, answer, 3);
            }
            break;
        case kKindComm: {
            DWORD n = 0;
            // Writes directly behind what the response already holds, so the count must be added
            // before the next item is answered.
            status = comm_->HandleSetupRead(r, 2, response + *bytes, size - *bytes, &n);
            *bytes += n;
            break;
        }
        default:
            TVRLogString(kInfoText, "K7PDH::HandleSetupRead - Unsupport GIDs: %0x\n\r", r[0]);
            break;
        }
        if (overflow) break;
    }
    // A read whose expansions pass the read list is refused whole.
    if (overflow) {
        TVRLogString(kErrorText, "K7PDH::HandleSetupRead - Read list too long, more than %d bytes\n\r",
                     kReadListMax);
        TVRLogString(kInfoText, "K7PDH::HandleSetupRead Exit, hr:%0x, pdwBytesReturned:%d\n\r",
                     kStatusResponseSmall, *bytes);
        return kStatusResponseSmall;
    }
    if (listLength > 0) {
        const DWORD left = size - *bytes;
        // A pair of two bytes is counted as three in the answer, the value added: a list of 6
        // bytes expects 6 + 3 = 9.
        const DWORD expected = listLength + listLength / 2;
        if (left < expected) {
            TVRLogString(kErrorText,
                         "K7PDH::HandleSetupRead - Resp buffer Too Small, Resp Buff Size:%d, Expected:%d\n\r", left,
                         expected);
            status = kStatusResponseSmall;
        } else {
            BYTE missing[kReadListMax];
            DWORD answered = 0, missed = 0;
            status = CKwalRegHelper::GetConfigFromReg(storePath_.c_str(), list, listLength, response + *bytes, left,
                                                      &answered, missing, sizeof missing, &missed);
            *bytes += answered;
            if (missed > 0)
                TVRLogString(kInfoText, "K7PDH::HandleSetupRead: Some read configs are missing, dwBytesMissing:%d\n\r",
                             missed);
        }
    }
    TVRLogBinary(kInfoText, static_cast<WORD>(*bytes), 1, response, "HSetupRead:");
    TVRLogString(kInfoText, "K7PDH::HandleSetupRead Exit, hr:%0x, pdwBytesReturned:%d\n\r", status, *bytes);
    return status;
}

// Checks one record against the item table, then queues its command, or puts it on one of two
// lists for GroupPass, and saves it. A record that is refused is copied to the response instead,
// if it fits. The return value is 0 in both cases, so the echoed bytes are what reveals a refusal.
DWORD K7PRequestEngine::ToMaprolaCmd(BYTE* record, DWORD length, k7p::CK7PCmdSet& commands, BYTE* symList,
                                     DWORD* symLength, BYTE* lenList, DWORD* lenLength, BYTE* response, DWORD space,
                                     DWORD* bytes) {
    *bytes = 0;
    const BYTE value = length >= 3 ? record[2] : 0;
    TVRLogString(kInfoText,
                 "K7PDH::ToMaprolaCmd Entry: To Set: dwGidFid:%0x, value:%d, m_fOnline: %d, SendOffLineFlag:%d",
                 gidFid(record), value, m_fOnline, SendOffLineFlag);
    // The table covers one-byte values only, so a record of any other length finds no row and is
    // treated as unsupported.
    const ItemRow* row = length == 3 ? FindItem(record[0], record[1]) : nullptr;
    bool valid = row != nullptr && value >= row->minimum && value <= row->maximum;
    if (row != nullptr && !valid && SendOffLineFlag) {
        // A stored value the table no longer takes is replayed as the
        // default, unless the default is outside the range as well.
        if (row->defaultValue < row->minimum || row->defaultValue > row->maximum) {
            TVRLogString(kInfoText, "K7PDH::ToMaprolaCmd: dwGidFid:0x%X value %d and its default are out of range, "
                                    "skipped",
                         gidFid(record), value);
            return 0;
        }
        // Changes the caller's record in place, so the default is also what is converted and saved
        // below. With a range of 0 to 2 and a default of 1, a stored 5 is replayed and saved as 1.
        record[2] = row->defaultValue;
        valid = true;
        if (row->conversion == Conversion::Command)
            TVRLogString(kInfoText, "**K7PDH::ToMaprolaCmd**: Default: dwGidFid:%0x, value: %d\r\n", gidFid(record),
                         record[2]);
    }
    if (!valid) {
        if (row == nullptr)
            TVRLogString(kInfoText, "K7PDH::ToMaprolaCmd: dwGidFid:0x%X is not found in the Table:", gidFid(record));
        else
            TVRLogString(kInfoText, "K7PDH::ToMaprolaCmd: dwGidFid:0x%X is found but invalid range.", gidFid(record));
        if (response != nullptr && length <= space) {
            std::memcpy(response, record, length);
            *bytes = length;
            TVRLogString(kInfoText, "K7PDH::ToMaprolaCmd: Unsupport dwGidFid: 0x%X. Save %d bytes to Response Buffer",
                         gidFid(record), length);
            TVRLogBinary(kInfoText, static_cast<WORD>(length), 1, record, "TEC:Resp:");
        } else {
            TVRLogString(kInfoText, "K7PDH::ToMaprolaCmd: Response buffer too small: size left:%d, expected: %d\n\r",
                         space, length);
        }
        return 0;
    }
    const BYTE v = record[2];
    switch (row->conversion) {
    case Conversion::Command:
        // The value itself is the index, not its distance from the minimum, so a row needs command
        // entries up to its maximum. The range check above keeps the index inside.
        if (m_fOnline) commands.AddAndProcess({row->commands[v].bytes, row->commands[v].length});
        break;
    case Conversion::Symbology:
        // Symbology and length records wait on their lists, because the group converters work on
        // the collected records and run only once the whole message has been read.
        if (!append(symList, kPassListMax, symLength, record, 3))
            TVRLogString(kInfoText, "K7PDH::SYM_FIXEDUP Buffer is too small: size left:%d, expected: %d\r\n",
                         kPassListMax - *symLength, 3);
        break;
    case Conversion::Length:
        if (!append(lenList, kPassListMax, lenLength, record, 3))
            TVRLogString(kInfoText, "K7PDH::BC_LEN_FIXEDUP Buffer is too small: size left:%d, expected: %d\r\n",
                         kPassListMax - *lenLength, 3);
        break;
    case Conversion::Character:
        // The command is the row's first entry used as a prefix, followed by the converted
        // character. If the character cannot be converted, no command is queued.
        if (m_fOnline) {
            BYTE command[8];
            const MaprolaCmd& prefix = row->commands[0];
            std::memcpy(command, prefix.bytes, prefix.length);
            DWORD count = 0;
            if (k7p::ConvertCharacter(v, command + prefix.length, &count) == 0)
                commands.AddAndProcess({command, prefix.length + count});
        }
        break;
    }
    // Reached whether or not the scanner is online, so a setting made offline is kept in the
    // store.
    CKwalRegHelper::SaveOneByteItem(storePath_.c_str(), record);
    return 0;
}

// Runs the converter of the first record's group over the list, then repeats with the records it
// left over, until none remain. A group without a row or converter ends the pass, and the records
// still waiting are not converted.
DWORD K7PRequestEngine::GroupPass(const BYTE* items, DWORD length, k7p::CK7PCmdSet& commands) {
    BYTE work[kPassListMax], out[kPassListMax];
    // Cuts the length to whole three-byte records within the buffers; 20 becomes 18.
    length = std::min<DWORD>(length, kPassListMax) / 3 * 3;
    std::memcpy(work, items, length);
    DWORD status = 0;
    while (length >= 3) {
        const GroupRow* group = FindGroup(work[0]);
        if (group == nullptr) {
            TVRLogEvent(kStatusNoGroup, work[0], 0);
            return kStatusNoGroup;
        }
        if (group->converter == nullptr) {
            TVRLogEvent(kStatusNoConverter, work[0], 0);
            return kStatusNoConverter;
        }
        DWORD left = 0;
        // Each round must shrink the list. This also bounds the copy below, since what is left is
        // then smaller than the work buffer's current content.
        status = group->converter(*this, work, length, commands, out, &left);
        // A converter that took nothing would meet the same records again.
        if (left >= length) break;
        std::memcpy(work, out, left);
        length = left;
    }
    return status;
}

// Applies the records one by one in message order. The response is the two-byte header followed by
// whatever the item handlers hand back.
DWORD K7PRequestEngine::HandleSetupWrite(const BYTE* records, DWORD length, BYTE* response, DWORD size,
                                         DWORD* bytes) {
    response[0] = sequenceByte_;
    response[1] = 0x51;
    *bytes = 2;
    TVRLogString(kInfoText, "K7PDH::HandleSetupWrite Entry, dwSize: %d bytes\n\r", length);
    TVRLogBinary(kInfoText, static_cast<WORD>(std::min<DWORD>(length, 0xFFFF)), 1, records, "HSetUpWrite:");
    // One command set serves the whole message, so table commands and the group passes after the
    // loop share it. Ambles and the identifier mode do not use it.
    k7p::CK7PCmdSet commands(writer_, maxBytes_, delay_);
    BYTE symList[kPassListMax], lenList[kPassListMax];
    DWORD symLength = 0, lenLength = 0;
    DWORD status = 0;
    for (DWORD at = 0; at < length;) {
        DWORD kind = 0;
        const DWORD n = GetCurItemLen(records + at, length - at, true, &kind);
        // A record cut short ends the loop, since the start of the next one can't be known.
        // Records before it stay applied. For example 60 C0 00 05 with only two text bytes claims
        // 9 bytes where 6 are left.
        if (n < 2 || n > length - at) break;
        // Works on a copy because ToMaprolaCmd may replace the value with the default; the request
        // buffer stays as received.
        std::vector<BYTE> copy(records + at, records + at + n);
        BYTE* item = copy.data();
        at += n;
        BYTE* out = response + *bytes;
        const DWORD space = size - *bytes;
        DWORD echoed = 0;
        switch (kind) {
        case kKindSymbology:
            // Functions 0xC0 to 0xC3 in a symbology group are custom identifiers with a length
            // field, so they go to their own manager and never reach the one-byte table.
            if (item[1] >= 0xC0 && item[1] <= 0xC3) {
                status = customIds_->SetUserId(item, n, out, space, &echoed, true);
                break;
            }
            if (n == 3) {
                if (item[0] == 0x43 && item[1] == 0x58) codeMarks_->SetGs1IdentifierFlag(item[2]);
                // Passes the value of 43 40 on under 43 42 as well, so 43 40 01 sets both entries
                // in the code marks: first 43 42 01 here, then 43 40 01 by the range test below.
                if (item[0] == 0x43 && item[1] == 0x40) {
                    const BYTE gs1[3] = {0x43, 0x42, item[2]};
                    codeMarks_->SetSymbologyEnable(gs1, 3);
                }
                if (item[1] >= 0x40 && item[1] <= 0x43) codeMarks_->SetSymbologyEnable(item, 3);
            }
            status = ToMaprolaCmd(item, n, commands, symList, &symLength, lenList, &lenLength, out, space, &echoed);
            break;
        case kKindBeeper:
            status = ToMaprolaCmd(item, n, commands, symList, &symLength, lenList, &lenLength, out, space, &echoed);
            break;
        case kKindMsgFormat:
            if (item[1] == 0xC0 || item[1] == 0xC1)
                status = msgFormat_->HandleAmble(item, n, out, space, &echoed, m_fOnline != 0, true);
            else if (item[1] == 0x40)
                status = msgFormat_->HandleIdXmit(item, n, out, space, &echoed, m_fOnline != 0, true);
            break;
        case kKindTrigger:
            // Skipped while SendOffLineFlag is set, so a replay does not touch the trigger. Any
            // value other than 1 switches it off.
            if (item[1] == 0x41 && n == 3 && !SendOffLineFlag) {
                status = HandleHwTrigger(item[2] == 1 ? 1 : 0);
                // A status with the top bit set is negative as a LONG and means failure, so the
                // store keeps the old setting when the trigger could not be changed.
                if (static_cast<LONG>(status) >= 0) CKwalRegHelper::SaveOneByteItem(storePath_.c_str(), item);
            }
            break;
        case kKindComm:
            status = comm_->HandleSetupWrite(item, n, out, space, &echoed);
            break;
        default:
            // An unknown group is handed back whole or, if it does not fit, left out, so the
            // response never holds part of a record.
            if (n <= space) {
                std::memcpy(out, item, n);
                echoed = n;
            }
            break;
        }
        *bytes += echoed;
    }
    // The passes must come before Send, as they add their commands to the same set. Offline the
    // two lists are dropped, but ToMaprolaCmd has already saved their values.
    if (m_fOnline) {
        if (symLength > 0) status = GroupPass(symList, symLength, commands);
        if (lenLength > 0) status = GroupPass(lenList, lenLength, commands);
        commands.Send();
    }
    // Runs online and offline alike, after the queued commands have been sent. Its status replaces
    // the earlier one only if it is not 0, so a success here does not hide an item's failure.
    if (const DWORD finished = comm_->Finish(); finished != 0) status = finished;
    TVRLogBinary(kInfoText, static_cast<WORD>(*bytes), 1, response, "HSW Exit:");
    TVRLogString(kInfoText, "K7PDH::HandleSetupWrite Exit, dwBytesLeft: %d, fStatusReturn:%d\n\r", size - *bytes,
                 status);
    return status;
}

}  // namespace k7pdh
