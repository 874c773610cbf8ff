// The MIB handler of one view of one extension-agent library: each call of
// the request thread becomes one call of the library's SnmpExtensionQueryEx
// (or, when it has none, SnmpExtensionQuery) with a one-binding list, and
// the library's answer becomes the status and the binding's value.
//
// Statuses: 0; the library's error statuses 1-18 as they are, any other
// error 5, except noSuchName (2), which a get answers as 129 (noSuchInstance)
// and a get-next as 130 (end of the view); returned exception values 0x80,
// 0x81, 0x82 as 128, 129, 130; a get-next answer outside the view 130; a
// failed translation, allocation, FALSE answer, throwing library or a
// library without a query entry 5.
//
// Set transactions (libraries with SnmpExtensionQueryEx): the first test of
// a transaction makes its context block, and every phase of every binding
// of the transaction gets that one block; it is freed after the cleanup (or
// the undo) of the transaction's last binding in the view, when a cleanup
// or undo fails (the request thread then visits no further binding), when the next
// transaction starts, or with the handler.
//
// Set transactions of libraries with only SnmpExtensionQuery, which sets a
// binding in one call: the test is that call, so the library's refusal
// (readOnly, badValue ...) is the test's status and the master answers the
// manager with it; the commit of a binding set at its test answers 0, an
// undo 15 (a set binding cannot be taken back), a cleanup 0.
#pragma once

#include "ExtAgent.h"

#include "tvr_SnmpSubAgent.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

class ExtViewAccess : public tvr_SnmpAccess {
public:
    // view: the library's view (copied); agent: not owned, outlives the handler.
    ExtViewAccess(const AsnObjectIdentifier& view, const ExtAgent& agent);
    ~ExtViewAccess() override;
    ExtViewAccess(const ExtViewAccess&) = delete;
    ExtViewAccess& operator=(const ExtViewAccess&) = delete;

    tvr_SnmpStatus get(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId) override;
    tvr_SnmpStatus set(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId) override;
    tvr_SnmpStatus query(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId) override;
    tvr_SnmpStatus getNext(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG packetId) override;
    tvr_SnmpStatus cleanup(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId,
                           tvr_SnmpCleanupType type) override;

    // Context blocks held (for tests: none once every transaction ended).
    std::size_t openTransactions() const { return transactions_.size(); }

    // An error status of a library as the status handed back: 0-18 as they
    // are, anything else 5.
    static tvr_SnmpStatus mapStatus(LONG errorStatus);

private:
    // Get: the list's value is NULL, the answer's value goes into vb.
    // Next: as Get; an answer outside the view is the end of the view.
    // Set: the list carries vb's value, the answer's goes back into vb.
    // End (cleanup, undo): NULL in, the answer's value is not read.
    enum class Mode { Get, Next, Set, End };
    // One library call with the one-binding list of vb's name and the
    // result translation. A null context: a fresh empty block, freed after.
    tvr_SnmpStatus run(BYTE request, ULONG transactionId, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, Mode mode,
                       AsnOctetString* context);
    AsnOctetString* contextOf(ULONG transactionId);
    void release(ULONG transactionId);
    bool lastOfViewIn(const tvr_SnmpMsg& msg, const tvr_SnmpVarBind& vb) const;
    // Whether the library holds anything under the instance's object (the
    // instance less its last sub-id): it tells a missing instance from a
    // missing object when the library only says noSuchName.
    bool objectHere(const tvr_SnmpOID& instance, ULONG transactionId);
    // A set's noSuchName from a library: noCreation for an object that is
    // not there, notWritable for one that is (RFC 3416).
    tvr_SnmpStatus refusedSet(tvr_SnmpStatus status, const tvr_SnmpOID& instance, ULONG transactionId);
    std::vector<UINT> fullName(const tvr_SnmpOID& instance) const;
    // Query-only libraries: the one-phase set at the test, and whether the
    // test of this transaction set the name.
    tvr_SnmpStatus setAtTest(tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId);
    bool appliedAtTest(const tvr_SnmpOID& instance, ULONG transactionId) const;

    const ExtAgent& agent_;
    std::map<ULONG, std::unique_ptr<AsnOctetString>> transactions_;
    // Names a Query-only library set at the test of appliedTransaction_
    // (the request thread runs one set transaction at a time).
    ULONG appliedTransaction_ = 0;
    std::set<std::vector<UINT>> applied_;
};
