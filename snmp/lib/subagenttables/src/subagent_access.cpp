/*
 * Answers SNMP requests from a table of cells keyed by OIDs relative to a subtree. Subclasses fill
 * the table through the build methods; get, set, query, getNext and cleanup then all run through
 * DoOidLookups, which finds the cell and hands it to the subclass's OidHandler. A get-next walks
 * the cells for one binding, while the other operations serve the whole message in one call and
 * use the valid mark and error status kept in each binding to skip what was already answered.
 */
#include "CSubAgentAccess.h"

#include "CRegistry.h"
#include "TVREventLog.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpValues.h"

#include "tvr/platform/seh.h"
#include "tvr/platform/strings.h"

#include <cstdint>
#include <exception>
#include <string>

namespace {

constexpr DWORD kTraceLine = 0x41480000;
constexpr DWORD kErrorLine = 0xC1480000;

void trace(DWORD code, DWORD a = 0, DWORD b = 0) { TVRLogEvent(code, a, b); }

[[noreturn]] void raise(DWORD code) { RaiseException(code, 0, 0, nullptr); }

std::string narrow(const char16_t* text) { return text ? tvr::str::toUtf8(text) : std::string("(null)"); }

unsigned pointerBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// The binding's OID with the subtree's sub-ids taken off.
tvr_SnmpOID relative(const tvr_SnmpOID& full, const tvr_SnmpOID& subtree) {
    // Only lengths are compared here, so callers check inFamily first. With a subtree of 7
    // sub-ids, a full OID of 10 gives its last 3, and one of 7 or fewer gives an empty OID.
    const int n = subtree.countSubIDs();
    tvr_SnmpOID rel;
    if (full.countSubIDs() > n) rel.setValue(full.countSubIDs() - n, full.data() + n);
    return rel;
}

}  // namespace

CSubAgentAccess::CSubAgentAccess(const tvr_SnmpOID& oid, LONG priority)
    : tvr_SnmpAccess(oid, priority), m_pendingSets(std::make_unique<tvr_SnmpMibTree>()) {
    trace(0x41480004);
}

CSubAgentAccess::~CSubAgentAccess() = default;

// Like getNext, query and set, this has no cleanup type of its own and passes CLEANUP_COMMITTED as
// a filler. OidHandler receives it too and should read it only for SNMP_OP_CLEANUP.
tvr_SnmpStatus CSubAgentAccess::get(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) {
    trace(0x4148000A);
    return DoOidLookups(SNMP_OP_GET, msg, vb, instance, id, CLEANUP_COMMITTED);
}

tvr_SnmpStatus CSubAgentAccess::getNext(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) {
    trace(0x4148000B);
    return DoOidLookups(SNMP_OP_GETNEXT, msg, vb, instance, id, CLEANUP_COMMITTED);
}

tvr_SnmpStatus CSubAgentAccess::query(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) {
    trace(0x4148000C);
    return DoOidLookups(SNMP_OP_QUERY, msg, vb, instance, id, CLEANUP_COMMITTED);
}

tvr_SnmpStatus CSubAgentAccess::set(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id) {
    trace(0x4148000D);
    return DoOidLookups(SNMP_OP_SET, msg, vb, instance, id, CLEANUP_COMMITTED);
}

tvr_SnmpStatus CSubAgentAccess::cleanup(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG id,
                                        tvr_SnmpCleanupType type) {
    trace(0x4148000E);
    return DoOidLookups(SNMP_OP_CLEANUP, msg, vb, instance, id, type);
}

// Does nothing but trace. CSubAgent::Initialize calls it before InitMibTree, so an override can
// prepare what the cells will need.
void CSubAgentAccess::Initialize(const char16_t*) { trace(0x41480005); }

