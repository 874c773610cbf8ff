// The scan-manager driver SCM1: of the simulated device (a stream driver in
// the device host, module tvrscm, prefix SCM). Ports register and enable
// themselves with it, it reports the scanner detected on each port once
// detection is complete (event "TvrAutoDetectComplete") and holds the
// hardware-trigger state. Tests set the detected scanners and read the
// port states through the simulator's own control codes.
#pragma once

#include "tvr/platform/types.h"

#include <cstdint>

namespace tvr::sim::scm {

inline constexpr DWORD kGetDetected = 0x91010008;   // in u32 port, out DetectRecord
inline constexpr DWORD kRegisterPort = 0x9101000C;  // in PortInfo
inline constexpr DWORD kEnablePort = 0x91010010;    // in PortInfo
inline constexpr DWORD kSetHwTrigger = 0x91010018;  // in HwTrigger, out u32 status
inline constexpr DWORD kGetHwTrigger = 0x9101001C;  // out HwTrigger

// Simulator controls.
inline constexpr DWORD kSimSetDetected = 0x910100F0;  // in DetectRecord; sets the completion event
inline constexpr DWORD kSimGetPortState = 0x910100F4; // in u32 port, out PortState

inline constexpr DWORD kPorts = 5;  // ports 1..5
inline constexpr char16_t kAutoDetectCompleteEvent[] = u"TvrAutoDetectComplete";

// Byte layouts exchanged with the driver (little-endian).
inline constexpr std::size_t kPortInfoSize = 52;    // u32 flag, u32 port, u32 device type, WCHAR comPort[20]
inline constexpr std::size_t kDetectRecordSize = 140;  // u32 port, u32 found, u32 0, WCHAR group[32] @12, WCHAR device[32] @76
inline constexpr std::size_t kHwTriggerSize = 8;    // u32 fEnable, u32 portId
inline constexpr std::size_t kPortStateSize = 8 + kPortInfoSize;  // u32 registered, u32 enabled, the last PortInfo

}  // namespace tvr::sim::scm
