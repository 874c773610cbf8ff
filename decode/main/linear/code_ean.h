// EAN-13, EAN-8, UPC-A and UPC-E with their 2- and 5-digit add-ons, and the
// forms they are reported in (UPC-A or EAN-8 as EAN-13, UPC-E expanded,
// ISBN, 14 digits).
#pragma once

#include "engine/current_label.h"

#include <cstdint>

namespace qdx {

// CodeEan block layout.
namespace ean {
inline constexpr std::size_t kFlags = 0;        // u16
inline constexpr std::size_t kExtraReads = 2;   // u8
inline constexpr std::size_t kFlags2 = 3;       // u8
inline constexpr std::size_t kIdEan13 = 4;      // u16 length + 2 words each
inline constexpr std::size_t kIdEan8 = 10;
inline constexpr std::size_t kIdUpcA = 16;
inline constexpr std::size_t kIdUpcE = 22;

enum Flag : std::uint16_t {
    kEan13 = 0x0001,
    kEan8 = 0x0002,
    kUpcA = 0x0004,
    kUpcE = 0x0008,
    kAddOn2 = 0x0010,
    kAddOn5 = 0x0020,
    kAddOnRequired = 0x0040,
    kUpcAAsEan13 = 0x0080,
    kEan8AsEan13 = 0x0100,
    kUpcEExpanded = 0x0200,
    kSendUpcENumberSystem = 0x0400,
    kSendUpcANumberSystem = 0x0800,
    kSendEan13Check = 0x1000,
    kSendEan8Check = 0x2000,
    kSendUpcACheck = 0x4000,
    kSendUpcECheck = 0x8000,
};
enum Flag2 : std::uint8_t { kIsbn = 0x01, kUpcENumberSystem1 = 0x02, kFourteenDigits = 0x04 };
}  // namespace ean

extern std::uint8_t CodeEanMinElements;

std::uint8_t CodeEanReset();
void CodeEanStartLine();
std::uint16_t CodeEanDecode(CharBuffer& buffer);
std::uint16_t CodeEanFormat(std::uint16_t flag);

// Rewrites a 13-digit label beginning with 978 as its ISBN-10; 0 when the
// label has no ISBN-10 form.
std::uint16_t CodeEanToIsbn();
// The 13-digit UPC-A form of the 8-character UPC-E label (number system,
// six digits, check) into out; false when the expansion fails its check.
bool CodeEanExpandUpcE(const std::uint8_t* upcE, std::uint8_t* out13);

}  // namespace qdx
