/*
 * Base behaviour of a MIB handler: an object holds its OID, priority, column settings and
 * optionally a context, and copies clone that context so that no two objects share one. The five
 * request operations are defaults for what a derived handler does not override. Each stores a
 * refusal status in the binding and returns the same number, so the caller sees it either way.
 */
#include "tvr_SnmpSubAgent.h"

tvr_SnmpAccess::tvr_SnmpAccess() = default;

tvr_SnmpAccess::tvr_SnmpAccess(const tvr_SnmpOID& oid, LONG priority) : oid_(oid), priority_(priority) {}

tvr_SnmpAccess::tvr_SnmpAccess(const tvr_SnmpOID& oid, const tvr_SnmpContext* context, LONG priority)
    : oid_(oid), context_(context != nullptr ? context->clone() : nullptr), priority_(priority) {}

tvr_SnmpAccess::tvr_SnmpAccess(const tvr_SnmpAccess& other)
    : oid_(other.oid_),
      context_(other.context_ ? other.context_->clone() : nullptr),
      priority_(other.priority_),
      columnOffset_(other.columnOffset_),
      lastColumn_(other.lastColumn_) {}

tvr_SnmpAccess& tvr_SnmpAccess::operator=(const tvr_SnmpAccess& other) {
    if (this != &other) {
        oid_ = other.oid_;
        setContext(other.context_.get());
        priority_ = other.priority_;
        columnOffset_ = other.columnOffset_;
        lastColumn_ = other.lastColumn_;
    }
    return *this;
}

tvr_SnmpAccess::~tvr_SnmpAccess() = default;

// The clone is made before the old context is released, so even the object's own context may be
// passed; null clears it.
void tvr_SnmpAccess::setContext(const tvr_SnmpContext* context) { context_ = context != nullptr ? context->clone() : nullptr; }

namespace {
tvr_SnmpStatus answer(tvr_SnmpVarBind& vb, tvr_SnmpStatus status) {
    vb.setErrorStat(status);
    return status;
}
}  // namespace

tvr_SnmpStatus tvr_SnmpAccess::get(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG) { return answer(vb, 128); }
tvr_SnmpStatus tvr_SnmpAccess::set(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG) { return answer(vb, 5); }
tvr_SnmpStatus tvr_SnmpAccess::query(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG) { return answer(vb, 17); }
tvr_SnmpStatus tvr_SnmpAccess::getNext(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG) { return answer(vb, 130); }
tvr_SnmpStatus tvr_SnmpAccess::cleanup(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID&, ULONG, tvr_SnmpCleanupType type) {
    // Only an undo is refused, with 15 (undoFailed); a cleanup after a commit has nothing to
    // release and answers 0.
    return answer(vb, type == CLEANUP_UNDO ? 15 : 0);
}
