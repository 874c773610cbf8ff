// AdcDataPacket: one label as a handler's Read returns it, a 96-byte header
// and the body (preamble, symbology identifier when kept, data, postamble).
//
// The two position fields at 56 and 64 are 32 bits wide and cannot hold an
// address here: they hold the byte offset of the label data and of the
// first body byte after the preamble, counted from the start of the packet.
// Readers take positions from the lengths (text at 96 + preamble length).
#pragma once

#include "IADCDevice.h"
#include "tvr/platform/clock.h"

#include <cstddef>
#include <span>

namespace devicelib {

namespace packet {
inline constexpr std::size_t kFormat = 0;
inline constexpr std::size_t kBodyLength = 4;
inline constexpr std::size_t kDecodeInfo = 8;          // 16 bytes
inline constexpr std::size_t kDecodeInfoPresent = 24;
inline constexpr std::size_t kReadTime = 28;           // SYSTEMTIME, 16 bytes
inline constexpr std::size_t kDataClass = 44;
inline constexpr std::size_t kSymbology = 48;
inline constexpr std::size_t kDataType = 52;
inline constexpr std::size_t kDataPosition = 56;
inline constexpr std::size_t kDataLength = 60;
inline constexpr std::size_t kAfterPreamblePosition = 64;
inline constexpr std::size_t kIdAndDataLength = 68;
inline constexpr std::size_t kSymbologyId = 72;        // 8 bytes, not terminated
inline constexpr std::size_t kSymbologyIdLength = 80;
inline constexpr std::size_t kBufferSize = 84;
inline constexpr std::size_t kPreambleLength = 88;
inline constexpr std::size_t kPostambleLength = 92;
inline constexpr std::size_t kHeaderSize = 96;

static_assert(kBodyLength == kFormat + 4);
static_assert(kDecodeInfo == kBodyLength + 4);
static_assert(kDecodeInfoPresent == kDecodeInfo + 16);
static_assert(kReadTime == kDecodeInfoPresent + 4);
static_assert(kDataClass == kReadTime + 16);
static_assert(kSymbology == kDataClass + 4);
static_assert(kDataType == kSymbology + 4);
static_assert(kDataPosition == kDataType + 4);
static_assert(kDataLength == kDataPosition + 4);
static_assert(kAfterPreamblePosition == kDataLength + 4);
static_assert(kIdAndDataLength == kAfterPreamblePosition + 4);
static_assert(kSymbologyId == kIdAndDataLength + 4);
static_assert(kSymbologyIdLength == kSymbologyId + 8);
static_assert(kBufferSize == kSymbologyIdLength + 4);
static_assert(kPreambleLength == kBufferSize + 4);
static_assert(kPostambleLength == kPreambleLength + 4);
static_assert(kHeaderSize == kPostambleLength + 4);
static_assert(sizeof(SYSTEMTIME) == 16);

inline constexpr DWORD kDefaultDataClass = 0x80000000;
inline constexpr DWORD kDataTypeAscii = 1;
inline constexpr DWORD kDataTypeUtf16 = 2;
inline constexpr DWORD kBodyOverflow = 0xFFFFFFFF;
}  // namespace packet

// Field access over a packet buffer of the size Read was given. The header
// accessors need a buffer of at least 96 bytes (AdcPacket::fits).
class AdcPacket {
public:
    AdcPacket(BYTE* buffer, DWORD size) : p_(buffer), size_(size) {}
    static bool fits(DWORD size) { return size >= packet::kHeaderSize; }

    DWORD get(std::size_t field) const { return readLe32(p_ + field); }
    void set(std::size_t field, DWORD v) { writeLe32(p_ + field, v); }
    BYTE* bytes() const { return p_; }
    BYTE* body() const { return p_ + packet::kHeaderSize; }
    DWORD size() const { return size_; }
    // Room for the body as the header's buffer-size field says.
    DWORD bodyCapacity() const;

    // The header as a handler sets it before reading: format 1, no decode
    // information, data class 0x80000000, symbology unknown (32), data type
    // 1, positions and lengths 0, buffer size; the decode-information bytes
    // are left as they are.
    void initialise();
    void setReadTime(const SYSTEMTIME& t);

private:
    BYTE* p_;
    DWORD size_;
};

// What a reader checks on every packet it receives: bytes returned = 96 +
// body length, format 1, the lengths adding up within the body, and the two
// position fields consistent with them. Empty when sound, else the reason.
const char* checkAdcPacket(std::span<const BYTE> packet, DWORD bytesReturned);

}  // namespace devicelib
