/*
 * Owns one name and one value, each either in a buffer inside the binding or on the heap.
 * nameHere_ and valueHere_ tell which, and decide whether a part can be handed over by pointer or
 * must be rebuilt elsewhere. The bind shortcuts for numbers, null, IP and octets use the inner
 * buffer through makeValue or placeValue, while OID values and those given to setVar stay on the
 * heap. Helpers at the end free whole lists of bindings through the thread's block pool.
 */
#include "tvr_SnmpVarBind.h"

#include "adopt.h"
#include "failure.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpValues.h"

#include <type_traits>
#include <utility>

using tvr::snmp::allocating;

namespace {
constexpr const char* kCloneNoMemory = "Exception: tvr_SnmpMsg::clone() - Unable to allocate memory\n";

template <typename Value, typename... Args>
std::unique_ptr<Value> make(const char* noMemory, Args&&... args) {
    return allocating(noMemory, [&] { return std::make_unique<Value>(std::forward<Args>(args)...); });
}
// Calls use(value as its class) for the classes the shortcuts make in a
// binding; false for another type.
template <typename Use>
bool withShortcutClass(tvr_SnmpVar& value, Use&& use) {
    switch (value.getType()) {
    case SNMP_TYPE_INTEGER: use(static_cast<tvr_SnmpInt32&>(value)); return true;
    case SNMP_TYPE_COUNTER: use(static_cast<tvr_SnmpCounter&>(value)); return true;
    case SNMP_TYPE_GAUGE: use(static_cast<tvr_SnmpGauge&>(value)); return true;
    case SNMP_TYPE_TIMETICKS: use(static_cast<tvr_SnmpTimeTicks&>(value)); return true;
    case SNMP_TYPE_NULL: use(static_cast<tvr_SnmpNull&>(value)); return true;
    case SNMP_TYPE_IPADDRESS: use(static_cast<tvr_SnmpIP&>(value)); return true;
    case SNMP_TYPE_OCTET_STRING: use(static_cast<tvr_SnmpOctStr&>(value)); return true;
    default: return false;
    }
}

}  // namespace

tvr_SnmpVarBind::tvr_SnmpVarBind() noexcept = default;

tvr_SnmpVarBind::tvr_SnmpVarBind(std::unique_ptr<tvr_SnmpOID> oid) : oid_(oid.release()) {}

// Members initialise in declaration order, so complete_ has to be declared before oid_ and var_:
// release() empties the arguments it tests.
tvr_SnmpVarBind::tvr_SnmpVarBind(std::unique_ptr<tvr_SnmpOID> oid, std::unique_ptr<tvr_SnmpVar> value)
    : complete_(oid != nullptr && value != nullptr), oid_(oid.release()), var_(value.release()) {}

tvr_SnmpVarBind::tvr_SnmpVarBind(tvr_SnmpVarBind&& other) noexcept
    : valid_(other.valid_), complete_(other.complete_), errorStatus_(other.errorStatus_) {
    takeParts(other);
}

tvr_SnmpVarBind& tvr_SnmpVarBind::operator=(tvr_SnmpVarBind&& other) noexcept {
    // Dropping the parts of a binding moved onto itself would destroy what it is about to take.
    if (this == &other) return *this;
    dropOID();
    dropVar();
    valid_ = other.valid_;
    complete_ = other.complete_;
    errorStatus_ = other.errorStatus_;
    takeParts(other);
    return *this;
}

tvr_SnmpVarBind::~tvr_SnmpVarBind() {
    dropOID();
    dropVar();
}

// Moves a shortcut-class value into the inner store. The argument must not be this binding's own
// value, which dropVar destroys first. For another class valueHere_ becomes false and nothing is
// stored.
void tvr_SnmpVarBind::placeValue(tvr_SnmpVar& value) noexcept {
    dropVar();
    void* at = valueStore_;
    if (value.getType() == SNMP_TYPE_OCTET_STRING) {
        auto* octets = ::new (at) tvr_SnmpOctStr();
        // Swapping avoids a copy that could run out of memory in this noexcept function; the
        // argument is left with the fresh object's bytes.
        octets->bytes_.swap(static_cast<tvr_SnmpOctStr&>(value).bytes_);
        var_ = octets;
        valueHere_ = true;
        return;
    }
    valueHere_ = withShortcutClass(value, [&](auto& typed) {
        var_ = ::new (at) std::remove_cvref_t<decltype(typed)>(typed);
    });
}

