// Status codes, the export macro and the registry class name of the
// network-settings library TVRNetReg (facility 0x1F5: 0x41F5xxxx traces,
// 0x81F5xxxx warnings, 0xC1F5xxxx errors).
#pragma once

#include "CRegistry.h"

#include "tvr/platform/types.h"

#ifndef TVR_NETREG_API
#define TVR_NETREG_API __attribute__((visibility("default")))
#endif

// The library's signatures name the registry wrapper so; it is the same class.
using CVqeRegistry = CRegistry;

inline constexpr DWORD NETREG_E_ALLOC = 0xC1F50000;             // allocation failed
inline constexpr DWORD NETREG_T_ADAPTER_TYPE = 0x41F50003;      // a supported adapter: its type
inline constexpr DWORD NETREG_E_ENUM_ADAPTERS = 0xC1F5000B;     // the platform failed to enumerate
inline constexpr DWORD NETREG_E_GROUP_NAME = 0xC1F5000C;        // not "DOVR", "TFTP" or "Advanced"
inline constexpr DWORD NETREG_E_GROUP_FAILED = 0xC1F5000D;      // a grouped operation caught this code
inline constexpr DWORD NETREG_E_NULL_GROUP = 0xC1F50017;        // a null group record
inline constexpr DWORD NETREG_E_PATH_TOO_LONG = 0xC1F50018;     // a built path of 256 characters or more
inline constexpr DWORD NETREG_E_NULL_ROOT = 0xC1F50019;         // BuildPath without a root
inline constexpr DWORD NETREG_T_ADAPTER_INDEX = 0x41F5001B;     // an adapter's index and type
inline constexpr DWORD NETREG_T_ADAPTER_COUNT = 0x41F5001C;     // the number of supported adapters
inline constexpr DWORD NETREG_E_WAVELAN_TYPE = 0xC1F5001D;      // an unsupported eWaveLanParmType
// Codes of this build beyond the historic set.
inline constexpr DWORD NETREG_E_WEP_TEXT = 0xC1F50020;          // a stored Encryption text refused (its length)
inline constexpr DWORD NETREG_W_SCRAMBLER_KEY = 0x81F50021;     // WEPScramblerKey ignored (its type, its size)
inline constexpr DWORD NETREG_W_EMPTY_HOST_NAME = 0x81F50022;   // no device name: no DHCP option 12 written
inline constexpr DWORD NETREG_E_ADDRESS_TEXT = 0xC1F50023;      // an address entry that is not dotted IPv4

// RegistryOpType.
enum RegistryOpType : int {
    REGOP_GET = 1,
    REGOP_SET = 2,
};
