// The device's IP helper as far as the system uses it: the interface table
// (index and name of each network adapter), the adapter list and the number
// of interfaces. On the simulated device the adapters are those of the
// device description (<root>/sim/device.ini, see tvr/sim/adapters.h):
// "Adapter1", "Adapter2", ... hold the adapter names, numbered from 1 until
// the first missing one, with their index, MAC, description and address
// lines; a table with a repeated or zero index or a bad MAC is refused whole
// (ERROR_NO_DATA, a line in the platform log). The host's own interfaces are
// never read or changed. While the driver-fault table holds an error for
// "GetInterfaceInfo", GetInterfaceInfo and GetNumberOfInterfaces fail with it.
#pragma once

#include "tvr/platform/types.h"

#include <cstddef>

using PULONG = ULONG*;
using PDWORD = DWORD*;

inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr std::size_t MAX_ADAPTER_NAME = 128;

// Fixed layout, as the device lays it out: 4 + 256 bytes.
struct IP_ADAPTER_INDEX_MAP {
    ULONG Index;
    WCHAR Name[MAX_ADAPTER_NAME];
};
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);

struct IP_INTERFACE_INFO {
    LONG NumAdapters;
    IP_ADAPTER_INDEX_MAP Adapter[1];
};
static_assert(sizeof(IP_INTERFACE_INFO) == 264);
using PIP_INTERFACE_INFO = IP_INTERFACE_INFO*;

// One address of an adapter as dotted text.
struct IP_ADDRESS_STRING {
    char String[16];
};
struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_ADDRESS_STRING IpMask;
    DWORD Context;
};

inline constexpr std::size_t MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr std::size_t MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr std::size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

// One adapter of the adapter list; entries are chained through Next inside
// the caller's buffer.
struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

// The adapter list of the simulated device: adapter n's name from
// "Adapter<n>", its index, MAC (AddressLength 6, or 0 without one) and
// description, its address and mask from "Adapter<n>IpAddress" and
// "Adapter<n>IpMask" ("0.0.0.0" when missing). NO_ERROR;
// ERROR_BUFFER_OVERFLOW with the size needed in *outBufLen when it does not
// fit; ERROR_INVALID_PARAMETER for a null size; ERROR_NO_DATA when the
// device has no adapter.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO list, PULONG outBufLen);

// Fills the table: NO_ERROR; ERROR_INSUFFICIENT_BUFFER with the size needed
// in *outBufLen when it does not fit; ERROR_INVALID_PARAMETER for a null
// size; ERROR_NO_DATA when the device has no adapter. Names longer than 127
// characters are cut.
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, PULONG outBufLen);

// The number of interfaces of the table (0 when the device has none):
// NO_ERROR; ERROR_INVALID_PARAMETER for a null count; ERROR_NO_DATA for a
// refused table.
DWORD GetNumberOfInterfaces(PDWORD count);
