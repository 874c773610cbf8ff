// A variable binding: a name (OID) and a value, both owned, with the flags
// and the per-binding error status that answering code sets. Move-only;
// clone() makes a deep copy.
//
// A name given by sub-ids and a value made by one of the bind shortcuts
// (except bindOID) live in the binding object itself, so a decoded binding
// is one allocation; removeOID and removeVar then hand out a heap copy.
// Names and values passed as objects are held as they are.
#pragma once

#include "tvr_LinkList.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpOID.h"
#include "tvr_SnmpPool.h"
#include "tvr_SnmpValues.h"
#include "tvr_SnmpVar.h"

#include <algorithm>
#include <cstddef>

#include <memory>
#include <span>

// Per-binding exception statuses (SNMPv2).
inline constexpr int SNMP_NO_SUCH_OBJECT = 128;
inline constexpr int SNMP_NO_SUCH_INSTANCE = 129;
inline constexpr int SNMP_END_OF_MIB_VIEW = 130;

class TVR_SNMPTYPES_API tvr_SnmpVarBind final {
public:
    TVR_SNMP_POOLED
    tvr_SnmpVarBind() noexcept;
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
    // A new name: a copy of `count` sub-ids (none when count <= 0 or ids is
    // null, which leaves an empty name).
    void setOID(int count, const ULONG* ids);
    // A name written in place, for readers that make sub-ids: oidRoom()
    // empties the name (making it in the binding's own storage if it is
    // elsewhere) and gives that storage (at least 20 sub-ids); keepOID(n)
    // then makes the first n sub-ids written there the name.
    std::span<ULONG> oidRoom() noexcept;
    void keepOID(std::size_t count) noexcept {
        oid_->ids_.setSize(count);
        updateComplete();
    }
    void setVar(std::unique_ptr<tvr_SnmpVar> value);
    // Detach; the binding then holds null and its complete flag stays.
    std::unique_ptr<tvr_SnmpOID> removeOID();
    std::unique_ptr<tvr_SnmpVar> removeVar();
    tvr_SnmpOID* getOID() const { return oid_; }
    tvr_SnmpVar* getVar() const { return var_; }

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
    void dropOID() noexcept {
        if (nameHere_) oid_->tvr_SnmpOID::~tvr_SnmpOID();  // exactly that class
        else delete oid_;
        oid_ = nullptr;
        nameHere_ = false;
    }
    void dropVar() noexcept {
        if (valueHere_) var_->~tvr_SnmpVar();
        else delete var_;
        var_ = nullptr;
        valueHere_ = false;
    }
    // A new value of class V made in the value storage, replacing the
    // value held.
    template <typename V, typename... Args>
    void makeValue(Args... args) noexcept {
        dropVar();
        var_ = ::new (static_cast<void*>(valueStore_)) V(args...);
        valueHere_ = true;
        updateComplete();
    }
    // The name or value of `from` moved into this binding's own storage.
    void takeParts(tvr_SnmpVarBind& from) noexcept;
    // `value` (of one of the classes the shortcuts make) moved into the
    // value storage, replacing the value held.
    void placeValue(tvr_SnmpVar& value) noexcept;
    void updateComplete() {
        if (oid_ != nullptr && var_ != nullptr) complete_ = true;
    }

    bool valid_ = false;
    bool complete_ = false;
    bool nameHere_ = false;   // oid_ is the name in nameStore_
    bool valueHere_ = false;  // var_ is the value in valueStore_
    int errorStatus_ = 0;
    tvr_SnmpOID* oid_ = nullptr;
    tvr_SnmpVar* var_ = nullptr;
    alignas(tvr_SnmpOID) std::byte nameStore_[sizeof(tvr_SnmpOID)];
    alignas(tvr_SnmpOctStr) std::byte valueStore_[std::max(
        {sizeof(tvr_SnmpInt32), sizeof(tvr_SnmpIP), sizeof(tvr_SnmpNull), sizeof(tvr_SnmpOctStr)})];
};

// The binding list of a PDU: the list holds the bindings' pointers, whoever
// holds the list owns the bindings.
using tvr_SnmpVarBindList = tvr_LinkList<tvr_SnmpVarBind*, tvr::snmp::pool::Heap>;

// Deletes every binding of a list and empties it.
TVR_SNMPTYPES_API void tvr_deleteVarBinds(tvr_SnmpVarBindList& list);

// Owns a binding list and its bindings: deleting it empties the list and
// frees it.
struct TVR_SNMPTYPES_API tvr_VarBindListDeleter {
    void operator()(tvr_SnmpVarBindList* list) const;
};
using tvr_VarBindListPtr = std::unique_ptr<tvr_SnmpVarBindList, tvr_VarBindListDeleter>;
