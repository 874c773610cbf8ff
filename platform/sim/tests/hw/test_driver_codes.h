// Control codes of the hardware tests' driver THW1:.
#pragma once

#include "tvr/platform/types.h"

namespace hwtest::codes {

inline constexpr DWORD kOpen = 0x92000000;              // map the windows, allocate, bind 27 and 28
inline constexpr DWORD kRunCapture = 0x92000004;           // in u32 rows, u32 row bytes, u32 bad target; out
                                                        // u32 flags (1 VSync, 2 end), u32 DMA status,
                                                        // u32 VSync status, header and rows
inline constexpr DWORD kCaptureWithoutDma = 0x92000008;  // out u32 interrupt status
inline constexpr DWORD kPowerLog = 0x9200000C;          // out u32 downs, u32 ups, u32 power-on event set
inline constexpr DWORD kSensor = 0x92000010;            // out u8: register 1 after writing 0x19 over IIC1:
inline constexpr DWORD kRunFrames = 0x92000014;         // in u32 count: whole frames kept in the host;
                                                        // out u32 frames that ended with the end interrupt

}  // namespace hwtest::codes