void CSubAgentAccess::BuildMibTreeTable(int rowCount, int columnCount, const ULONG* rows, void* const* handlers,
                                        const char16_t* extendedOid, const ULONG* columnIds, int columnOffset) {
    trace(0x41480006);
    TVRLogString(kTraceLine,
                 "[%d] SubAgentAccess:BuildMibTreeTable - Entry row_cnt: %d, col_cnt: %d, col_offset: %d, start_OID: %s",
                 227, rowCount, columnCount, columnOffset, narrow(extendedOid).c_str());
    // Zero rows is an error here, not an empty table, so a caller whose row source may be empty
    // has to check before building.
    if (rowCount < 1 || rows == nullptr) {
        TVRLogString(kErrorLine, "[%d] SubAgentAccess:BuildMibTreeTable - EXCEPTION row verify failed: row_cnt: %d < 1, *indexes: 0x%x",
                     236, rowCount, pointerBits(rows));
        raise(0xC1480003);
    }
    if (columnCount < 1) {
        TVRLogString(kErrorLine, "[%d] SubAgentAccess:BuildMibTreeTable - EXCEPTION col verify failed: col_cnt: %d < 1", 247,
                     columnCount);
        raise(0xC1480006);
    }
    if (handlers == nullptr) {
        TVRLogString(kErrorLine, "[%d] SubAgentAccess:BuildMibTreeTable - EXCEPTION mib obj list invalid: 0x%x", 258,
                     pointerBits(handlers));
        raise(0xC1480009);
    }
    if (extendedOid == nullptr) {
        TVRLogString(kErrorLine, "[%d] SubAgentAccess:BuildMibTreeTable - EXCEPTION extended_oid invalid: %s", 269, "(null)");
        raise(0xC148000B);
    }
    tvr_SnmpOID oid(extendedOid);
    const int c = oid.countSubIDs();
    const int column = c - columnOffset + 1;
    TVRLogString(kTraceLine, "[%d] SubAgentAccess:BuildMibTreeTable - offsets: row: %d, col: %d", 284, c, column);
    // A column position outside the OID would write past it.
    if (c < 1 || column < 1 || column > c) {
        TVRLogString(kErrorLine, "[%d] SubAgentAccess:BuildMibTreeTable - EXCEPTION extended_oid invalid: %s", 269,
                     narrow(extendedOid).c_str());
        raise(0xC148000B);
    }
    TVRLogString(kTraceLine, "[%d] SubAgentAccess:BuildMibTreeTable - Construct table", 289);
    for (int r = 0; r < rowCount; ++r) {
        // The row id goes in before the column ids. With columnOffset 1 both address sub-id c, and
        // the column id is the one that stays.
        oid.setIDAt(c, rows[r]);
        for (int j = 1; j <= columnCount; ++j) {
            oid.setIDAt(column, columnIds != nullptr ? columnIds[j - 1] : static_cast<ULONG>(j));
            m_cells.add(oid, handlers[j - 1]);
        }
    }
}

// Builds cells whose row index may span several sub-ids. The column replaces the last sub-id of
// extendedOid and the row's sub-ids follow it: 1.2.1 with column 2 and row 3.65.66 gives the cell
// 1.2.2.3.65.66.
void CSubAgentAccess::BuildMibTreeTableNonInteger(int rowCount, int columnCount, const char16_t* const* rows,
                                                  void* const* handlers, const char16_t* extendedOid,
                                                  const ULONG* columnIds, int* indexOffset) {
    trace(0x41480007);
    if (rowCount < 1 || rows == nullptr) raise(0xC1480004);
    if (columnCount < 1) raise(0xC1480007);
    if (handlers == nullptr) raise(0xC148000A);
    if (extendedOid == nullptr) raise(0xC148000C);
    const tvr_SnmpOID base(extendedOid);
    const int c = base.countSubIDs();
    if (c < 1) raise(0xC148000C);
    // Counts from the start of a full binding OID, ready for GetNonIntegerIndex: an access OID of
    // 7 sub-ids and an extendedOid of 3 give 10, so the row index starts at the eleventh sub-id.
    if (indexOffset != nullptr) *indexOffset = c + getOID().countSubIDs();
    for (int r = 0; r < rowCount; ++r) {
        // Row texts can differ in length, so the OID is made anew from the base for each row
        // instead of being overwritten in place.
        tvr_SnmpOID oid(base, rows[r] != nullptr ? rows[r] : u"");
        for (int j = 1; j <= columnCount; ++j) {
            oid.setIDAt(c, columnIds != nullptr ? columnIds[j - 1] : static_cast<ULONG>(j));
            m_cells.add(oid, handlers[j - 1]);
        }
    }
}

