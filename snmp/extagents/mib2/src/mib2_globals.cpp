/*
 * Keeps the SNMP group block and the sysORTable descriptor behind two pointers that are null until
 * InitMIBIIGlobals runs. AddEntryToSysORTable appends rows whose OID and text the table owns, and
 * FreeMIBIIGlobals releases them with the rest. The getters copy structs out, but the copied
 * descriptor still points at the live array. Without state the getters give zeros, the setter does
 * nothing and adding a row returns 0.
 */
#include "MIBIIGlobals.h"

#include "snmp_util.h"

#include "tvr/platform/clock.h"

#include <cstring>

namespace {

SnmpGroupBlock* g_block = nullptr;
SysORTableInfo* g_table = nullptr;

}  // namespace

TVR_EXPORT int InitMIBIIGlobals()
{
    FreeMIBIIGlobals();
    g_block = static_cast<SnmpGroupBlock*>(snmp_mem_alloc(sizeof(SnmpGroupBlock)));
    g_table = static_cast<SysORTableInfo*>(snmp_mem_alloc(sizeof(SysORTableInfo)));
    if (g_table == nullptr) {
        FreeMIBIIGlobals();
        return 0;
    }
    g_table->entries = static_cast<SysOREntry*>(snmp_mem_alloc(SYSOR_INITIAL_CAPACITY * sizeof(SysOREntry)));
    if (g_table->entries == nullptr) {
        FreeMIBIIGlobals();
        return 0;
    }
    // Count and the reserved word are not assigned here; they rely on snmp_mem_alloc giving zeroed
    // memory.
    g_table->capacity = SYSOR_INITIAL_CAPACITY;
    g_table->state = SYSOR_TABLE_STATE;
    return 1;
}

TVR_EXPORT void FreeMIBIIGlobals()
{
    snmp_mem_free(g_block);
    g_block = nullptr;
    if (g_table != nullptr) {
        if (g_table->entries != nullptr) {
            // Only rows below count own an OID array and a text, so the loop stops there and not
            // at capacity.
            for (DWORD i = 0; i < g_table->count; ++i) {
                snmp_mem_free(g_table->entries[i].oidIds);
                snmp_mem_free(g_table->entries[i].description);
            }
            snmp_mem_free(g_table->entries);
        }
        snmp_mem_free(g_table);
        g_table = nullptr;
    }
}

TVR_EXPORT int AddEntryToSysORTable(const AsnObjectIdentifier* oid)
{
    if (g_table == nullptr || g_table->entries == nullptr || oid == nullptr)
        return 0;
    if (g_table->count >= g_table->capacity) {
        const std::size_t capacity = std::size_t{g_table->capacity} + SYSOR_GROWTH;
        // The result goes to a local first, so that on failure the table keeps its old array. Row
        // 11 takes the capacity from 10 to 20 and may move the array.
        auto* grown = static_cast<SysOREntry*>(snmp_mem_realloc(g_table->entries, capacity * sizeof(SysOREntry)));
        if (grown == nullptr)
            return 0;
        std::memset(grown + g_table->capacity, 0, SYSOR_GROWTH * sizeof(SysOREntry));
        g_table->entries = grown;
        g_table->capacity = static_cast<DWORD>(capacity);
    }
    SysOREntry& entry = g_table->entries[g_table->count];
    AsnObjectIdentifier copy{};
    if (snmp_oid_copy(&copy, oid) == 0)
        return 0;
    constexpr std::size_t length = sizeof(SYSOR_DESCRIPTION) - 1;
    auto* text = static_cast<char*>(snmp_mem_alloc(length + 1));
    if (text == nullptr) {
        snmp_oid_free(&copy);
        return 0;
    }
    std::memcpy(text, SYSOR_DESCRIPTION, length + 1);
    entry.oidCount = copy.count;
    entry.oidIds = copy.ids;
    entry.description = text;
    entry.descriptionLength = static_cast<DWORD>(length);
    entry.time = GetTickCount();
    entry.kind = SYSOR_ENTRY_KIND;
    // Count rises last, so an earlier return leaves the unfinished row outside the table and the
    // next add reuses its slot.
    ++g_table->count;
    return 1;
}

TVR_EXPORT int GetSnmpStruct(SnmpGroupBlock* buffer)
{
    if (buffer != nullptr) {
        if (g_block != nullptr)
            *buffer = *g_block;
        else
            *buffer = SnmpGroupBlock{};
    }
    return 0;
}

TVR_EXPORT int SetSnmpEnableAuthenTraps(DWORD value)
{
    if (g_block != nullptr)
        g_block->enableAuthenTraps = value == 1 ? 1 : 0;
    return 0;
}

TVR_EXPORT int GetSysORInfo(SysORTableInfo* info)
{
    if (info != nullptr) {
        if (g_table != nullptr)
            *info = *g_table;
        else
            *info = SysORTableInfo{};
    }
    return 0;
}
