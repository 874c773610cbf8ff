// The scan-manager driver SCM1: of the simulated device (a stream driver in
// the device host, module tvrscm, prefix SCM). Ports register and enable
// themselves with it, it reports the scanner detected on each port once
// detection is complete (event "TvrAutoDetectComplete") and holds the
// hardware-trigger state of each port. Tests set the detected scanner and
// read the port states through the simulator's own control codes. The codes
// and record sizes are those the system's handlers use (ScanMgr.h).
#pragma once

#include "ScanMgr.h"
#include "tvr/platform/types.h"

#include <cstdint>

namespace tvr::sim::scm {

// no input, out DetectRecord: the latest detection (ERROR_NOT_READY before the first)
inline constexpr DWORD kGetDetected = scanmgr::IOCTL_SCM_GET_DETECTED_DEVICE;
inline constexpr DWORD kRegisterPort = scanmgr::IOCTL_SCM_REGISTER_PORT;      // in PortInfo, out u32 status
inline constexpr DWORD kEnablePort = scanmgr::IOCTL_SCM_ENABLE_PORT;          // in PortInfo, out u32 status
inline constexpr DWORD kSetHwTrigger = scanmgr::IOCTL_SCM_SET_HW_TRIGGER;     // in HwTrigger, out u32 status
// out HwTrigger, pre-filled {0, port}: that port's record (port 0: the last one set)
inline constexpr DWORD kGetHwTrigger = scanmgr::IOCTL_SCM_GET_HW_TRIGGER;

// Simulator controls.
// in DetectRecord (its port 1..5): the latest detection; sets the completion event
inline constexpr DWORD kSimSetDetected = 0x910100F0;
inline constexpr DWORD kSimGetPortState = 0x910100F4; // in u32 port, out PortState

inline constexpr DWORD kPorts = 5;  // ports 1..5
inline constexpr char16_t kAutoDetectCompleteEvent[] = u"TvrAutoDetectComplete";

// Byte layouts exchanged with the driver (little-endian).
inline constexpr std::size_t kPortInfoSize = scanmgr::port_info::kSize;
inline constexpr std::size_t kDetectRecordSize = scanmgr::detect_result::kSize;
inline constexpr std::size_t kHwTriggerSize = scanmgr::hw_trigger::kSize;
inline constexpr std::size_t kPortStateSize = 8 + kPortInfoSize;  // u32 registered, u32 enabled, the last PortInfo

// Writes the driver key \Drivers\Travenor\SCM (Dll tvrscm.dll, Prefix
// SCM, Index 1) that ActivateDeviceEx reads, as the device's ROM
// configuration does. False when the key cannot be created.
bool writeDriverKey();

}  // namespace tvr::sim::scm
