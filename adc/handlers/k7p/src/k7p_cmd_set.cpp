// Command packets and the character conversions.
#include "K7PCmdSet.h"

#include "TVREventLog.h"

#include "tvr/platform/clock.h"

namespace k7p {

// Weighted sum modulo 103: the start byte counts once, and byte i counts i times. For 68 45 49 00
// 46 41 02 60 the sum is 1608, and 1608 - 15 * 103 = 63, or 0x3F.
BYTE CheckValue(const BYTE* bytes, std::size_t count) {
    std::uint64_t sum = kStartB;
    for (std::size_t i = 1; i < count; ++i) sum += std::uint64_t{i} * bytes[i];
    return static_cast<BYTE>(sum % 103);
}

namespace {

// The shared table: 1 to 127 (the callers decide 0 and 128 up).
void convert(BYTE c, BYTE* out, DWORD* count) {
    DWORD n = 0;
    if (c < 32) {
        out[n++] = 0x3E;
        out[n++] = c;
    } else if (c == '/') {
        out[n++] = 0x0F;
        out[n++] = 0x0F;
    } else if (c == '@') {
        out[n++] = 0x20;
        out[n++] = 0x20;
    } else if (c == '^') {
        out[n++] = 0x3E;
        out[n++] = 0x3E;
    } else if (c == '`') {
        out[n++] = 0x04;
        out[n++] = 0x01;
        out[n++] = 0x20;
    } else if (c >= 97) {
        out[n++] = 0x20;
        out[n++] = static_cast<BYTE>(c - 64);
    } else {
        out[n++] = static_cast<BYTE>(c - 32);
    }
    *count = n;
}

}  // namespace

// Refuses 0, which LibraryConvertCharacter turns into 3E 00. On failure *count is 0 and out is
// untouched.
DWORD ConvertCharacter(BYTE c, BYTE* out, DWORD* count) {
    *count = 0;
    if (c == 0 || c >= 128) {
        TVRLogEvent(kStatusBadCharacter, c, 0);
        return kStatusBadCharacter;
    }
    convert(c, out, count);
    return 0;
}

DWORD LibraryConvertCharacter(BYTE c, BYTE* out, DWORD* count) {
    *count = 0;
    if (c >= 128) {
        TVRLogEvent(kStatusLibraryBadCharacter, c, 0);
        return kStatusLibraryBadCharacter;
    }
    convert(c, out, count);
    return 0;
}

CK7PCmdSet::CK7PCmdSet(PacketWriter& link, DWORD maxPacketBytes, DWORD delayMs)
    : link_(link), maxBytes_(maxPacketBytes), delay_(delayMs) {}

// Returns 1 if the command went into the buffer and 0 if it was dropped; it sends nothing itself.
DWORD CK7PCmdSet::Add(Command command) {
    // Counted before the test below, so commands_ > 1 means another command came first. A dropped
    // command is taken off again.
    ++commands_;
    if (bytes_ == 0) {
        buffer_[0] = kStartB;
        bytes_ = 1;
    }
    const bool separated = command.length == 1 && commands_ > 1;
    const std::uint64_t needed = std::uint64_t{bytes_} + (separated ? 2 : command.length);
    // Holds back room for the three bytes Close appends.
    if (needed >= (closed_ ? kPacketBuffer : kPacketBuffer - 4)) {
        --commands_;
        return 0;
    }
    if (separated) append(kCommandSeparator);
    for (DWORD i = 0; i < command.length; ++i) append(command.bytes[i]);
    return 1;
}

DWORD CK7PCmdSet::AddAndProcess(Command command) {
    TVRLogString(kInfoText, "K7PDH::CK7PCmdSet::AddAndProcess Entry\r\n");
    // The limit is compared with the start byte and commands only; a separator, the end command
    // and the closing bytes are not counted. With a limit of 22, five 4-byte commands make 21
    // bytes, and a sixth would make 25, so the packet goes out first.
    if (std::uint64_t{command.length} + bytes_ > maxBytes_) Send();
    const DWORD added = Add(command);
    TVRLogString(kInfoText, "K7PDH::CK7PCmdSet::AddAndProcess Exit\r\n");
    return added;
}

// May be called repeatedly: closed_ stops a second set of closing bytes. The check value covers
// everything up to and including FNC3, so FNC3 has to be appended first.
const BYTE* CK7PCmdSet::Close(DWORD* count) {
    if (!closed_) {
        append(kFnc3);
        append(CheckValue(buffer_.data(), bytes_));
        append(kStop);
        closed_ = 1;
    }
    if (count != nullptr) *count = bytes_;
    return buffer_.data();
}

void CK7PCmdSet::Send() {
    TVRLogString(kInfoText, "K7PDH::CK7PCmdSet::Send Entry,m_nCmdBytes:%d\r\n", bytes_);
    if (bytes_ == 0) {
        closed_ = 0;
        commands_ = 0;
        return;
    }
    if (appendEndCommand) Add({kEndCommand, sizeof kEndCommand});
    DWORD n = 0;
    const BYTE* packet = Close(&n);
    link_.WritePacket(packet, n);
    TVRLogBinary(kInfoText, static_cast<WORD>(n), 1, packet, "Maprola:");
    TVRLogString(kInfoText, "K7PDH::CK7PCmdSet::Sleep %d ms\r\n", delay_);
    Sleep(delay_);
    // Clearing these makes the next Add begin a new packet with its own start byte.
    closed_ = 0;
    bytes_ = 0;
    commands_ = 0;
    TVRLogString(kInfoText, "K7PDH::CK7PCmdSet::Send Exit\r\n");
}

}  // namespace k7p