// Recomputes the cell OIDs in the same way as BuildMibTreeTableNonInteger, so it needs the same
// extendedOid, row texts and column ids that the cells were built with. The result of each removal
// is not checked.
void CSubAgentAccess::RemoveMibTreeTableNonInteger(int rowCount, int columnCount, const char16_t* const* rows,
                                                   const char16_t* extendedOid, const ULONG* columnIds) {
    trace(0x41480008);
    if (rowCount < 1 || rows == nullptr) raise(0xC1480005);
    if (columnCount < 1) raise(0xC1480008);
    if (extendedOid == nullptr) raise(0xC148000D);
    const tvr_SnmpOID base(extendedOid);
    const int c = base.countSubIDs();
    if (c < 1) raise(0xC148000D);
    for (int r = 0; r < rowCount; ++r) {
        tvr_SnmpOID oid(base, rows[r] != nullptr ? rows[r] : u"");
        for (int j = 1; j <= columnCount; ++j) {
            oid.setIDAt(c, columnIds != nullptr ? columnIds[j - 1] : static_cast<ULONG>(j));
            m_cells.remove(oid);
        }
    }
}

// Takes one of two paths. A get-next moves vb forward from cell to cell until a handler gives an
// answer or the cells run out. Any other operation requires vb to lie below the subtree, then goes
// through all bindings of the message and calls the handler for each unanswered one that has a
// cell. The return value speaks for vb, unless a handler fails with a status outside 128-130,
// which ends the call at once.
tvr_SnmpStatus CSubAgentAccess::DoOidLookups(int op, tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG id,
                                             tvr_SnmpCleanupType type) {
    trace(0x4148000F);
    // A range registration's cells are relative to the OID before its
    // range sub-id, so every column of the range reaches its cells.
    tvr_SnmpOID subtree = getOID();
    // The column offset is the 1-based position of the range sub-id. For an OID of 10 sub-ids with
    // offset 10, the subtree becomes the first 9, and the column is then part of the relative OID.
    if (getColumnOffset() > 0 && getColumnOffset() <= subtree.countSubIDs())
        subtree.setValue(getColumnOffset() - 1, getOID().data());
    // A handler that raises answers genErr for the binding asked about.
    const auto guarded = [&](const tvr_SnmpMibTree::Result& cell, int cellOp, tvr_SnmpVarBind& target) -> tvr_SnmpStatus {
        try {
            return OidHandler(cell, cellOp, msg, target, cell.oid, id, type);
        } catch (const tvr::plat::StructuredException& e) {
            TVRLogException(e);
        } catch (const std::exception& e) {
            TVRLogString(kErrorLine, "CSubAgentAccess::DoOidLookups - handler failed: %s", e.what());
        }
        vb.setErrorStat(5);
        // Being outside 128-130, this status also ends the loop over the message's bindings, so
        // those after the failing one are not handled in this call.
        return 5;
    };

    if (op == SNMP_OP_GETNEXT) {
        trace(0x41480019);
        tvr_SnmpMibTree::Result cell;
        // Each pass starts from the OID that the pass before stored in vb, which is what moves the
        // walk on past a skipped cell.
        for (;;) {
            // Refers to vb's present OID, so it must not be read after setOID has replaced that
            // OID below.
            const tvr_SnmpOID& at = *vb.getOID();
            int found = tvr_SnmpMibTree::NOT_FOUND;
            // Take subtree 1.3.5 with cells 1.0 and 2.0. A request after 1.3.5.1.0 looks past 1.0
            // and finds 2.0. One at 1.3.5 or before it searches from the empty OID and gets the
            // first cell, 1.0. One at 1.3.6 is beyond the subtree, finds nothing and ends with
            // 130.
            if (tvr_SnmpOID::compare(at, subtree) > 0) {
                if (at.inFamily(subtree)) found = m_cells.getNext(relative(at, subtree), cell);
            } else {
                found = m_cells.getNext(tvr_SnmpOID(), cell);
            }
            if (found != tvr_SnmpMibTree::FOUND) {
                trace(0x41480011);
                vb.setErrorStat(130);
                return 130;
            }
            vb.setOID(std::make_unique<tvr_SnmpOID>(subtree, cell.oid));
            const tvr_SnmpStatus status = guarded(cell, SNMP_OP_GET, vb);
            // A cell whose instance is not there now is passed, as a get-next
            // never answers noSuchInstance.
            if (status != SNMP_TRY_NEXT_CELL && status != SNMP_NO_SUCH_INSTANCE) return status;
            // Clears the status that the passed cell may have left on the binding, so it does not
            // cling to the next cell's answer.
            vb.setErrorStat(0);
        }
    }

    // A name equal to the subtree is refused as well, since its relative OID would be empty and
    // could name no cell.
    if (!vb.getOID()->inFamily(subtree) || vb.getOID()->countSubIDs() <= subtree.countSubIDs()) {
        trace(0xC1480010);
        vb.setErrorStat(128);
        return 128;
    }
    trace(0x4148001A);
    tvr_SnmpVarBindList* list = msg.getPDU() != nullptr ? msg.getPDU()->getVarBindList() : nullptr;
    if (list == nullptr) return 0;
    // A missing instance is its own binding's exception: the others are
    // still answered, and the result is that of the binding asked about.
    int position = 0;
    // Stays 0 when vb is skipped below because an earlier call already answered it; the outcome is
    // then the one kept on the binding itself.
    tvr_SnmpStatus own = 0;
    for (tvr_SnmpVarBindList::Enumeration e(*list); e.hasMoreElements();) {
        tvr_SnmpVarBind* each = e.nextElement();
        ++position;
        trace(0x41480010, static_cast<DWORD>(position));
        // One call answers all bindings under the subtree, so later calls for the same message
        // meet bindings already marked valid and must not run their handlers again.
        if (each == nullptr || each->isValid() || each->getOID() == nullptr) continue;
        const tvr_SnmpOID& name = *each->getOID();
        if (!name.inFamily(subtree) || name.countSubIDs() <= subtree.countSubIDs()) continue;
        if (each->getErrorStat() >= 128 && each->getErrorStat() <= 130) continue;  // answered by an earlier call
        const tvr_SnmpOID rel = relative(name, subtree);
        const tvr_SnmpMibTree::Result cell = m_cells.get(rel);
        if (cell.status != tvr_SnmpMibTree::FOUND) {
            // noSuchInstance when the object (the name less its last
            // sub-id: the scalar, or the column of an integer-indexed
            // table) has cells here, noSuchObject when it has none.
            tvr_SnmpOID object;
            object.setValue(rel.countSubIDs() - 1, rel.data());
            const tvr_SnmpMibTree::Result after = m_cells.getNext(object);
            const bool instance = object.countSubIDs() > 0 && after.status == tvr_SnmpMibTree::FOUND &&
                                  after.oid.inFamily(object);
            trace(instance ? 0xC148000F : 0xC148000E);
            const tvr_SnmpStatus status = instance ? 129 : 128;
            each->setErrorStat(status);
            if (each == &vb) own = status;
            continue;
        }
        const tvr_SnmpStatus status = guarded(cell, op, *each);
        // These statuses concern one binding only, so the loop goes on. Any other nonzero status
        // is returned straight away.
        if (status >= 128 && status <= 130) {
            if (each == &vb) own = status;
            continue;
        }
        if (status != 0) return status;
    }
    return own;
}

