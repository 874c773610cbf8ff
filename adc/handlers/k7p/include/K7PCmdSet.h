// CK7PCmdSet: Maprola commands collected into command packets that have the
// form of a Code 128 symbol in code set B given as symbol values: Start B,
// the commands (0x40 before every later one-byte command), the end command,
// FNC3, the check value, Stop. Packets are split at the configured size and
// each is followed by a pause. Also the two conversions of a data character
// into symbol values.
#pragma once

#include "K7PProtocol.h"

#include "tvr/platform/types.h"

#include <array>
#include <cstddef>

namespace k7p {

inline constexpr BYTE kStartB = 104;
inline constexpr BYTE kFnc3 = 96;
inline constexpr BYTE kStop = 106;
inline constexpr BYTE kCommandSeparator = 0x40;
inline constexpr BYTE kEndCommand[3] = {0x46, 0x41, 0x02};
inline constexpr std::size_t kPacketBuffer = 1024;

inline constexpr DWORD kStatusBadCharacter = 0xC14C0034;         // request engine: 0 or a byte from 128
inline constexpr DWORD kStatusLibraryBadCharacter = 0xC1620026;  // library: a byte from 128

// (104 + sum of i x byte[i] for i = 1 .. count-1) mod 103 over the bytes
// before the check value, the full sum taken before the modulo.
BYTE CheckValue(const BYTE* bytes, std::size_t count);

// A data byte as symbol values: 0 to 3 bytes into out, *count set.
// The request engine's variant fails 0 and bytes from 128 with 0xC14C0034
// (an event record with the byte); the library's takes 0 (0x3E 0x00) and
// fails bytes from 128 with 0xC1620026.
DWORD ConvertCharacter(BYTE c, BYTE* out, DWORD* count);
DWORD LibraryConvertCharacter(BYTE c, BYTE* out, DWORD* count);

struct Command {
    const BYTE* bytes;
    DWORD length;
};

class CK7PCmdSet {
public:
    CK7PCmdSet(PacketWriter& link, DWORD maxPacketBytes, DWORD delayMs);
    CK7PCmdSet(const CK7PCmdSet&) = delete;
    CK7PCmdSet& operator=(const CK7PCmdSet&) = delete;

    // 1 added, 0 the packet cannot take it (dropped without a record).
    DWORD Add(Command command);
    // Sends the packet first when the command would pass the maximum size.
    DWORD AddAndProcess(Command command);
    // Appends FNC3, check and Stop unless done; the packet and its size.
    const BYTE* Close(DWORD* count);
    // Writes the packet (with the end command) and sleeps the delay; an
    // empty buffer writes nothing. Link errors pass through as exceptions.
    void Send();

    DWORD byteCount() const { return bytes_; }
    DWORD commandCount() const { return commands_; }
    const BYTE* buffer() const { return buffer_.data(); }
    DWORD appendEndCommand = 1;

private:
    void append(BYTE b) { buffer_[bytes_++] = b; }

    PacketWriter& link_;
    DWORD maxBytes_;
    DWORD delay_;
    DWORD closed_ = 0;
    DWORD bytes_ = 0;
    DWORD commands_ = 0;
    std::array<BYTE, kPacketBuffer> buffer_{};
};

}  // namespace k7p
