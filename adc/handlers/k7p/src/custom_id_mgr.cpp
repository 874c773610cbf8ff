// The custom symbology identifiers and the code marks behind them.
#include "CustomIdMgr.h"

#include "K7PCmdSet.h"
#include "KwalRegHelper.h"

#include "TVREventLog.h"

#include "tvr/platform/clock.h"

#include <algorithm>
#include <cstring>

namespace k7p {

// Each row holds a group and function pair, the code mark letter that goes with it, and the
// three-byte command prefix SendCustomSymIds sends. Group 0x4B appears with four functions and
// 0x4C with two, so a lookup needs both bytes.
const std::array<CustomIdRow, kCustomIdRows> kCustomIdTable = {{
    {0x40, 0xC0, 'A', {0x45, 0x59, 0x04}}, {0x41, 0xC0, 'B', {0x45, 0x59, 0x0D}},
    {0x42, 0xC0, 'C', {0x45, 0x59, 0x01}}, {0x43, 0xC0, 'D', {0x45, 0x59, 0x0B}},
    {0x44, 0xC0, 'E', {0x45, 0x59, 0x02}}, {0x45, 0xC0, 'F', {0x45, 0x59, 0x0E}},
    {0x46, 0xC0, 'G', {0x45, 0x59, 0x0A}}, {0x47, 0xC0, 'H', {0x45, 0x59, 0x0C}},
    {0x48, 0xC0, 'I', {0x45, 0x59, 0x03}}, {0x49, 0xC0, 'J', {0x45, 0x59, 0x0F}},
    {0x4A, 0xC0, 'K', {0x45, 0x59, 0x10}}, {0x4B, 0xC0, 'L', {0x45, 0x59, 0x08}},
    {0x4B, 0xC1, 'M', {0x45, 0x59, 0x09}}, {0x4B, 0xC2, 'N', {0x45, 0x59, 0x07}},
    {0x4B, 0xC3, 'O', {0x45, 0x59, 0x06}}, {0x4C, 0xC0, 'P', {0x45, 0x59, 0x13}},
    {0x4C, 0xC1, 'Q', {0x45, 0x59, 0x19}},
}};

// Fills every entry with its default first, then lets the stored records overwrite them. If the
// registry read fails, the defaults simply stay in force.
CCustomIdMgr::CCustomIdMgr(LPCWSTR storePath, PacketWriter& link, DWORD maxPacketBytes, DWORD delayMs,
                           CCodeMark* codeMarks)
    : storePath_(storePath != nullptr ? storePath : u""), link_(link), maxBytes_(maxPacketBytes), delay_(delayMs),
      codeMarks_(codeMarks) {
    BYTE pairs[2 * kCustomIdRows];
    for (std::size_t i = 0; i < kCustomIdRows; ++i) {
        const CustomIdRow& r = kCustomIdTable[i];
        // The default identifier is one byte long and equals the code mark itself, so the first
        // row starts out as 'A'.
        ids_[i] = {r.group, r.function, r.codeMark, 1, {r.codeMark, 0, 0, 0}};
        if (codeMarks_ != nullptr) codeMarks_->UpdateTable(r.group, r.function, &r.codeMark, 1);
        pairs[2 * i] = r.group;
        pairs[2 * i + 1] = r.function;
    }
    // The stored identifiers: {group, function, length high, length low, bytes} each.
    BYTE answer[1024];
    BYTE missing[sizeof pairs];
    DWORD answered = 0, missed = 0;
    if (CKwalRegHelper::GetConfigFromRegStringFmt(storePath_.c_str(), pairs, sizeof pairs, answer, sizeof answer,
                                                  &answered, missing, sizeof missing, &missed) != 0)
        return;
    // Four bytes must remain before the length bytes at offsets 2 and 3 may be read.
    for (DWORD at = 0; at + 4 <= answered;) {
        // The stored length counts only the data, so the four header bytes are added: length bytes
        // 00 02 make a record of 6 bytes.
        const DWORD n = 4 + (DWORD(answer[at + 2]) << 8 | answer[at + 3]);
        // A record that claims more bytes than are left ends the loop. The subtraction cannot
        // wrap, because the loop condition keeps at below answered.
        if (n > answered - at) break;
        DWORD none = 0;
        // Passes store as false, since these records have just come from the registry and need no
        // writing back.
        SetUserId(answer + at, n, nullptr, 0, &none, false);
        at += n;
    }
}

CCustomId* CCustomIdMgr::find(BYTE group, BYTE function) {
    for (CCustomId& id : ids_)
        if (id.group == group && id.function == function) return &id;
    return nullptr;
}

// Takes one record in the stored layout but works out the data size from length, not from the
// record's own length bytes. Records under four bytes and unknown pairs still return 0; the only
// other status comes from the registry save.
DWORD CCustomIdMgr::SetUserId(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes,
                              bool store) {
    *bytes = 0;
    if (record == nullptr || length < 4) return 0;
    TVRLogBinary(kInfoText, static_cast<WORD>(std::min<DWORD>(length, 0xFFFF)), 1, record, "SetUserId:");
    const DWORD dataLength = length - 4;
    CCustomId* id = find(record[0], record[1]);
    if (id == nullptr) {
        TVRLogString(kInfoText, "K7PDH::CCustomIdMgr - CCustomId object is not found for GID:%X,FID:%X \n\r",
                     record[0], record[1]);
        // An unknown record is handed back whole to the caller, and only if it fits; otherwise
        // *bytes stays 0.
        if (response != nullptr && length <= space) {
            std::memcpy(response, record, length);
            *bytes = length;
        }
        return 0;
    }
    // Only the identifier kept here is cut to four bytes. With six data bytes, id holds the first
    // four, while the code marks and the registry receive all six.
    id->idLength = std::min<DWORD>(dataLength, 4);
    // Clears the old identifier, so a shorter new one leaves no bytes of it behind.
    std::memset(id->id, 0, sizeof id->id);
    std::memcpy(id->id, record + 4, id->idLength);
    if (codeMarks_ != nullptr) codeMarks_->UpdateTable(record[0], record[1], record + 4, dataLength);
    if (!store) return 0;
    // The saved value starts at the length bytes, because group and function are passed
    // separately.
    return CKwalRegHelper::SaveStringItem(storePath_.c_str(), record[0], record[1], record + 2, length - 2);
}

bool CCustomIdMgr::CommandValid(BYTE group, BYTE function) const {
    TVRLogString(kInfoText, "K7PDH::CCustomIdMgr::CommandValid Entry: GID:%X,FID:%X \n\r", group, function);
    const bool found = std::any_of(ids_.begin(), ids_.end(),
                                   [&](const CCustomId& id) { return id.group == group && id.function == function; });
    TVRLogString(kInfoText, "K7PDH::CCustomIdMgr::CommandValid Exit: fFound:%d \n\r", found ? 1 : 0);
    return found;
}

// An unknown code mark is not an error: the status is 0 and *length stays 0, so callers must look
// at the length.
DWORD CCustomIdMgr::GetCustomId(BYTE codeMark, BYTE* buffer, DWORD size, DWORD* length) const {
    *length = 0;
    const auto it =
        std::find_if(ids_.begin(), ids_.end(), [&](const CCustomId& id) { return id.codeMark == codeMark; });
    if (it == ids_.end()) {
        TVRLogString(kInfoText, "K7PDH::CCustomIdMgr - CCustomId object is not found for CodeMark:%X \n\r", codeMark);
        return 0;
    }
    // Asks for room for the longest identifier, so a three-byte buffer is refused even when the
    // identifier has one byte.
    if (size < 4) return kStatusCustomIdRoom;
    std::memcpy(buffer, it->id, it->idLength);
    *length = it->idLength;
    return 0;
}

// Sends one command per table row, built from the fixed code mark and not from identifiers set
// through SetUserId. The first row gives 45 59 04 21, as 'A' (0x41) converts to 0x21.
DWORD CCustomIdMgr::SendCustomSymIds() {
    TVRLogString(kInfoText, "K7PDH::CCustomIdMgr::SendCustomSymIds Entry, \n\r");
    Sleep(delay_);
    CK7PCmdSet commands(link_, maxBytes_, delay_);
    for (const CustomIdRow& row : kCustomIdTable) {
        // Three bytes of prefix plus three for the longest character conversion.
        BYTE command[6] = {row.prefix[0], row.prefix[1], row.prefix[2]};
        DWORD n = 0;
        LibraryConvertCharacter(row.codeMark, command + 3, &n);
        commands.AddAndProcess({command, 3 + n});
        TVRLogBinary(kInfoText, static_cast<WORD>(3 + n), 1, command, "SymId:");
    }
    // AddAndProcess sends a packet only when the next command would overfill it, so the last one
    // has to be sent here.
    commands.Send();
    TVRLogString(kInfoText, "K7PDH::CCustomIdMgr::SendCustomSymIds Exit, \n\r");
    return 0;
}

}  // namespace k7p
