// The objects of the KWAL sub-agent that are not KWAL setting views: beeper
// durations and frequencies, the trigger, the port state, the scanner
// selection and the placeholders; and the look-ups between a device name
// and its number in the ADC device registry.
#pragma once

#include "KWALSubAgent.h"

// No device has that name or number.
inline constexpr DWORD KWAL_E_NO_SUCH_DEVICE = 0xC14E0000;

// The device number (`Enum`) of a device key or alias: 0, the registry
// wrapper's error, or 0xC14E0000.
DWORD DeviceNameToEnum(DWORD* number, const char16_t* name);
// The first device key whose `Enum` (0 when absent) equals the number.
DWORD EnumToDeviceName(char16_t* name, DWORD capacity, DWORD number);

// Platform beep types.
inline constexpr DWORD KWAL_BEEP_GOOD_READ = 1;
inline constexpr DWORD KWAL_BEEP_HIGH = 6;
inline constexpr DWORD KWAL_BEEP_LOW = 7;

tvr_SnmpStatus BeeperDurationConfig(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                                    const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type, DWORD beepType);
tvr_SnmpStatus BeeperFrequencyConfig(CKWALSubAgentAccessPrimary& access, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                                     const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type, DWORD beepType);

// One object below the subtree with its handler.
struct KwalDeviceObject {
    const char* oid;
    const char* name;
    KwalObjectHandler handler;
};
// The 20 objects in MIB order.
const KwalDeviceObject* KwalDeviceObjects(std::size_t* count);
