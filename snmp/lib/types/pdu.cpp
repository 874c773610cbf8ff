/*
 * Keeps a PDU's variable bindings in a list it owns and gives the derived classes a shared deep
 * copy for their clone(). The list pointer may be null, after a move or when a null list was
 * passed in, so adding and copying make a list when needed, while reading reports an invalid node.
 */
#include "tvr_SnmpPDU.h"

#include "failure.h"

using tvr::snmp::allocating;

namespace {

constexpr const char* kListNoMemory = "Exception: tvr_SnmpPDU::tvr_SnmpPDU() - Unable to allocate memory\n";

tvr_VarBindListPtr newList() {
    return allocating(kListNoMemory, [] { return tvr_VarBindListPtr(new tvr_SnmpVarBindList); });
}

}  // namespace

tvr_SnmpPDU::tvr_SnmpPDU() : list_(newList()) {}

tvr_SnmpPDU::tvr_SnmpPDU(tvr_VarBindListPtr list) : list_(std::move(list)) {}

tvr_SnmpPDU::tvr_SnmpPDU(tvr_SnmpPDU&&) noexcept = default;
tvr_SnmpPDU& tvr_SnmpPDU::operator=(tvr_SnmpPDU&&) noexcept = default;
tvr_SnmpPDU::~tvr_SnmpPDU() = default;

void tvr_SnmpPDU::addVarBind(std::unique_ptr<tvr_SnmpVarBind> binding) {
    if (binding == nullptr) return;
    if (list_ == nullptr) list_ = newList();
    // Ownership passes only after append returns, so if it throws, the unique_ptr still frees the
    // binding.
    list_->append(binding.get());
    (void)binding.release();  // the list holds it now
}

tvr_SnmpVarBind* tvr_SnmpPDU::getVarBind(int position) const {
    if (list_ == nullptr)
        tvr::snmp::list_detail::fail(TVRLIST_E_INVALID_NODE,
                                     "Exception: tvr_LinkList<T>::getElementAt - Invalid node\n");
    // Callers count from 1 and the list from 0: position 1 reads element 0.
    return list_->getElementAt(position - 1);
}

void tvr_SnmpPDU::copyBaseFrom(const tvr_SnmpPDU& from, const char* failure) {
    valid_ = from.valid_;
    type_ = from.type_;
    // A null source list adds nothing, and bindings already in this PDU stay, since the copy
    // appends.
    if (from.list_ == nullptr) return;
    if (list_ == nullptr) list_ = newList();
    tvr_SnmpVarBindList::Enumeration walk(*from.list_);
    while (walk.hasMoreElements()) {
        const tvr_SnmpVarBind* binding = walk.nextElement();
        auto copy = binding->clone();
        allocating(failure, [&] { list_->append(copy.get()); });
        (void)copy.release();
    }
}

tvr_SnmpRRPDU::~tvr_SnmpRRPDU() = default;

std::unique_ptr<tvr_SnmpPDU> tvr_SnmpRRPDU::clone() const {
    constexpr const char* noMemory = "Exception: tvr_SnmpMsg::clone() - Unable to allocate memory\n";
    auto copy = allocating(noMemory, [] { return std::make_unique<tvr_SnmpRRPDU>(); });
    copy->copyBaseFrom(*this, noMemory);
    copy->requestId_ = requestId_;
    copy->errorStatus_ = errorStatus_;
    copy->errorIndex_ = errorIndex_;
    return copy;
}
