/*
 * Turns the sub-agent's calls on one view into calls of an extension library's query function and
 * its answers into statuses and bindings. All requests pass through run, which hands over a list
 * of one binding and prefers SnmpExtensionQueryEx to SnmpExtensionQuery. With the former a set
 * goes through test, commit and undo or cleanup, sharing a context block per transaction in
 * transactions_. A library with only the latter has no test step: its set is carried out in query
 * and remembered in applied_, so that the later set does not repeat it.
 */
#include "ExtViewAccess.h"

#include "ExtValueTranslation.h"
#include "snmp_util.h"

#include "tvr_SnmpMsg.h"
#include "tvr_SnmpPDU.h"
#include "tvr_SnmpValues.h"

namespace {

constexpr tvr_SnmpStatus kGenErr = SNMP_ERRORSTATUS_GENERR;
constexpr tvr_SnmpStatus kUndoFailed = SNMP_ERRORSTATUS_UNDOFAILED;

// Stores the status in the binding and returns it, so that the two cannot differ.
tvr_SnmpStatus settle(tvr_SnmpVarBind& vb, tvr_SnmpStatus status)
{
    vb.setErrorStat(status);
    return status;
}

// True when the name equals the view or lies below it: for the view 1.3.6.1.2, 1.3.6.1.2.1 is
// inside, while 1.3.6.1.3 and the shorter 1.3.6 are not.
bool inView(const AsnObjectIdentifier& name, const tvr_SnmpOID& view)
{
    const UINT n = static_cast<UINT>(view.countSubIDs());
    if (name.ids == nullptr ? n != 0 : name.count < n)
        return false;
    // The prefix only borrows the view's array; the cast is needed for the record's type, and the
    // comparison just reads.
    const AsnObjectIdentifier prefix{n, const_cast<UINT*>(view.data())};
    return snmp_oid_ncmp(&name, &prefix, n) == 0;
}

}  // namespace

ExtViewAccess::ExtViewAccess(const AsnObjectIdentifier& view, const ExtAgent& agent)
    : tvr_SnmpAccess(tvr::extagent::fromRecordOid(view)), agent_(agent)
{
}

ExtViewAccess::~ExtViewAccess()
{
    // Frees the contexts of transactions that never reached their last cleanup.
    for (auto& [id, block] : transactions_)
        snmp_octets_free(block.get());
}

// Passes the standard statuses 0 to 18 through unchanged; a library's own number, such as 19 or
// -1, becomes genErr.
tvr_SnmpStatus ExtViewAccess::mapStatus(LONG errorStatus)
{
    return errorStatus >= SNMP_ERRORSTATUS_NOERROR && errorStatus <= SNMP_ERRORSTATUS_INCONSISTENTNAME ? errorStatus
                                                                                                       : kGenErr;
}

