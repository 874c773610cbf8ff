// CSubAgentAccess: a sub-agent's handler object that keeps its objects in a
// table of cells, one per scalar or per (column, row) of a conceptual
// table, each naming a handler entry of the subclass. A request reaches
// the cell by the binding's OID relative to the access object's subtree,
// and the subclass's one per-cell handler, OidHandler, answers it.
#pragma once

#include "tvr_SnmpMibTree.h"
#include "tvr_SnmpSubAgent.h"

#include <memory>

#ifndef TVR_SUBAGENTTABLES_API
#define TVR_SUBAGENTTABLES_API __attribute__((visibility("default")))
#endif

// The operation a cell handler is asked for.
enum SnmpOpType : int {
    SNMP_OP_GET = 1,
    SNMP_OP_GETNEXT = 2,
    SNMP_OP_QUERY = 3,  // TestSet
    SNMP_OP_SET = 4,    // CommitSet
    SNMP_OP_CLEANUP = 5,  // UndoSet or CleanupSet, told by the cleanup type
};

// A cell handler's answer during a get-next: no instance here, try the next cell.
inline constexpr tvr_SnmpStatus SNMP_TRY_NEXT_CELL = 6;

class TVR_SUBAGENTTABLES_API CSubAgentAccess : public tvr_SnmpAccess {
public:
    explicit CSubAgentAccess(const tvr_SnmpOID& oid, LONG priority = DEFAULT_PRIORITY);
    ~CSubAgentAccess() override;
    // Owns its tables: not copyable.
    CSubAgentAccess(const CSubAgentAccess&) = delete;
    CSubAgentAccess& operator=(const CSubAgentAccess&) = delete;

    tvr_SnmpStatus get(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) override;
    tvr_SnmpStatus set(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) override;
    tvr_SnmpStatus query(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) override;
    tvr_SnmpStatus getNext(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) override;
    tvr_SnmpStatus cleanup(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                           tvr_SnmpCleanupType type) override;

    // The subclass builds its cells.
    virtual void InitMibTree(const char16_t* mib) = 0;
    // Cells OID.column.row: rows[] go into sub-id c (the extended OID's
    // count), the column ids (or 1..n) into sub-id c - columnOffset + 1.
    virtual void BuildMibTreeTable(int rowCount, int columnCount, const ULONG* rows, void* const* handlers,
                                   const char16_t* extendedOid, const ULONG* columnIds, int columnOffset);
    // Cells extendedOid (its last sub-id the column) followed by each row
    // text's sub-ids; *indexOffset (when given) the position in a full
    // binding OID after which the row index begins.
    virtual void BuildMibTreeTableNonInteger(int rowCount, int columnCount, const char16_t* const* rows,
                                             void* const* handlers, const char16_t* extendedOid,
                                             const ULONG* columnIds, int* indexOffset);
    virtual void RemoveMibTreeTableNonInteger(int rowCount, int columnCount, const char16_t* const* rows,
                                              const char16_t* extendedOid, const ULONG* columnIds);
    virtual void Initialize(const char16_t* text);
    // Answers every unanswered binding of the message under the subtree
    // (a get-next: this one binding, walking the cells). Cells are
    // relative to the access object's OID, or for a range registration to
    // the OID before the range sub-id.
    virtual tvr_SnmpStatus DoOidLookups(int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance,
                                        ULONG id, tvr_SnmpCleanupType type);
    // The subclass's handler of one cell: 0 answered (value written and
    // the binding marked valid), an error status, 128-130, or during a
    // get-next SNMP_TRY_NEXT_CELL. A get-next reaches it as SNMP_OP_GET, and
    // passes a cell that answers noSuchInstance (129) as it passes one
    // that answers SNMP_TRY_NEXT_CELL.
    virtual tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg,
                                      tvr_SnmpVarBind& vb, const tvr_SnmpOID& cellOid, ULONG id,
                                      tvr_SnmpCleanupType type) = 0;

    // The binding's OID without its first indexOffset sub-ids, dotted.
    static std::unique_ptr<char16_t[]> GetNonIntegerIndex(int indexOffset, const tvr_SnmpVarBind& vb);
    // A ready handler for an index column: get answers the INTEGER of the
    // OID's last sub-id; test, set and cleanup notWritable; else genErr.
    static tvr_SnmpStatus GetIntegerIndex(int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& oid,
                                          ULONG id, tvr_SnmpCleanupType type);
    // A placeholder handler: get answers the text as an OCTET STRING; test,
    // set and cleanup accept and store nothing.
    static tvr_SnmpStatus TemporaryOidHandler(int op, tvr_SnmpVarBind& vb, const char* text);
    // The message's bindings equal to oids[0..count), by position in oids
    // (a later equal binding replaces an earlier); the found number.
    static int GetVarbindsFromMsg(int count, const tvr_SnmpOID* const* oids, tvr_SnmpMsg& msg,
                                  std::unique_ptr<tvr_SnmpVarBind*[]>* out);
    // GetVarbindsFromMsg, and how many of the found ones are answered;
    // returns the number of answered bindings in the whole message.
    static int GetVarbindsProcessedCount(int count, const tvr_SnmpOID* const* oids, tvr_SnmpMsg& msg,
                                         std::unique_ptr<tvr_SnmpVarBind*[]>* out, int* found, int* answered);

    LONG isRegistered() const { return m_registered; }
    void setRegistered(LONG on) { m_registered = on; }
    const tvr_SnmpMibTree& cells() const { return m_cells; }

protected:
    LONG m_registered = 0;
    tvr_SnmpMibTree m_cells;
    // Undo records of sets waiting for their cleanup, keyed by instance.
    std::unique_ptr<tvr_SnmpMibTree> m_pendingSets;
};
