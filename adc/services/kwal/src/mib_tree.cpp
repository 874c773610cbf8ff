// The KWAL sub-agent's MIB: the handler table, the columns of the five
// tables for every row, the dispatch; and the sub-agent itself.
#include "KWALSubAgent.h"

#include "KwalDeviceObjects.h"
#include "KwalObjects.h"

#include "TVREventLog.h"

#include "tvr/platform/seh.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Fits the shared integer index function to the handler signature by dropping the access object,
// which it does not need.
tvr_SnmpStatus indexColumn(CKWALSubAgentAccessPrimary&, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                           const tvr_SnmpOID& instance, ULONG id, tvr_SnmpCleanupType type) {
    return CSubAgentAccess::GetIntegerIndex(op, msg, vb, instance, id, type);
}

// One BuildMibTreeTable call: the entry with placeholder column and row,
// and its first and last column.
struct ColumnGroup {
    const char16_t* root;
    const char* entry;
    ULONG first;
    ULONG last;
};

// The order of the groups fixes the handler numbers: 1.4.1 column 1 is 0, its columns 7 to 14 are
// 1 to 8, and 3.1.1 column 1 is 9. Columns in the gaps between groups are not registered. A group
// may span at most 20 columns, the size of the arrays in InitMibTree.
constexpr std::array<ColumnGroup, 17> kGroups = {{
    {u"1.4.1.1.1", "1.4.1", 1, 1},
    {u"1.4.1.7.1", "1.4.1", 7, 14},
    {u"3.1.1.1.1", "3.1.1", 1, 1},
    {u"3.1.1.3.1", "3.1.1", 3, 7},
    {u"3.1.1.9.1", "3.1.1", 9, 10},
    {u"3.1.1.15.1", "3.1.1", 15, 15},
    {u"3.1.1.17.1", "3.1.1", 17, 17},
    {u"3.1.1.19.1", "3.1.1", 19, 36},
    {u"3.4.1.1.1", "3.4.1", 1, 1},
    {u"3.4.1.2.1", "3.4.1", 2, 16},
    {u"3.4.1.22.1", "3.4.1", 22, 38},
    {u"3.3.1.1.1.1", "3.3.1.1", 1, 1},
    {u"3.3.1.1.4.1", "3.3.1.1", 4, 5},
    {u"3.3.1.1.7.1", "3.3.1.1", 7, 10},
    {u"3.3.1.1.15.1", "3.3.1.1", 15, 29},
    {u"3.5.1.2.1", "3.5.1", 2, 7},
    {u"1.4.1.2.1", "1.4.1", 2, 5},
}};

// The handler of entry.column: the index column, a KWAL setting object or
// one of the others; null when none is named so.
KwalObjectHandler handlerOf(std::string_view entry, ULONG column) {
    // Decided before the name lookup, so the index columns need no row in either object table. In
    // 3.5.1 column 1 is not treated as an index.
    if (column == 1 && entry != "3.5.1") return &indexColumn;
    char oid[32];
    std::snprintf(oid, sizeof oid, "%.*s.%lu", static_cast<int>(entry.size()), entry.data(),
                  static_cast<unsigned long>(column));
    const auto table = KwalObjectTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].oid, oid) == 0) return KwalObjectHandlerAt(i);
    std::size_t count = 0;
    const KwalDeviceObject* others = KwalDeviceObjects(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(others[i].oid, oid) == 0) return others[i].handler;
    return nullptr;
}

}  // namespace

void CKWALSubAgentAccessPrimary::InitMibTree(const char16_t*) {
    TVRLogEvent(0x41570005, 0, 0);
    setOID(tvr_SnmpOID(KWAL_SUBTREE));
    // handlers[] in the order the groups register their columns; the tree
    // stores each cell's number in it.
    int next = 0;
    for (const ColumnGroup& g : kGroups) {
        ULONG columns[20] = {};
        void* numbers[20] = {};
        int count = 0;
        for (ULONG c = g.first; c <= g.last; ++c, ++count) {
            const KwalObjectHandler h = handlerOf(g.entry, c);
            // A column without a handler, or more columns than handlers[] can hold, is a mismatch
            // between the tables; it raises before handlers[] is written.
            if (h == nullptr || next >= KWAL_HANDLER_COUNT) RaiseException(0xC1570006, 0, 0, nullptr);
            handlers[next] = h;
            columns[count] = c;
            // The number itself is stored in the pointer, not an address; OidHandler casts it back
            // and must not dereference it.
            numbers[count] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(next));
            ++next;
        }
        // There is one number for each column, so all rows of a column share a handler, which has
        // to tell the rows apart by the OID in the request.
        BuildMibTreeTable(static_cast<int>(m_rowCount), count, m_rowIds.get(), numbers, g.root, columns, 2);
    }
    TVRLogEvent(0x01570003, static_cast<DWORD>(m_rowCount), 0);
}

tvr_SnmpStatus CKWALSubAgentAccessPrimary::OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg,
                                                      tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                                      tvr_SnmpCleanupType type) {
    TVRLogEvent(0x41570006, 0, 0);
    const auto n = reinterpret_cast<std::uintptr_t>(cell.handler);
    // The number is checked against the array size before it is used as an index, and an empty
    // slot is refused the same way.
    if (n >= static_cast<std::uintptr_t>(KWAL_HANDLER_COUNT) || handlers[n] == nullptr) {
        vb.setErrorStat(5);
        return 5;
    }
    return handlers[n](*this, op, msg, vb, instance, id, type);
}

KWALSubAgent::KWALSubAgent() : CSubAgent(KWAL_SUBAGENT_TIMEOUT_MS) {}

// Replaces any access object from an earlier call, then starts the base class with fixed names; of
// the arguments only mib is passed on. Running out of memory is raised as KWAL_E_OUT_OF_MEMORY.
void KWALSubAgent::Initialize(const char16_t* mib, const char16_t*, const char16_t*, DWORD) {
    TVRLogEvent(0x41570001, 0, 0);
    try {
        m_access.clear();
        m_access.push_back(std::make_unique<CKWALSubAgentAccessPrimary>());
    } catch (const std::bad_alloc&) {
        RaiseException(KWAL_E_OUT_OF_MEMORY, 0, 0, nullptr);
    }
    TVRLogEvent(0x01570000, 0, 0);
    CSubAgent::Initialize(mib, u"KWALSubAgent", u"KWAL Sub-Agent", 1);
}

// Null until Initialize has run. The cast holds because Initialize puts no other type in the list,
// and the object stays owned by m_access.
CKWALSubAgentAccessPrimary* KWALSubAgent::access() const {
    return m_access.empty() ? nullptr : static_cast<CKWALSubAgentAccessPrimary*>(m_access.front().get());
}

// Returns the running agent, owned by the caller, or null when a structured exception stopped
// Initialize. status may be null; otherwise it is 0 on success and the exception's code on such a
// failure.
std::unique_ptr<KWALSubAgent> StartKWALSubAgent(DWORD* status) {
    if (status != nullptr) *status = 0;
    auto agent = std::make_unique<KWALSubAgent>();
    try {
        agent->Initialize(nullptr, nullptr, nullptr, 1);
        return agent;
    } catch (const tvr::plat::StructuredException& e) {
        TVRLogString(0xC15E0000, "[%d] ADCServices - KWAL Subagent Init error: 0x%08X\r\n", 187,
                     static_cast<unsigned>(e.code()));
        if (status != nullptr) *status = e.code();
    }
    return nullptr;
}
