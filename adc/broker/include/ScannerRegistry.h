// The ADC scanner registry under HKLM\Software\Travenor: ports, device
// types with their aliases, and the label broker's own key. Names compare
// without regard to case; lookups go in registry order.
#pragma once

#include "tvr/platform/types.h"

#include <string>
#include <vector>

inline constexpr char16_t kAdcPortsKey[] = u"Software\\Travenor\\ADCPorts";
inline constexpr char16_t kAdcDevicesKey[] = u"Software\\Travenor\\ADCDevices";
inline constexpr char16_t kAdcDeviceGroupsKey[] = u"Software\\Travenor\\ADCDeviceGroups";
inline constexpr char16_t kBrokerKey[] = u"Software\\Travenor\\LabelBroker";

inline constexpr DWORD LB_E_INVALID_DEVICE = 0xC14E0000;  // neither a device key nor an alias
inline constexpr DWORD LB_E_CANNOT_CREATE = 0xC160014A;   // not allowed on the port, or unreadable
inline constexpr DWORD LB_E_NO_PORT = 0xC1600002;

// Device keys and names have at most 31 characters.
inline constexpr std::size_t kDeviceNameChars = 32;
// InitSequence holds at most this many bytes.
inline constexpr DWORD kInitSequenceBytes = 512;

enum PortState : DWORD { PORT_NONE = 0, PORT_DISABLED = 1, PORT_ENABLED = 2, PORT_NO_DEVICE = 3 };

bool SameDeviceName(std::u16string_view a, std::u16string_view b);

// Takes at most capacity - 1 characters of a field that need not be
// terminated.
std::u16string FixedField(const char16_t* field, std::size_t capacity);

// The device key a device name stands for, and its Enum type.
// LB_E_INVALID_DEVICE when neither a key nor an alias matches.
DWORD LookupDevice(std::u16string_view name, std::u16string* deviceKey, DWORD* type);

// A port's configuration as read at start.
struct PortConfig {
    DWORD port = 0;
    DWORD startState = PORT_ENABLED;
    std::u16string currentDevice;
};
// The ports in registry order; other subkey names are skipped with the
// warning "ignoring port %ls".
std::vector<PortConfig> ReadPorts();

// The communication port name of deviceKey on port (the port's Devices
// value); false when the device is not allowed there.
bool ReadPortDevice(DWORD port, std::u16string_view deviceKey, std::u16string* comm);

// A DWORD of a device key; fallback when missing or of another type.
// found (may be null) tells whether it was there as a DWORD.
DWORD ReadDeviceDword(std::u16string_view deviceKey, const char16_t* name, DWORD fallback, bool* found = nullptr);
// A string of a device key, at most capacity - 1 characters; false when
// missing or not text.
bool ReadDeviceString(std::u16string_view deviceKey, const char16_t* name, std::size_t capacity, std::u16string* text);
bool DeviceKeyExists(std::u16string_view deviceKey);

// One InitSequence entry: "name[@port][;D]".
struct InitEntry {
    std::u16string text;  // as written, for the records
    std::u16string name;
    DWORD port = 1;
    bool disabled = false;
};
// Splits a REG_MULTI_SZ value. A value above 512 bytes, or one without its
// final terminator, is read up to its last whole entry (logged).
std::vector<InitEntry> ParseInitSequence(const char16_t* data, std::size_t bytes);
std::vector<InitEntry> ReadInitSequence();

// A text value of a port key, at most capacity - 1 characters; false when
// missing or not text.
bool ReadPortText(DWORD port, const char16_t* name, std::size_t capacity, std::u16string* text);

// The member device keys of a group (the value names of its key under
// ADCDeviceGroups), in registry order; false when the group has no key. A
// group name holding a backslash names no group: it would reach another key.
bool ReadGroupMembers(std::u16string_view group, std::vector<std::u16string>* members);
// The aliases of a device key (the value names of its Names key), in
// registry order; false when it has no Names key.
bool ReadDeviceAliases(std::u16string_view deviceKey, std::vector<std::u16string>* aliases);

// Writes of a port's values.
void WritePortState(DWORD port, DWORD state);
void WritePortText(DWORD port, const char16_t* name, std::u16string_view text);
// Binary values of the LabelBroker key (created when missing).
DWORD WriteBrokerBinary(const char16_t* name, const void* data, DWORD size);
DWORD WriteBrokerDword(const char16_t* name, DWORD value);