std::unique_ptr<char16_t[]> CSubAgentAccess::GetNonIntegerIndex(int indexOffset, const tvr_SnmpVarBind& vb) {
    trace(0x41480009);
    const tvr_SnmpOID* oid = vb.getOID();
    const int n = oid != nullptr ? oid->countSubIDs() : 0;
    // Keeps the start within 0 to n. With offset 10 and a binding of 14 sub-ids, the text holds
    // the last 4; an offset at or past the end gives an empty string rather than null, so callers
    // can read the result without a check.
    const int from = indexOffset < 0 ? 0 : indexOffset > n ? n : indexOffset;
    if (oid == nullptr || from >= n) {
        auto empty = std::make_unique<char16_t[]>(1);
        empty[0] = 0;
        return empty;
    }
    return oid->toString(from, n - from, 0);
}

// Needs no stored value, because the row id is already the last sub-id of the binding's name: a
// name ending in 1.1.5 answers 5. A get-next walk arrives here as SNMP_OP_GET, with the OID
// already moved to the cell.
tvr_SnmpStatus CSubAgentAccess::GetIntegerIndex(int op, tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG,
                                                tvr_SnmpCleanupType) {
    switch (op) {
    case SNMP_OP_GET: {
        const tvr_SnmpOID* oid = vb.getOID();
        const ULONG last = oid != nullptr && oid->countSubIDs() > 0 ? oid->getIDAt(oid->countSubIDs()) : 0;
        vb.bindInt32(static_cast<LONG>(last));
        vb.setValid();
        return 0;
    }
    case SNMP_OP_QUERY:
    case SNMP_OP_SET:
    case SNMP_OP_CLEANUP: vb.setErrorStat(17); return 17;
    default: vb.setErrorStat(5); return 5;
    }
}