// Expects this binding to hold no parts, as after construction or the two drops in operator=.
// Parts in the other's inner store cannot change owner by pointer, so their contents move into
// this store; heap parts just hand over the pointer.
void tvr_SnmpVarBind::takeParts(tvr_SnmpVarBind& from) noexcept {
    if (from.nameHere_) {
        auto* name = ::new (static_cast<void*>(nameStore_)) tvr_SnmpOID();
        name->ids_.swap(from.oid_->ids_);
        name->include_ = from.oid_->include_;
        oid_ = name;
        nameHere_ = true;
        from.dropOID();
    } else {
        oid_ = from.oid_;
        from.oid_ = nullptr;
    }
    if (from.valueHere_) {
        placeValue(*from.var_);
        from.dropVar();
    } else {
        var_ = from.var_;
        from.var_ = nullptr;
    }
}

void tvr_SnmpVarBind::setOID(std::unique_ptr<tvr_SnmpOID> oid) {
    // Handing back the name the binding holds keeps it.
    if (oid.get() == oid_) {
        (void)oid.release();
        return;
    }
    dropOID();
    oid_ = oid.release();
    updateComplete();
}

// Switches to an inner name, dropping a heap one, and empties it. The span covers the capacity,
// not the current length, which is 0.
std::span<ULONG> tvr_SnmpVarBind::oidRoom() noexcept {
    if (!nameHere_) {
        dropOID();
        oid_ = ::new (static_cast<void*>(nameStore_)) tvr_SnmpOID();
        nameHere_ = true;
    }
    oid_->ids_.clear();
    oid_->include_ = false;
    return std::span<ULONG>(oid_->ids_.data(), oid_->ids_.capacity());
}

void tvr_SnmpVarBind::setOID(int count, const ULONG* ids) {
    const std::size_t n = count > 0 && ids != nullptr ? static_cast<std::size_t>(count) : 0;
    const auto copy = [&](tvr_SnmpOID& name) {
        if (n <= name.ids_.capacity()) name.ids_.assign(ids, ids + n);  // cannot fail
        else allocating("Exception: tvr_SnmpOID::setValue(tvr_int, tvr_ulong) - Unable to allocate memory\n",
                        [&] { name.ids_.assign(ids, ids + n); });
        name.include_ = false;
    };
    // A failed copy keeps the name as it was.
    if (nameHere_) {
        copy(*oid_);
    } else {
        // The inner store is free here, because the present name is null or on the heap; it stays
        // intact until the copy has succeeded.
        auto* fresh = ::new (static_cast<void*>(nameStore_)) tvr_SnmpOID();
        try {
            copy(*fresh);
        } catch (...) {
            fresh->~tvr_SnmpOID();
            throw;
        }
        // The old name must go before nameHere_ is set, while the flag still describes it.
        dropOID();
        oid_ = fresh;
        nameHere_ = true;
    }
    updateComplete();
}

void tvr_SnmpVarBind::setVar(std::unique_ptr<tvr_SnmpVar> value) {
    // The same object must be released, or the unique_ptr would delete a value still in use.
    if (value.get() == var_) {
        (void)value.release();
        return;
    }
    dropVar();
    var_ = value.release();
    updateComplete();
}

std::unique_ptr<tvr_SnmpOID> tvr_SnmpVarBind::removeOID() {
    if (!nameHere_) return std::unique_ptr<tvr_SnmpOID>(std::exchange(oid_, nullptr));
    // An inner name cannot be owned by a unique_ptr, so its ids are swapped into a heap object,
    // allocated first so that a failure leaves the binding unchanged.
    auto out = make<tvr_SnmpOID>("Exception: tvr_SnmpOID & tvr_SnmpOID::operator= - Unable to allocate memory\n");
    out->ids_.swap(oid_->ids_);
    out->include_ = oid_->include_;
    dropOID();
    return out;
}