// Makes one library call for the view's OID followed by instance and returns the outcome as a
// status; vb takes the answer's value and name only on success. A null context is replaced by a
// throwaway one. Whatever goes wrong on the way, an exception from the library included, ends as
// genErr.
tvr_SnmpStatus ExtViewAccess::run(BYTE request, ULONG transactionId, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance,
                                  Mode mode, AsnOctetString* context)
{
    const bool withValue = mode == Mode::Set;
    const bool nextInView = mode == Mode::Next;
    using namespace tvr::extagent;
    if (agent_.queryEx == nullptr && agent_.query == nullptr)
        return kGenErr;
    auto* list = static_cast<SnmpVarBind*>(snmp_mem_alloc(sizeof(SnmpVarBind)));
    if (list == nullptr)
        return kGenErr;
    // Set before anything can fail, so that freeRecordBinding finds no value to free. Requests
    // without a value are also sent with this type.
    list->value.type = ASN_NULL;
    if (!toRecordOid(tvr_SnmpOID(getOID(), instance), list->name) ||
        (withValue && !fromValue(vb.getVar(), list->value))) {
        freeRecordBinding(*list);
        snmp_mem_free(list);
        return kGenErr;
    }
    SnmpVarBindList bindings{list, 1};
    AsnOctetString scratch{};  // the context of calls outside a transaction
    // The error index is asked for but not read: with one binding it could name no other.
    LONG errorStatus = 0;
    LONG errorIndex = 0;
    BOOL answered = FALSE;
    try {
        if (agent_.queryEx != nullptr)
            answered = agent_.queryEx(request, transactionId, &bindings, context != nullptr ? context : &scratch,
                                      &errorStatus, &errorIndex);
        else
            answered = agent_.query(request, &bindings, &errorStatus, &errorIndex);
    } catch (...) {
        answered = FALSE;
    }
    // Frees what the library may have left in the throwaway context; a transaction's own context
    // is not touched here.
    snmp_octets_free(&scratch);
    // A library that swapped the list for another one owns both: touching
    // either could free memory twice.
    if (bindings.list != list)
        return kGenErr;
    SnmpVarBind& answer = *list;
    tvr_SnmpStatus status = kGenErr;
    if (answered == TRUE) {
        // Comes before the error status, so a next name outside the view ends the view whatever
        // else was reported. For the view 1.3.6.1.4.1.9999 an answer named 1.3.6.1.4.1.10000.1
        // belongs to someone else.
        if (nextInView && !inView(answer.name, getOID()))
            status = SNMP_END_OF_MIB_VIEW;
        else if (errorStatus != 0)
            status = mapStatus(errorStatus);
        else if (answer.value.type == SNMP_EXCEPTION_NOSUCHOBJECT)
            status = SNMP_NO_SUCH_OBJECT;
        else if (answer.value.type == SNMP_EXCEPTION_NOSUCHINSTANCE)
            status = SNMP_NO_SUCH_INSTANCE;
        else if (answer.value.type == SNMP_EXCEPTION_ENDOFMIBVIEW)
            status = SNMP_END_OF_MIB_VIEW;
        else if (mode == Mode::End)
            status = 0;  // cleanup and undo hand back the NULL they were given
        else if (toBinding(answer.value, vb)) {
            // The name is replaced only after the value was accepted. This is how a GETNEXT tells
            // the caller which instance it reached.
            vb.setOID(std::make_unique<tvr_SnmpOID>(fromRecordOid(answer.name)));
            status = 0;
        }
    }
    freeRecordBinding(answer);
    snmp_mem_free(list);
    return status;
}

// Null for a transaction without a block; run then uses its throwaway context.
AsnOctetString* ExtViewAccess::contextOf(ULONG transactionId)
{
    const auto it = transactions_.find(transactionId);
    return it == transactions_.end() ? nullptr : it->second.get();
}

void ExtViewAccess::release(ULONG transactionId)
{
    const auto it = transactions_.find(transactionId);
    if (it == transactions_.end())
        return;
    snmp_octets_free(it->second.get());
    transactions_.erase(it);
}

// Tells whether no binding after vb in the message falls in this view. With bindings A and C in
// the view and B outside, the answer is false for A and true for C. vb is found by address, so it
// must be the message's own object. Without a list the answer is true, and the context is released
// at once.
bool ExtViewAccess::lastOfViewIn(const tvr_SnmpMsg& msg, const tvr_SnmpVarBind& vb) const
{
    if (msg.getPDU() == nullptr || msg.getPDU()->getVarBindList() == nullptr)
        return true;
    tvr_SnmpVarBindList::Enumeration e(*msg.getPDU()->getVarBindList());
    bool seen = false;
    while (e.hasMoreElements()) {
        const tvr_SnmpVarBind* other = e.nextElement();
        if (other == &vb)
            seen = true;
        else if (seen && other->getOID() != nullptr && other->getOID()->inFamily(getOID()))
            return false;
    }
    return true;
}