// A null text is answered as an OCTET STRING of length zero. Test, set and cleanup report success,
// yet a later get still returns the caller's text.
tvr_SnmpStatus CSubAgentAccess::TemporaryOidHandler(int op, tvr_SnmpVarBind& vb, const char* text) {
    switch (op) {
    case SNMP_OP_GET: {
        const std::string bytes = text != nullptr ? text : "";
        vb.bindOctStr(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
        vb.setValid();
        return 0;
    }
    case SNMP_OP_QUERY:
    case SNMP_OP_SET:
    case SNMP_OP_CLEANUP: vb.setValid(); return 0;
    default: vb.setErrorStat(5); return 5;
    }
}

int CSubAgentAccess::GetVarbindsFromMsg(int count, const tvr_SnmpOID* const* oids, tvr_SnmpMsg& msg,
                                        std::unique_ptr<tvr_SnmpVarBind*[]>* out) {
    trace(0x4148001B, count > 0 ? static_cast<DWORD>(count) : 0);
    if (count <= 0 || oids == nullptr) {
        if (out != nullptr) out->reset();
        return 0;
    }
    std::unique_ptr<tvr_SnmpVarBind*[]> found;
    try {
        // The trailing parentheses null every slot, so a position whose OID is not in the message
        // reads as null.
        found.reset(new tvr_SnmpVarBind*[static_cast<std::size_t>(count)]());
    } catch (const std::bad_alloc&) {
        raise(0xC1480011);
    }
    int number = 0;
    tvr_SnmpVarBindList* list = msg.getPDU() != nullptr ? msg.getPDU()->getVarBindList() : nullptr;
    if (list != nullptr) {
        for (tvr_SnmpVarBindList::Enumeration e(*list); e.hasMoreElements();) {
            tvr_SnmpVarBind* each = e.nextElement();
            if (each == nullptr || each->getOID() == nullptr) continue;
            for (int j = 0; j < count; ++j) {
                if (oids[j] != nullptr && *oids[j] == *each->getOID()) {
                    // Counts matching bindings, not filled slots: two bindings with the same OID
                    // add 2 but share one slot. The break gives a binding to the first equal
                    // entry, so a repeated OID in oids leaves its later slot null.
                    ++number;
                    found[j] = each;
                    break;
                }
            }
        }
    }
    if (out != nullptr) *out = std::move(found);
    return number;
}

// Reports on two scopes. If a message has five bindings of which three are valid, and two
// requested OIDs are found with one of them valid, then found is 2, answered is 1 and the return
// value is 3.
int CSubAgentAccess::GetVarbindsProcessedCount(int count, const tvr_SnmpOID* const* oids, tvr_SnmpMsg& msg,
                                               std::unique_ptr<tvr_SnmpVarBind*[]>* out, int* found, int* answered) {
    std::unique_ptr<tvr_SnmpVarBind*[]> bindings;
    const int number = GetVarbindsFromMsg(count, oids, msg, &bindings);
    trace(0x4148001C, static_cast<DWORD>(number));
    if (found != nullptr) *found = number;
    int done = 0;
    // Without an answered pointer this count is skipped, and the closing trace then shows 0 for
    // it.
    if (answered != nullptr) {
        for (int j = 0; bindings && j < count; ++j) {
            if (bindings[j] != nullptr && bindings[j]->isValid()) ++done;
        }
        *answered = done;
    }
    int valid = 0;
    tvr_SnmpVarBindList* list = msg.getPDU() != nullptr ? msg.getPDU()->getVarBindList() : nullptr;
    if (list != nullptr) {
        for (tvr_SnmpVarBindList::Enumeration e(*list); e.hasMoreElements();) {
            tvr_SnmpVarBind* each = e.nextElement();
            if (each != nullptr && each->isValid()) ++valid;
        }
    }
    if (out != nullptr) *out = std::move(bindings);
    trace(0x01480003, static_cast<DWORD>(valid), static_cast<DWORD>(done));
    return valid;
}
