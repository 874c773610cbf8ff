// CUnitSubAgentAccess: the base of the Unit sub-agent's six access objects.
// Each group keeps a table of object handlers; its cells point at entries of
// that table, and OidHandler calls the entry of the requested cell and
// records the outcome on the binding. Undo records of sets that wait for
// their cleanup live in the pending-set store, keyed by the instance OID.
#pragma once

#include "CSubAgentAccess.h"

#include "tvr/platform/types.h"

#include <memory>

// What a successful set keeps for its cleanup: the value before the set
// (the date and time objects keep a whole local time instead).
struct UndoRecord {
    DWORD value = 0;
    SYSTEMTIME time{};
};

class CUnitSubAgentAccess;

// One object's handler: (access object, operation, request, binding,
// instance OID relative to the group root, transaction or packet id,
// cleanup type) -> status.
using UnitObjectHandler = tvr_SnmpStatus (*)(CUnitSubAgentAccess& access, int op, tvr_SnmpMsg& msg,
                                             tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                             tvr_SnmpCleanupType type);

class CUnitSubAgentAccess : public CSubAgentAccess {
public:
    // Raised when an access object or an undo record cannot be made.
    static constexpr DWORD E_NO_MEMORY = 0xC14B0039;

    explicit CUnitSubAgentAccess(const tvr_SnmpOID& root);
    // Destroys the undo records whose cleanup never came.
    ~CUnitSubAgentAccess() override;

    // Nothing to prepare; the Serial group sets its rows.
    void Initialize(const char16_t* text) override;
    // Calls the handler the cell names and records its status on the binding.
    tvr_SnmpStatus OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb,
                              const tvr_SnmpOID& cellOid, ULONG id, tvr_SnmpCleanupType type) override;

    // Keeps the record under the instance. A record already waiting there
    // stays (it holds the value from before the transaction) and the new one
    // is dropped.
    void KeepUndoRecord(const tvr_SnmpOID& instance, std::unique_ptr<UndoRecord> record);
    // Removes and hands back the instance's record; null when there is none.
    std::unique_ptr<UndoRecord> TakeUndoRecord(const tvr_SnmpOID& instance);
    int PendingUndoCount() const { return m_pendingSets->getCount(); }

    // A new record (E_NO_MEMORY when none can be made).
    static std::unique_ptr<UndoRecord> NewUndoRecord(DWORD value = 0);

protected:
    // Sets the handler table; cells are added with the index of their entry.
    void SetHandlers(const UnitObjectHandler* table, int count);
    void AddCell(const char16_t* relativeOid, int handlerIndex);
    // The handler entries as BuildMibTreeTable takes them, from index `first`.
    std::unique_ptr<void*[]> HandlerEntries(int first, int count) const;

    LONG m_rowCount = 0;
    std::unique_ptr<ULONG[]> m_rowIndexes;

private:
    const UnitObjectHandler* m_handlers = nullptr;
    int m_handlerCount = 0;
};
