// The K7P message format: ambles and identifier mode as Maprola commands,
// and the header of every label read from the scanner.
#include "K7PMsgFormat.h"

#include "K7PCmdSet.h"
#include "KwalRegHelper.h"

#include "TVREventLog.h"

#include <algorithm>
#include <cstring>

namespace k7pdh {

namespace pk = devicelib::packet;
using k7p::kInfoText;
using k7p::kWarningText;

// Loads the stored settings into memory only; nothing goes to the scanner here. SendAll later
// sends what this found. Each item that cannot be read leaves its member at its initial value.
CMsgFormat::CMsgFormat(LPCWSTR storePath, k7p::PacketWriter& link, DWORD maxPacketBytes, DWORD delayMs,
                       k7p::CCustomIdMgr* customIds, CCodeMark* codeMarks)
    : storePath_(storePath), link_(link), maxBytes_(maxPacketBytes), delay_(delayMs), customIds_(customIds),
      codeMarks_(codeMarks) {
    const BYTE mode[2] = {0x60, 0x40};
    BYTE answer[8];
    BYTE missing[2];
    DWORD answered = 0, missed = 0;
    // The answer repeats group and function before the value, so the value is its third byte and a
    // shorter answer holds none.
    if (CKwalRegHelper::GetConfigFromRegOneByteFmt(storePath_.c_str(), mode, 2, answer, sizeof answer, &answered,
                                                   missing, sizeof missing, &missed) == 0 &&
        answered >= 3)
        scannerMode_ = answer[2];
    BYTE text[kKwalValueMax];
    DWORD n = 0;
    if (CKwalRegHelper::GetStringItem(storePath_.c_str(), 0x60, 0xC0, text, sizeof text, &n) == 0)
        StorePreamble(text, std::min<DWORD>(n, 40));
    n = 0;
    if (CKwalRegHelper::GetStringItem(storePath_.c_str(), 0x60, 0xC1, text, sizeof text, &n) == 0)
        StorePostamble(text, std::min<DWORD>(n, 40));
}

void CMsgFormat::StorePreamble(const BYTE* bytes, DWORD n) {
    std::lock_guard held(lock_);
    // Clearing first keeps the tail of a longer earlier text from staying behind a shorter one.
    // The length is capped at the array size, and a zero length skips the copy, so the pointer is
    // not read then.
    pre_.fill(0);
    preLength_ = std::min<DWORD>(n, 40);
    if (preLength_ > 0) std::memcpy(pre_.data(), bytes, preLength_);
}

void CMsgFormat::StorePostamble(const BYTE* bytes, DWORD n) {
    std::lock_guard held(lock_);
    post_.fill(0);
    postLength_ = std::min<DWORD>(n, 40);
    if (postLength_ > 0) std::memcpy(post_.data(), bytes, postLength_);
}

// Returns a copy of the whole array and sets the length under the same lock, so text and length
// belong together even if another thread stores a new preamble.
std::array<BYTE, 40> CMsgFormat::preamble(DWORD* n) const {
    std::lock_guard held(lock_);
    *n = preLength_;
    return pre_;
}

std::array<BYTE, 40> CMsgFormat::postamble(DWORD* n) const {
    std::lock_guard held(lock_);
    *n = postLength_;
    return post_;
}

// Knows three items of group 0x60: the identifier mode (0x40), the preamble (0xC0) and the
// postamble (0xC1).
bool CMsgFormat::CommandValid(BYTE group, BYTE function) {
    TVRLogString(kInfoText, "K7PDH::CMsgFormat::CommandValid Entry: GID:%X,FID:%X \n\r", group, function);
    const bool found = group == 0x60 && (function == 0x40 || function == 0xC0 || function == 0xC1);
    TVRLogString(kInfoText, "K7PDH::CMsgFormat::CommandValid Exit: fFound:%d \n\r", found ? 1 : 0);
    return found;
}

// Hands a refused record back unchanged, which is how the sender learns of the refusal, as the
// status is 0 either way. A record that does not fit is left out whole, with a byte count of 0.
DWORD CMsgFormat::echo(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes) {
    *bytes = 0;
    if (response == nullptr || space < length) {
        TVRLogString(kWarningText, "K7PDH::SavedUnsupport: Response buffer too small: size left:%d, expected: %d\n\r",
                     space, length);
        return 0;
    }
    std::memcpy(response, record, length);
    *bytes = length;
    TVRLogBinary(kInfoText, static_cast<WORD>(std::min<DWORD>(length, 0xFFFF)), 1, record, "NotSupport:");
    return 0;
}

// Uses a command set of its own and sends it before returning, so these commands do not wait for
// the set that a setup write is still filling.
void CMsgFormat::sendCommand(const BYTE* command, DWORD length, const char* caption) {
    k7p::CK7PCmdSet commands(link_, maxBytes_, delay_);
    commands.AddAndProcess({command, length});
    commands.Send();
    TVRLogBinary(kInfoText, static_cast<WORD>(length), 1, command, caption);
}

// Handles a record of group, function, a two-byte length with the high byte first, and the text.
// The whole text is converted before anything is sent or stored. With online false the memory copy
// still changes, so SendAll can send it later.
DWORD CMsgFormat::HandleAmble(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes,
                              bool online, bool store) {
    *bytes = 0;
    const bool amble = length >= 4 && record[0] == 0x60 && (record[1] == 0xC0 || record[1] == 0xC1);
    // For example 60 C0 00 03 41 42 43 is 7 bytes long and gives n = 3, which matches 7 - 4.
    const DWORD n = amble ? (DWORD(record[2]) << 8 | record[3]) : 0;
    // The length field must describe the record exactly.
    if (!amble || length > 4 + kAmbleMax || n > kAmbleMax || n != length - 4)
        return echo(record, length, response, space, bytes);
    const BYTE* text = record + 4;
    // Room for the two-byte prefix and up to three command bytes for each character.
    BYTE command[2 + 3 * kAmbleMax];
    std::memcpy(command, record[1] == 0xC0 ? kPreamblePrefix : kPostamblePrefix, 2);
    DWORD at = 2;
    // An empty text gives the loop below nothing to convert, so these two bytes take the place of
    // the characters after the prefix.
    if (n == 0) {
        command[at++] = 0x3E;
        command[at++] = 0x00;
    }
    for (DWORD i = 0; i < n; ++i) {
        DWORD count = 0;
        // A byte the scanner cannot take (128 and up) refuses the whole
        // amble: the record comes back and nothing changes.
        if (k7p::LibraryConvertCharacter(text[i], command + at, &count) != 0)
            return echo(record, length, response, space, bytes);
        at += count;
    }
    if (online) sendCommand(command, at, "Amble:");
    if (record[1] == 0xC0) StorePreamble(text, n);
    else StorePostamble(text, n);
    if (!store) return 0;
    return CKwalRegHelper::SaveStringItem(storePath_.c_str(), record[0], record[1], record + 2, n + 2);
}

// Keeps two values: the mode as requested and the mode the scanner works in. A requested 0 runs
// the scanner in mode 2, while 1 and 2 are used as they are. FormatLabel looks at the requested
// one.
DWORD CMsgFormat::HandleIdXmit(const BYTE* record, DWORD length, BYTE* response, DWORD space, DWORD* bytes,
                               bool online, bool store) {
    *bytes = 0;
    if (length != 3 || record[2] > 2) return echo(record, length, response, space, bytes);
    const BYTE value = record[2];
    requestedMode_ = value;
    scannerMode_ = value == 0 ? 2 : value;
    if (online) {
        if (scannerMode_ == 1) sendCommand(kIdModeCustom, 2, "IdXmit:");
        else sendCommand(kIdModeAim, 2, "IdXmit:");
    }
    // Saves the record as it came, so a requested 0 is stored as 0 and not as the 2 derived from
    // it.
    if (store) CKwalRegHelper::SaveOneByteItem(storePath_.c_str(), record);
    if (codeMarks_ != nullptr) {
        codeMarks_->SetApplicationMode(requestedMode_);
        codeMarks_->SetTransmitMode(scannerMode_);
    }
    return 0;
}

// Rebuilds the records from memory and passes them through the same handlers as a setup write,
// online but without storing, as the values are already held. The scratch buffer only catches
// refused records and is then dropped.
DWORD CMsgFormat::SendAll() {
    BYTE scratch[30];
    DWORD bytes = 0;
    for (BYTE function : {BYTE(0xC0), BYTE(0xC1)}) {
        DWORD n = 0;
        const auto text = function == 0xC0 ? preamble(&n) : postamble(&n);
        n = std::min<DWORD>(n, kAmbleMax);
        BYTE record[4 + kAmbleMax] = {0x60, function, BYTE(n >> 8), BYTE(n)};
        std::memcpy(record + 4, text.data(), n);
        HandleAmble(record, 4 + n, scratch, sizeof scratch, &bytes, true, false);
    }
    // The requested mode once one was set, so a requested 0 stays 0; before
    // that the stored value found at construction.
    const BYTE mode = BYTE(requestedMode_ <= 2 ? requestedMode_ : scannerMode_);
    const BYTE record[3] = {0x60, 0x40, mode};
    HandleIdXmit(record, 3, scratch, sizeof scratch, &bytes, true, false);
    return 0;
}

// Splits the body into preamble, identifier, data and postamble and writes the positions and
// lengths to the header. Positions count from the start of the packet, hence the added header
// size. Returns the final body length, or kBodyOverflow.
DWORD CMsgFormat::FormatLabel(devicelib::AdcPacket& packet, DWORD bodyLength, DWORD* needed) {
    BYTE* body = packet.body();
    DWORD pre = 0, post = 0;
    {
        std::lock_guard held(lock_);
        pre = preLength_;
        post = postLength_;
    }
    // A label shorter than its ambles is delivered as it came.
    if (std::uint64_t{pre} + post > bodyLength) pre = post = 0;
    // Only requested mode 1 swaps the identifier, and only if at least one byte lies between the
    // ambles, because body[pre] is read as the identifier to replace.
    if (requestedMode_ == 1 && customIds_ != nullptr && pre + post < bodyLength) {
        BYTE id[4];
        DWORD l = 0;
        if (customIds_->GetCustomId(body[pre], id, sizeof id, &l) == 0 && l > 0 && l <= 4) {
            // One identifier byte gives way to l bytes. With a body of 10, pre 2, post 1 and l 2,
            // the new length is 11 and 7 bytes move up by one, the postamble among them.
            const DWORD grown = bodyLength - 1 + l;
            // Checked before any byte moves, so on overflow the packet is unchanged and needed
            // tells the size that would do.
            if (grown > packet.bodyCapacity()) {
                if (needed != nullptr) *needed = DWORD(pk::kHeaderSize) + grown;
                return pk::kBodyOverflow;
            }
            std::memmove(body + pre + l, body + pre + 1, bodyLength - pre - 1);
            std::memcpy(body + pre, id, l);
            bodyLength = grown;
            packet.set(pk::kBodyLength, bodyLength);
            TVRLogBinary(kInfoText, static_cast<WORD>(bodyLength), 1, body, "WithUDSI:");
        }
    }
    LabelIdentity who;
    if (codeMarks_ != nullptr) codeMarks_->IdentifyLabel(body, bodyLength - post, pre, false, who);
    // The header field for the identifier holds 8 bytes; it is cleared first so that a shorter
    // identifier leaves no old bytes behind it.
    const DWORD idLength = std::min<DWORD>(who.consumed, 8);
    const DWORD data = bodyLength - post - pre - idLength;
    std::memset(packet.bytes() + pk::kSymbologyId, 0, 8);
    std::memcpy(packet.bytes() + pk::kSymbologyId, body + pre, idLength);
    packet.set(pk::kSymbologyIdLength, idLength);
    packet.set(pk::kDataLength, data);
    // Dropping the identifier closes the gap by moving data and postamble down together. With a
    // body of 11, pre 2, post 1 and an identifier of 2, data is 6, 7 bytes move and the body
    // shrinks to 9. If it is kept, the data position lies behind it instead.
    if (!who.keep && idLength > 0) {
        std::memmove(body + pre, body + pre + idLength, data + post);
        packet.set(pk::kDataPosition, DWORD(pk::kHeaderSize) + pre);
        packet.set(pk::kIdAndDataLength, data);
        bodyLength = pre + data + post;
    } else {
        packet.set(pk::kDataPosition, DWORD(pk::kHeaderSize) + pre + idLength);
        packet.set(pk::kIdAndDataLength, idLength + data);
    }
    packet.set(pk::kBodyLength, bodyLength);
    packet.set(pk::kAfterPreamblePosition, DWORD(pk::kHeaderSize) + pre);
    packet.set(pk::kPreambleLength, pre);
    packet.set(pk::kPostambleLength, post);
    packet.set(pk::kDataClass, who.mask);
    packet.set(pk::kSymbology, DWORD(who.symbology));
    packet.set(pk::kDataType, pk::kDataTypeAscii);
    return bodyLength;
}

}  // namespace k7pdh
