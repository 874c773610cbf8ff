// Side channel between a serial port and the simulated device holding the
// other end of its pseudo-terminal. The device listens on a Unix
// seqpacket socket at serialSimChannelPath(<slave tty path>); the port
// connects when it opens and both send fixed 16-byte records
// (little-endian u32 words: kind, then three values).
#pragma once

#include "tvr/platform/types.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tvr::plat::serialsim {

enum class Kind : DWORD {
    // port -> device
    Line = 1,    // a: baud rate, b: data bits | parity << 8 | stop bits << 16,
                 // c: flow flags (see below)
    Modem = 2,   // a: DTR, b: RTS, c: break on
    // device -> port
    Status = 3,  // a: MS_* bits the device drives (CTS, DSR, RING, RLSD)
    Event = 4,   // a: CE_* line-error flags, b: 1 when a break was received
};

inline constexpr DWORD kFlowOutxCts = 0x1, kFlowOutxDsr = 0x2, kFlowOutX = 0x4, kFlowInX = 0x8;
// Flow flags also carry the DTR and RTS control codes of the DCB.
inline constexpr int kFlowDtrControlShift = 8, kFlowRtsControlShift = 12;

struct Record {
    Kind kind{};
    DWORD a = 0, b = 0, c = 0;
};

inline constexpr std::size_t kRecordSize = 16;
std::array<std::uint8_t, kRecordSize> encode(const Record& record);
bool decode(const std::uint8_t* bytes, std::size_t size, Record& record);

// <runtime dir>/serial/<tty path with '/' as '_'>.ctl
std::filesystem::path channelPath(std::string_view ttyPath);
// <runtime dir>/serial/COMn: the port setting a simulated device publishes.
std::filesystem::path portSettingPath(int comNumber);

}  // namespace tvr::plat::serialsim