tvr_SnmpStatus ExtViewAccess::get(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId)
{
    // The probes that objectHere may send afterwards use bindings of their own, so they leave vb
    // alone.
    tvr_SnmpStatus status = run(SNMP_EXTENSION_GET, transactionId, vb, instance, Mode::Get, nullptr);
    // Libraries speak SNMPv1: noSuchName is their word for a name they do
    // not hold. As an error status the master would hand it to SNMPv2c
    // managers too; as an exception it becomes noSuchObject or
    // noSuchInstance for them and noSuchName again for SNMPv1 managers.
    if (status == SNMP_ERRORSTATUS_NOSUCHNAME)
        status = objectHere(instance, transactionId) ? SNMP_NO_SUCH_INSTANCE : SNMP_NO_SUCH_OBJECT;
    vb.setValid();
    return settle(vb, status);
}

tvr_SnmpStatus ExtViewAccess::getNext(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG packetId)
{
    tvr_SnmpStatus status = run(SNMP_EXTENSION_GETNEXT, packetId, vb, instance, Mode::Next, nullptr);
    // Nothing after the name in this library: the end of the view, so that
    // the walk goes on into the registrations that follow.
    if (status == SNMP_ERRORSTATUS_NOSUCHNAME)
        status = SNMP_END_OF_MIB_VIEW;
    if (status == 0)
        vb.setValid();
    return settle(vb, status);
}

bool ExtViewAccess::objectHere(const tvr_SnmpOID& instance, ULONG transactionId)
{
    // With fewer than two sub-identifiers no object part remains once the last is cut. This also
    // keeps count - 1 at 1 or more for the unsigned loop below.
    const UINT count = instance.countSubIDs();
    if (count < 2)
        return false;
    tvr_SnmpOID object;
    object.setValue(count - 1, instance.data());
    {
        // Something under the object: a missing row or instance of it.
        tvr_SnmpVarBind probe(std::make_unique<tvr_SnmpOID>(getOID(), object), std::make_unique<tvr_SnmpNull>());
        // A successful GETNEXT is not enough: it may have moved on to another object of the view,
        // so the name reached must still lie under this one.
        if (run(SNMP_EXTENSION_GETNEXT, transactionId, probe, object, Mode::Next, nullptr) == 0 &&
            probe.getOID() != nullptr && probe.getOID()->inFamily(tvr_SnmpOID(getOID(), object)))
            return true;
    }
    // A name past an instance the library holds (its scalar's .0.0, a
    // cell's .0): the object is there, this instance of it is not.
    for (UINT length = count - 1; length >= 1; --length) {
        tvr_SnmpOID prefix;
        prefix.setValue(length, instance.data());
        tvr_SnmpVarBind probe(std::make_unique<tvr_SnmpOID>(getOID(), prefix), std::make_unique<tvr_SnmpNull>());
        if (run(SNMP_EXTENSION_GET, transactionId, probe, prefix, Mode::Get, nullptr) == 0)
            return true;
    }
    return false;
}

// Splits noSuchName from the test step into notWritable for an object the library holds and
// noCreation for one it does not; other statuses pass unchanged.
tvr_SnmpStatus ExtViewAccess::refusedSet(tvr_SnmpStatus status, const tvr_SnmpOID& instance, ULONG transactionId)
{
    if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
        return status;
    return objectHere(instance, transactionId) ? SNMP_ERRORSTATUS_NOTWRITABLE : SNMP_ERRORSTATUS_NOCREATION;
}

std::vector<UINT> ExtViewAccess::fullName(const tvr_SnmpOID& instance) const
{
    const tvr_SnmpOID name(getOID(), instance);
    return {name.data(), name.data() + name.countSubIDs()};
}

