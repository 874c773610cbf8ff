// CBaseReg: registry path building and the IPv4 address lists that the
// network settings keep as dotted text (one string, or a multi-string of a
// primary and a secondary entry). Addresses are u32 in network order: the
// first byte in memory is the first number of the dotted text.
#pragma once

#include "NetRegStatus.h"

#include <cstddef>

// Characters of a path buffer of BuildPath; a path must be shorter.
inline constexpr std::size_t NETREG_PATH_CHARS = 256;
// Characters of an address text buffer ("255.255.255.255" and a terminator fit).
inline constexpr std::size_t NETREG_ADDR_CHARS = 20;
// Bytes of an address value that GetMultiSZAddr reads; a longer value is refused.
inline constexpr DWORD NETREG_ADDR_VALUE_BYTES = 514;
// Bytes of an address value that GetMultiSZAddrStr reads.
inline constexpr DWORD NETREG_ADDR_STR_VALUE_BYTES = 80;

class TVR_NETREG_API CBaseReg {
public:
    virtual ~CBaseReg() = default;

    // out (NETREG_PATH_CHARS characters) = root [\part1] [\part2]. A null
    // root logs 0xC1F50019, a result of 256 characters or more 0xC1F50018
    // with its length; both answer false and leave out empty.
    static bool BuildPath(LPCWSTR root, LPCWSTR part1, LPCWSTR part2, LPWSTR out);

    // form: REG_SZ (primary only) or REG_MULTI_SZ. Outputs are 0 first; an
    // empty value is true. A value longer than 514 bytes, of another type,
    // or with an entry that is not dotted IPv4 answers false (logged).
    // A missing value or key raises the wrapper's exception.
    static bool GetMultiSZAddr(CVqeRegistry& registry, LPCWSTR name, DWORD form, DWORD* primary, DWORD* secondary);
    // The same with the texts (NETREG_ADDR_CHARS characters each; secondary
    // may be null) copied out; the value is read up to 80 bytes.
    static bool GetMultiSZAddrStr(CVqeRegistry& registry, LPCWSTR name, DWORD form, LPWSTR primaryText,
                                  LPWSTR secondaryText);
    // Writes the value from the new texts (null: not given) and the current
    // entries; for DNS and WINS an entry "0.0.0.0" counts as empty.
    static bool SetEachMultiSZAddrStr(CVqeRegistry& registry, LPCWSTR name, DWORD form, LPCWSTR primaryText,
                                      LPCWSTR secondaryText);
    // 255.255.255.255 entries become 0.0.0.0 in the texts and in the stored
    // value (never for the five Dhcp* names). True.
    static bool BoundCheckMultiSZStr(CVqeRegistry& registry, LPCWSTR name, DWORD form, LPWSTR primaryText,
                                     LPWSTR secondaryText);

    // Dotted text (NETREG_ADDR_CHARS characters) of an address.
    static void IPAddrToString(DWORD address, LPWSTR text);
    // The address of dotted text, also stored in *address when given;
    // 0xFFFFFFFF (INADDR_NONE) for a text that is not four numbers 0..255.
    static DWORD StringToIPAddr(LPCWSTR text, DWORD* address);
    // Whether text is dotted IPv4 (four numbers 0..255), and its address.
    static bool ParseIPAddr(LPCWSTR text, DWORD* address);
};
