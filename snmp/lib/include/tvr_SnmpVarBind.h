// A variable binding: a name (OID) and a value, both owned, with the flags
// and the per-binding error status that answering code sets. Move-only;
// clone() makes a deep copy.
#pragma once

#include "tvr_LinkList.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpPool.h"
#include "tvr_SnmpVar.h"

#include <memory>

// Per-binding exception statuses (SNMPv2).
inline constexpr int SNMP_NO_SUCH_OBJECT = 128;
inline constexpr int SNMP_NO_SUCH_INSTANCE = 129;
inline constexpr int SNMP_END_OF_MIB_VIEW = 130;

class TVR_SNMPTYPES_API tvr_SnmpVarBind {
public:
    TVR_SNMP_POOLED
    tvr_SnmpVarBind();
    // Not complete until a value is given.
    explicit tvr_SnmpVarBind(std::unique_ptr<tvr_SnmpOID> oid);
    // Complete when both are given.
    tvr_SnmpVarBind(std::unique_ptr<tvr_SnmpOID> oid, std::unique_ptr<tvr_SnmpVar> value);
    tvr_SnmpVarBind(tvr_SnmpVarBind&&) noexcept;
    tvr_SnmpVarBind& operator=(tvr_SnmpVarBind&&) noexcept;
    tvr_SnmpVarBind(const tvr_SnmpVarBind&) = delete;
    tvr_SnmpVarBind& operator=(const tvr_SnmpVarBind&) = delete;
    ~tvr_SnmpVarBind();

    // Replace the name or the value (the old one is deleted). Complete
    // becomes true when the other part is present, else stays as it was.
    void setOID(std::unique_ptr<tvr_SnmpOID> oid);
    void setVar(std::unique_ptr<tvr_SnmpVar> value);
    // Detach; the binding then holds null and its complete flag stays.
    std::unique_ptr<tvr_SnmpOID> removeOID();
    std::unique_ptr<tvr_SnmpVar> removeVar();
    tvr_SnmpOID* getOID() const { return oid_.get(); }
    tvr_SnmpVar* getVar() const { return var_.get(); }

    // New values passed to setVar. The text forms raise SNMPTYPES_E_BAD_TEXT
    // for a malformed text and then leave the binding unchanged.
    void bindInt32(LONG value);
    void bindTimeTicks(ULONG value);
    void bindCounter(ULONG value);
    void bindGauge(ULONG value);
    void bindNull();
    void bindIP(const char16_t* dotted);
    void bindOID(const char16_t* dotted);
    // Binds a copy; a null pointer binds nothing.
    void bindOID(const tvr_SnmpOID* oid);
    void bindOctStr(const BYTE* bytes, int length);

    void setValid() { valid_ = true; }
    void setInvalid() { valid_ = false; }
    bool isValid() const { return valid_; }
    bool isComplete() const { return complete_; }
    void setErrorStat(int status) { errorStatus_ = status; }
    int getErrorStat() const { return errorStatus_; }

    // Deep copy: name (with its include flag), value, flags, error status.
    std::unique_ptr<tvr_SnmpVarBind> clone() const;

private:
    bool valid_ = false;
    bool complete_ = false;
    std::unique_ptr<tvr_SnmpOID> oid_;
    std::unique_ptr<tvr_SnmpVar> var_;
    int errorStatus_ = 0;
};

// The binding list of a PDU: the list holds the bindings' pointers, whoever
// holds the list owns the bindings.
using tvr_SnmpVarBindList = tvr_LinkList<tvr_SnmpVarBind*, tvr::snmp::pool::Heap>;

// Deletes every binding of a list (reset, then delete and remove each).
TVR_SNMPTYPES_API void tvr_deleteVarBinds(tvr_SnmpVarBindList& list);

// Owns a binding list and its bindings: deleting it empties the list and
// frees it.
struct TVR_SNMPTYPES_API tvr_VarBindListDeleter {
    void operator()(tvr_SnmpVarBindList* list) const;
};
using tvr_VarBindListPtr = std::unique_ptr<tvr_SnmpVarBindList, tvr_VarBindListDeleter>;
