// The MIB-II globals library (snmp): the SNMP group's values with the
// authentication-trap flag, and the sysORTable that the extension-agent
// host fills with one entry per registered view. One copy of the state per
// process, made by InitMIBIIGlobals and freed by FreeMIBIIGlobals; no locks
// (the host calls it from its main thread only).
#pragma once

#include "tvr/platform/module.h"
#include "tvr/platform/snmp_extension.h"

#include <cstddef>

// The SNMP group's values: 30 words, zero at start and never counted here;
// the word at byte 108 is snmpEnableAuthenTraps (1 enabled, 0 disabled).
struct SnmpGroupBlock {
    DWORD counters[27];
    DWORD enableAuthenTraps;
    DWORD reserved[2];
};
static_assert(sizeof(SnmpGroupBlock) == 120);
static_assert(offsetof(SnmpGroupBlock, enableAuthenTraps) == 108);

// One sysORTable row. The OID array and the description are owned copies.
struct SysOREntry {
    UINT oidCount;
    UINT* oidIds;
    char* description;      // NUL-terminated
    DWORD descriptionLength;  // characters, without the NUL
    DWORD time;             // tick count (ms) when the entry was added
    DWORD kind;             // always SYSOR_ENTRY_KIND
};

// The table's descriptor. GetSysORInfo hands out a copy of it whose
// `entries` is the live array (valid until the next add or the free).
struct SysORTableInfo {
    DWORD reserved;  // 0
    DWORD count;
    DWORD capacity;
    SysOREntry* entries;
    DWORD state;  // SYSOR_TABLE_STATE from the start
};

// In-process records with native pointers: field order as on the device,
// where a pointer is 4 bytes and the records are 24 and 20 bytes long.
namespace tvr::mib2::layout {
constexpr std::size_t ptr = sizeof(void*);
constexpr std::size_t align(std::size_t at, std::size_t a) { return (at + a - 1) / a * a; }
constexpr std::size_t entryIds = align(4, ptr);
constexpr std::size_t entryDescription = entryIds + ptr;
constexpr std::size_t entryLength = entryDescription + ptr;
constexpr std::size_t entrySize = align(entryLength + 12, ptr);
constexpr std::size_t infoEntries = align(12, ptr);
constexpr std::size_t infoState = infoEntries + ptr;
constexpr std::size_t infoSize = align(infoState + 4, ptr);
static_assert(ptr != 4 || (entrySize == 24 && infoSize == 20));
}  // namespace tvr::mib2::layout
static_assert(offsetof(SysOREntry, oidIds) == tvr::mib2::layout::entryIds);
static_assert(offsetof(SysOREntry, description) == tvr::mib2::layout::entryDescription);
static_assert(offsetof(SysOREntry, descriptionLength) == tvr::mib2::layout::entryLength);
static_assert(offsetof(SysOREntry, kind) == tvr::mib2::layout::entryLength + 8);
static_assert(sizeof(SysOREntry) == tvr::mib2::layout::entrySize);
static_assert(offsetof(SysORTableInfo, count) == 4 && offsetof(SysORTableInfo, capacity) == 8);
static_assert(offsetof(SysORTableInfo, entries) == tvr::mib2::layout::infoEntries);
static_assert(offsetof(SysORTableInfo, state) == tvr::mib2::layout::infoState);
static_assert(sizeof(SysORTableInfo) == tvr::mib2::layout::infoSize);

inline constexpr DWORD SYSOR_INITIAL_CAPACITY = 10;
inline constexpr DWORD SYSOR_GROWTH = 10;
inline constexpr DWORD SYSOR_ENTRY_KIND = 2;
inline constexpr DWORD SYSOR_TABLE_STATE = 3;
inline constexpr char SYSOR_DESCRIPTION[] = "Sample SysOR Description ...";

// 1 when the block, the descriptor and a 10-entry array were allocated,
// else 0. A second call frees the state of the first.
TVR_EXPORT int InitMIBIIGlobals();
TVR_EXPORT void FreeMIBIIGlobals();
// Appends an entry for the OID (an empty OID gives count 0): 1, or 0 when
// memory could not be had or the state is not initialised; the table is
// then as it was.
TVR_EXPORT int AddEntryToSysORTable(const AsnObjectIdentifier* oid);
// Copies the 120-byte block (zeros before InitMIBIIGlobals); 0.
TVR_EXPORT int GetSnmpStruct(SnmpGroupBlock* buffer);
// The flag becomes 1 when value is 1, else 0; 0.
TVR_EXPORT int SetSnmpEnableAuthenTraps(DWORD value);
// Copies the descriptor (zeros before InitMIBIIGlobals); 0.
TVR_EXPORT int GetSysORInfo(SysORTableInfo* info);
