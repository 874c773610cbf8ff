// The scan-manager driver "SCM1:": its control codes and the records they
// carry, shared by the device handlers, the label broker, the platform
// library and the simulated driver. Records are little-endian.
//
// Register, enable and set-trigger answer a u32 status in exactly 4 output
// bytes; a caller takes anything else as failure. Get-trigger has no input:
// the caller pre-fills the 8-byte output record with {0, port id} and the
// driver answers the record of that port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanmgr {

inline constexpr std::uint32_t IOCTL_SCM_GET_DETECTED_DEVICE = 0x91010008;  // out ScanMgrDetectResult
inline constexpr std::uint32_t IOCTL_SCM_REGISTER_PORT = 0x9101000C;        // in ScmPortInfo, out u32 status
inline constexpr std::uint32_t IOCTL_SCM_ENABLE_PORT = 0x91010010;          // in ScmPortInfo, out u32 status
inline constexpr std::uint32_t IOCTL_SCM_SET_HW_TRIGGER = 0x91010018;       // in trigger record, out u32 status
inline constexpr std::uint32_t IOCTL_SCM_GET_HW_TRIGGER = 0x9101001C;       // in/out trigger record

inline constexpr char16_t kDeviceName[] = u"SCM1:";
inline constexpr std::size_t kStatusSize = 4;

// ScmPortInfo: u32 flag (0 register; enable: 1 on, 0 off), u32 port, u32
// device type, 20 UTF-16 characters of COM port name, zero-terminated.
namespace port_info {
inline constexpr std::size_t kFlag = 0;
inline constexpr std::size_t kPort = 4;
inline constexpr std::size_t kDeviceType = 8;
inline constexpr std::size_t kComPort = 12;
inline constexpr std::size_t kComPortChars = 20;
inline constexpr std::size_t kSize = 52;
static_assert(kPort == kFlag + 4 && kDeviceType == kPort + 4 && kComPort == kDeviceType + 4);
static_assert(kSize == kComPort + 2 * kComPortChars);
}  // namespace port_info

// The hardware-trigger record: u32 fEnable, u32 port number.
namespace hw_trigger {
inline constexpr std::size_t kEnable = 0;
inline constexpr std::size_t kPort = 4;
inline constexpr std::size_t kSize = 8;
static_assert(kSize == kPort + 4);
}  // namespace hw_trigger

// ScanMgrDetectResult: u32 port, u32 found (0 none), u32 reserved, group
// and device names of 32 UTF-16 characters each.
namespace detect_result {
inline constexpr std::size_t kPort = 0;
inline constexpr std::size_t kFound = 4;
inline constexpr std::size_t kReserved = 8;
inline constexpr std::size_t kGroupName = 12;
inline constexpr std::size_t kDeviceName = 76;
inline constexpr std::size_t kNameChars = 32;
inline constexpr std::size_t kSize = 140;
static_assert(kFound == kPort + 4 && kReserved == kFound + 4 && kGroupName == kReserved + 4);
static_assert(kDeviceName == kGroupName + 2 * kNameChars && kSize == kDeviceName + 2 * kNameChars);
}  // namespace detect_result

}  // namespace scanmgr
