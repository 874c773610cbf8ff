/*
 * Holds what the object groups share: dispatch of an SNMP operation to a handler function, and the
 * undo records of sets that still await cleanup. A cell of the MIB tree carries a pointer into the
 * handler table, so SetHandlers has to run before AddCell or HandlerEntries; OidHandler later
 * turns that pointer back into a call. Undo records lie in m_pendingSets as raw pointers by
 * instance, entering through KeepUndoRecord and leaving through TakeUndoRecord, which hands
 * ownership back.
 */
#include "CUnitSubAgentAccess.h"

#include "tvr/platform/seh.h"

#include <new>

CUnitSubAgentAccess::CUnitSubAgentAccess(const tvr_SnmpOID& root) : CSubAgentAccess(root) {}

CUnitSubAgentAccess::~CUnitSubAgentAccess() {
    // Records whose cleanup never came: the store does not own them.
    tvr_SnmpMibTree::Result entry;
    // Only the records are deleted, not the tree's nodes, so the walk can go on from the OID just
    // found.
    for (tvr_SnmpOID at; m_pendingSets->getNext(at, entry) == tvr_SnmpMibTree::FOUND; at = entry.oid)
        delete static_cast<UndoRecord*>(entry.handler);
}

void CUnitSubAgentAccess::Initialize(const char16_t*) {}

tvr_SnmpStatus CUnitSubAgentAccess::OidHandler(const tvr_SnmpMibTree::Result& cell, int op, tvr_SnmpMsg& msg,
                                               tvr_SnmpVarBind& vb, const tvr_SnmpOID& cellOid, ULONG id,
                                               tvr_SnmpCleanupType type) {
    const auto* entry = static_cast<const UnitObjectHandler*>(cell.handler);
    tvr_SnmpStatus status = 5;
    // The pointer is followed only if it lies within the current table; otherwise status stays 5.
    if (entry != nullptr && entry >= m_handlers && entry < m_handlers + m_handlerCount && *entry != nullptr)
        status = (*entry)(*this, op, msg, vb, cellOid, id, type);
    if (status != 0) vb.setErrorStat(static_cast<int>(status));
    else vb.setValid();
    return status;
}

void CUnitSubAgentAccess::KeepUndoRecord(const tvr_SnmpOID& instance, std::unique_ptr<UndoRecord> record) {
    if (!record) return;
    // The tree takes ownership only when add reports FOUND. If the instance already has a record,
    // the new one is freed on return and the oldest value survives.
    if (m_pendingSets->add(instance, record.get()).status == tvr_SnmpMibTree::FOUND) record.release();
}

std::unique_ptr<UndoRecord> CUnitSubAgentAccess::TakeUndoRecord(const tvr_SnmpOID& instance) {
    const tvr_SnmpMibTree::Result removed = m_pendingSets->remove(instance);
    if (removed.status != tvr_SnmpMibTree::FOUND) return nullptr;
    return std::unique_ptr<UndoRecord>(static_cast<UndoRecord*>(removed.handler));
}

std::unique_ptr<UndoRecord> CUnitSubAgentAccess::NewUndoRecord(DWORD value) {
    auto* record = new (std::nothrow) UndoRecord;
    if (record == nullptr) RaiseException(E_NO_MEMORY, 0, 0, nullptr);
    record->value = value;
    return std::unique_ptr<UndoRecord>(record);
}

void CUnitSubAgentAccess::SetHandlers(const UnitObjectHandler* table, int count) {
    m_handlers = table;
    m_handlerCount = count;
}

void CUnitSubAgentAccess::AddCell(const char16_t* relativeOid, int handlerIndex) {
    m_cells.add(tvr_SnmpOID(relativeOid), const_cast<UnitObjectHandler*>(m_handlers + handlerIndex));
}

std::unique_ptr<void*[]> CUnitSubAgentAccess::HandlerEntries(int first, int count) const {
    auto entries = std::make_unique<void*[]>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) entries[i] = const_cast<UnitObjectHandler*>(m_handlers + first + i);
    return entries;
}