std::unique_ptr<tvr_SnmpVar> tvr_SnmpVarBind::removeVar() {
    if (!valueHere_) return std::unique_ptr<tvr_SnmpVar>(std::exchange(var_, nullptr));
    // Cloned before the drop, so a throw keeps the value.
    auto out = var_->clone();
    dropVar();
    return out;
}

// The number shortcuts cannot fail and make their value in place; the
// others make it first, so that a refused text or a failed allocation
// keeps the binding as it was, then move it in.
void tvr_SnmpVarBind::bindInt32(LONG value) { makeValue<tvr_SnmpInt32>(value); }
void tvr_SnmpVarBind::bindTimeTicks(ULONG value) { makeValue<tvr_SnmpTimeTicks>(value); }
void tvr_SnmpVarBind::bindCounter(ULONG value) { makeValue<tvr_SnmpCounter>(value); }
void tvr_SnmpVarBind::bindGauge(ULONG value) { makeValue<tvr_SnmpGauge>(value); }
void tvr_SnmpVarBind::bindNull() { makeValue<tvr_SnmpNull>(); }
void tvr_SnmpVarBind::bindIP(const char16_t* dotted) {
    tvr_SnmpIP v(dotted);
    placeValue(v);
    updateComplete();
}
void tvr_SnmpVarBind::bindOID(const char16_t* dotted) {
    setVar(make<tvr_SnmpOID>("Exception: tvr_SnmpOID::setValue(tvr_char) - Unable to allocate memory\n", dotted));
}
void tvr_SnmpVarBind::bindOID(const tvr_SnmpOID* oid) {
    // A null oid leaves the present value in place.
    if (oid != nullptr) setVar(oid->clone());
}
void tvr_SnmpVarBind::bindOctStr(const BYTE* bytes, int length) {
    tvr_SnmpOctStr v(bytes, length);
    placeValue(v);
    updateComplete();
}

std::unique_ptr<tvr_SnmpVarBind> tvr_SnmpVarBind::clone() const {
    auto copy = make<tvr_SnmpVarBind>(kCloneNoMemory);
    if (oid_ != nullptr) {
        if (nameHere_) copy->setOID(oid_->countSubIDs(), oid_->data());
        else copy->oid_ = oid_->clone().release();
        // setOID above resets the include flag, so it is set again from the source.
        copy->oid_->setInclude(oid_->isIncluded());
    }
    if (var_ != nullptr) {
        if (valueHere_) {
            // A value made in place is of a shortcut class: a copy of it goes
            // into the copy's store.
            withShortcutClass(*var_, [&](auto& typed) {
                // placeValue takes the bytes out of an octet string, so it gets a local copy and
                // the original stays whole.
                std::remove_cvref_t<decltype(typed)> v(typed);
                copy->placeValue(v);
            });
        } else {
            copy->var_ = var_->clone().release();
        }
    }
    copy->valid_ = valid_;
    // Copied last, because setOID has already recomputed complete_ before the value was there.
    copy->complete_ = complete_;
    copy->errorStatus_ = errorStatus_;
    return copy;
}

namespace {
// A binding freed through the thread's lists looked up once for the walk
// (the class is final, so its size is the block's).
void freeBinding(tvr::snmp::pool::Local& pool, tvr_SnmpVarBind* binding) noexcept {
    if (binding == nullptr) return;
    binding->~tvr_SnmpVarBind();
    // The pool goes by the size, so it must equal the size the binding was allocated with.
    pool.deallocate(binding, sizeof(tvr_SnmpVarBind));
}
}  // namespace

void tvr_deleteVarBinds(tvr_SnmpVarBindList& list) {
    tvr::snmp::pool::Local pool;
    // The built-in cursor walks (removeAll puts it back on the head).
    for (list.reset(); list.hasMoreElements();) {
        tvr_SnmpVarBind*& binding = list.currentElement();
        freeBinding(pool, binding);
        // The node still exists until removeAll, so it must not keep a pointer to the freed
        // binding.
        binding = nullptr;
    }
    list.removeAll();
}

void tvr_VarBindListDeleter::operator()(tvr_SnmpVarBindList* list) const {
    if (list == nullptr) return;
    tvr::snmp::pool::Local pool;
    // The list goes with its bindings, so they are not unlinked first.
    for (list->reset(); list->hasMoreElements();) freeBinding(pool, list->currentElement());
    delete list;
}
