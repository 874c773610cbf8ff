// The MIB registration table: a sorted array of (OID, handler) pairs with
// binary search. A session keeps its registered subtrees in one (handler =
// the tvr_SnmpAccess), table-driven access objects their cells in another.
//
// Invariant: entries are strictly ascending under tvr_SnmpOID::compare and
// no OID occurs twice. The table owns its OIDs, never the handlers. The
// array only grows (by the growth step); removing never shrinks it.
#pragma once

#include "tvr_SnmpOID.h"

#include <memory>

#ifndef TVR_SUBAGENT_API
#define TVR_SUBAGENT_API __attribute__((visibility("default")))
#endif

class TVR_SUBAGENT_API tvr_SnmpMibTree {
public:
    // Sub-ids of each stored OID that its entry keeps itself.
    static constexpr int kHeadIds = 11;

    // One cache line: a search step compares against the entry's own copy
    // of the OID's first sub-ids and reaches into the OID object only for
    // the sub-ids past them (the table never changes a stored OID).
    struct alignas(64) Entry {
        std::unique_ptr<tvr_SnmpOID> oid;
        void* handler = nullptr;
        int count = 0;
        ULONG head[kHeadIds] = {};
    };

    // Status 0 found or done, 2 not found or end of table, 3 already
    // present; with 2 or 3 the handler is null and the OID empty.
    struct Result {
        int status = 2;
        void* handler = nullptr;
        tvr_SnmpOID oid;
    };

    static constexpr int FOUND = 0;
    static constexpr int NOT_FOUND = 2;
    static constexpr int ALREADY_PRESENT = 3;

    tvr_SnmpMibTree() : tvr_SnmpMibTree(32, 32) {}
    // 0 for either is taken as 1.
    tvr_SnmpMibTree(unsigned capacity, unsigned growthStep);
    ~tvr_SnmpMibTree();
    tvr_SnmpMibTree(const tvr_SnmpMibTree&) = delete;
    tvr_SnmpMibTree& operator=(const tvr_SnmpMibTree&) = delete;

    Result add(const tvr_SnmpOID& oid, void* handler);
    Result remove(const tvr_SnmpOID& oid);
    // The entry keeps its OID and takes the new handler; the old one comes back.
    Result replace(const tvr_SnmpOID& oid, void* handler);
    Result get(const tvr_SnmpOID& oid) const;
    // The first entry strictly after the OID (which need not be stored).
    Result getNext(const tvr_SnmpOID& oid) const;
    // The same into a result the caller keeps (the OID may be its own): the
    // result's OID storage is reused, so a walk asking again and again
    // allocates nothing once its storage fits. Returns the status.
    int getNext(const tvr_SnmpOID& oid, Result& result) const;
    // The last entry at or before the OID.
    Result getPreviousToNext(const tvr_SnmpOID& oid) const;
    // The entry that covers the OID: backwards from the last entry at or
    // before it, the first whose OID is a prefix of (or equal to) it.
    Result getBaseOID(const tvr_SnmpOID& oid) const;
    bool exists(const tvr_SnmpOID& oid) const;
    int getCount() const { return count_; }
    unsigned getCapacity() const { return capacity_; }

    // The entry equal to the OID, or null.
    static const Entry* binarySearch(const tvr_SnmpOID& oid, const Entry* entries, int count);
    // Just after an equal entry, or at the first greater one, or count.
    static int upperBound(const tvr_SnmpOID& oid, const Entry* entries, int count);

private:
    static Result found(const Entry& entry) { return Result{FOUND, entry.handler, *entry.oid}; }
    void grow();

    std::unique_ptr<Entry[]> entries_;
    int count_ = 0;
    unsigned capacity_;
    unsigned growthStep_;
};
