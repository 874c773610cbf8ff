// CPredefinedReg: the platform's TCP/IP values of an adapter (key
// HKEY_LOCAL_MACHINE\Comm\<adapter>\Parms\TcpIp), the DHCP host-name
// option beside them and the device name (HKEY_LOCAL_MACHINE\IDENT).
#pragma once

#include "CBaseReg.h"

// Addresses in network order.
struct _TCPIP_ADDR_CFG_GROUP {
    DWORD EnableDHCP;
    DWORD IpAddress;
    DWORD Subnetmask;
    DWORD DefaultGateWay;
    DWORD DNSPrimary;
    DWORD DNSSecondary;
    DWORD WINSPrimary;
    DWORD WINSSecondary;
};

struct _TCPIP_WEXT_CFG_GROUP {
    DWORD TcpWindowSize;
    DWORD TcpInitialRTT;
    DWORD TcpDelAckTicks;
};

// Characters of the device name buffer (510 bytes, terminator included).
inline constexpr std::size_t NETREG_IDENT_CHARS = 255;

struct _IDENTIFICATION_CFG_GROUP {
    WCHAR Name[NETREG_IDENT_CHARS];
};

enum TcpAddrParmType : int {
    TAPT_ENABLE_DHCP = 1,
    TAPT_IP_ADDRESS = 2,
    TAPT_SUBNET_MASK = 3,
    TAPT_DEFAULT_GATEWAY = 4,
    TAPT_DNS_PRIMARY = 5,
    TAPT_DNS_SECONDARY = 6,
    TAPT_WINS_PRIMARY = 7,
    TAPT_WINS_SECONDARY = 8,
};

enum IdentParmType : int {
    IPT_DEVICE_NAME = 1,
};

// Adapter names of the two wired/radio adapters the TcpIp values serve.
inline constexpr char16_t NETREG_ETHERNET_ADAPTER[] = u"PCI\\RTL81391";
inline constexpr char16_t NETREG_QUORVIX_ADAPTER[] = u"Quorvix1";
// Beneath HKEY_LOCAL_MACHINE.
inline constexpr char16_t NETREG_IDENT_KEY[] = u"IDENT";
// The value of ...\TcpIp\DhcpSendOptions that holds DHCP option 12.
inline constexpr char16_t NETREG_DHCP_HOSTNAME_VALUE[] = u"12";
inline constexpr BYTE NETREG_DHCP_OPTION_HOSTNAME = 12;

class TVR_NETREG_API CPredefinedReg : public CBaseReg {
public:
    // The Ethernet adapter, "Quorvix1" and the PRISM b/g radio's key name, any case.
    static bool IsValidAdapterName(LPCWSTR adapter);

    // TCP tuning: sets create the TcpIp key when needed (nothing for an
    // invalid adapter); gets leave value unchanged when it is missing and
    // then refresh the DHCP host-name option. Registry failures raise.
    static bool SetTcpWindowSize(LPCWSTR adapter, DWORD value);
    static bool SetTcpInitialRTT(LPCWSTR adapter, DWORD value);
    static bool SetTcpDelAckTicks(LPCWSTR adapter, DWORD value);
    static bool GetTcpWindowSize(LPCWSTR adapter, DWORD* value);
    static bool GetTcpInitialRTT(LPCWSTR adapter, DWORD* value);
    static bool GetTcpDelAckTicks(LPCWSTR adapter, DWORD* value);

    // Writes value "12" (REG_BINARY) under ...\TcpIp\DhcpSendOptions: 12, n
    // and the n bytes of the device name in Windows-1252 ("?" for characters
    // outside it), n at most 255. An empty name writes nothing (logged).
    static bool SetDhcpHostName(LPCWSTR adapter);

    // Grouped: failures are logged and give false.
    static bool GetValue(LPCWSTR adapter, _TCPIP_ADDR_CFG_GROUP* group);
    static bool SetValue(LPCWSTR adapter, const _TCPIP_ADDR_CFG_GROUP* group);
    static bool GetValue(LPCWSTR adapter, _TCPIP_WEXT_CFG_GROUP* group);
    static bool SetValue(LPCWSTR adapter, const _TCPIP_WEXT_CFG_GROUP* group);
    static bool GetValue(_IDENTIFICATION_CFG_GROUP* group);
    static bool SetValue(const _IDENTIFICATION_CFG_GROUP* group);

    // One value: type 1 a DWORD at data; 2 to 8 a text (NETREG_ADDR_CHARS
    // characters). A get reads EnableDHCP first and uses the DHCP-on names
    // when it is set; a set always uses the DHCP-off names. Registry
    // failures raise; other types do nothing (false).
    static bool GetSetValue(RegistryOpType op, TcpAddrParmType type, LPCWSTR adapter, void* data);
    // The device name: a get clears 510 bytes of data and reads at most size
    // bytes; a set writes size bytes of data (UTF-16, terminator included).
    static bool GetSetValueIdent(RegistryOpType op, IdentParmType type, void* data, DWORD size);

    // The value name of a type; false outside 1 to 8.
    static bool FindValueName(TcpAddrParmType type, LPCWSTR* name, bool dhcpOn);
};