// Performs the real set during the test step, for a library that offers only SnmpExtensionQuery.
// Names that succeeded are kept for appliedAtTest; a new transaction id first discards those of
// the previous one.
tvr_SnmpStatus ExtViewAccess::setAtTest(tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId)
{
    if (transactionId != appliedTransaction_) {
        applied_.clear();
        appliedTransaction_ = transactionId;
    }
    const tvr_SnmpStatus status = run(SNMP_EXTENSION_SET_COMMIT, transactionId, vb, instance, Mode::Set, nullptr);
    if (status == 0)
        applied_.insert(fullName(instance));
    return refusedSet(status, instance, transactionId);
}

bool ExtViewAccess::appliedAtTest(const tvr_SnmpOID& instance, ULONG transactionId) const
{
    return transactionId == appliedTransaction_ && applied_.count(fullName(instance)) != 0;
}

tvr_SnmpStatus ExtViewAccess::query(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId)
{
    // Without SnmpExtensionQueryEx there is no context to keep, so transactions_ stays unused for
    // such a library.
    if (agent_.queryEx == nullptr)
        return settle(vb, setAtTest(vb, instance, transactionId));
    // The request thread runs one set transaction at a time: a block of
    // another one was left by a master that never cleaned it up.
    for (auto it = transactions_.begin(); it != transactions_.end();) {
        if (it->first == transactionId) {
            ++it;
            continue;
        }
        snmp_octets_free(it->second.get());
        it = transactions_.erase(it);
    }
    // The first binding of a transaction creates the block and later ones in this view find it
    // again, so the library can carry state from one to the next and on to commit and undo.
    AsnOctetString* context = contextOf(transactionId);
    if (context == nullptr) {
        auto block = std::make_unique<AsnOctetString>();
        context = block.get();
        transactions_.emplace(transactionId, std::move(block));
    }
    return settle(vb, refusedSet(run(SNMP_EXTENSION_SET_TEST, transactionId, vb, instance, Mode::Set, context), instance,
                                 transactionId));
}

tvr_SnmpStatus ExtViewAccess::set(tvr_SnmpMsg&, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance, ULONG transactionId)
{
    // The value was written in the test step, so success is reported without a second call, which
    // would apply it twice.
    if (agent_.queryEx == nullptr && appliedAtTest(instance, transactionId)) {
        vb.setValid();
        return settle(vb, 0);
    }
    const tvr_SnmpStatus status =
        run(SNMP_EXTENSION_SET_COMMIT, transactionId, vb, instance, Mode::Set, contextOf(transactionId));
    vb.setValid();
    return settle(vb, status);
}

tvr_SnmpStatus ExtViewAccess::cleanup(tvr_SnmpMsg& msg, tvr_SnmpVarBind& vb, const tvr_SnmpOID& instance,
                                      ULONG transactionId, tvr_SnmpCleanupType type)
{
    const bool undo = type == CLEANUP_UNDO;
    // A set already applied by SnmpExtensionQuery cannot be taken back, so an undo reports
    // undoFailed. Either way the name is forgotten.
    if (agent_.queryEx == nullptr) {
        if (transactionId == appliedTransaction_)
            applied_.erase(fullName(instance));
        return settle(vb, undo ? kUndoFailed : 0);
    }
    // The binding goes out with a NULL value here, so a library has the name, the transaction id
    // and this context to tell what to undo or release.
    AsnOctetString* context = contextOf(transactionId);
    const tvr_SnmpStatus status = run(undo ? SNMP_EXTENSION_SET_UNDO : SNMP_EXTENSION_SET_CLEANUP, transactionId, vb,
                                      instance, Mode::End, context);
    // After a successful undo the library still gets its cleanup call, while the context exists;
    // the status returned stays that of the undo.
    if (undo && status == 0)
        run(SNMP_EXTENSION_SET_CLEANUP, transactionId, vb, instance, Mode::End, context);
    // A failure ends the request thread's visit of the transaction's
    // bindings; otherwise the block serves the bindings still to come.
    if (status != 0 || lastOfViewIn(msg, vb))
        release(transactionId);
    return settle(vb, status);
}
