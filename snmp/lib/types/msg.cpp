/*
 * Puts together an SNMP message from a context, a PDU and a version, owning the first two. The
 * constructors and setContext() put an empty community context where none is given, while the PDU
 * may stay null until the first binding arrives. The addVarBind() forms taking an OID text check
 * the type, name a binding, bind the value and pass it to the form taking a finished binding,
 * which adds it to the PDU.
 */
#include "tvr_SnmpMsg.h"

#include "failure.h"

using tvr::snmp::allocating;
using tvr::snmp::raiseTypesFailure;

namespace {

constexpr const char* kEmptyContextNoMemory = "Exception: tvr_SnmpMsg::tvr_SnmpMsg() - Unable to allocate memory\n";

std::unique_ptr<tvr_SnmpContext> emptyContext() {
    return allocating(kEmptyContextNoMemory, [] { return std::make_unique<tvr_SnmpCommunityContext>(); });
}

// The texts of one addVarBind form.
struct AddForm {
    const char* noMemory;
    const char* badType;
};
constexpr AddForm kNumberForm{
    "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_ulong) - Unable to allocate memory\n",
    "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_ulong) - Invalid Snmp variable type\n"};
constexpr AddForm kTextForm{
    "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_char) - Unable to allocate memory\n",
    "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_char) - Invalid Snmp variable type\n"};
constexpr AddForm kBytesForm{
    "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_byte, tvr_int) - Unable to allocate memory\n",
    "Exception: tvr_SnmpMsg::addVarBind(tvr_char, tvr_int, tvr_byte, tvr_int) - Invalid Snmp variable type\n"};

// A new binding named by `oid`, its value still to be bound.
std::unique_ptr<tvr_SnmpVarBind> namedBinding(const char16_t* oid, const AddForm& form) {
    // A malformed `oid` is raised by the tvr_SnmpOID constructor as SNMPTYPES_E_BAD_TEXT, before
    // any binding exists; null or empty text gives a name without sub-ids.
    auto name = std::make_unique<tvr_SnmpOID>(oid);
    return allocating(form.noMemory, [&] { return std::make_unique<tvr_SnmpVarBind>(std::move(name)); });
}

}  // namespace

tvr_SnmpMsg::tvr_SnmpMsg() : context_(emptyContext()) {}

tvr_SnmpMsg::tvr_SnmpMsg(std::unique_ptr<tvr_SnmpPDU> pdu) : context_(emptyContext()), pdu_(std::move(pdu)) {}

tvr_SnmpMsg::tvr_SnmpMsg(std::unique_ptr<tvr_SnmpPDU> pdu, std::unique_ptr<tvr_SnmpContext> context, int version)
    : context_(context != nullptr ? std::move(context) : emptyContext()), pdu_(std::move(pdu)), version_(version) {}

// A moved-from message has neither context nor PDU; addEmptyContext() or setContext() gives it a
// context again.
tvr_SnmpMsg::tvr_SnmpMsg(tvr_SnmpMsg&&) noexcept = default;
tvr_SnmpMsg& tvr_SnmpMsg::operator=(tvr_SnmpMsg&&) noexcept = default;
tvr_SnmpMsg::~tvr_SnmpMsg() = default;

std::unique_ptr<tvr_SnmpPDU> tvr_SnmpMsg::setPDU(std::unique_ptr<tvr_SnmpPDU> pdu) {
    // `pdu` and pdu_ would both delete the same object, so the parameter gives up its claim. Null
    // comes back because the message still owns the PDU.
    if (pdu.get() == pdu_.get()) {
        (void)pdu.release();
        return nullptr;
    }
    std::unique_ptr<tvr_SnmpPDU> before = std::move(pdu_);
    pdu_ = std::move(pdu);
    return before;
}

void tvr_SnmpMsg::setContext(std::unique_ptr<tvr_SnmpContext> context) {
    if (context != nullptr && context.get() == context_.get()) {
        (void)context.release();
        return;
    }
    // emptyContext() finishes before the assignment, so if it fails the present context stays.
    context_ = context != nullptr ? std::move(context) : emptyContext();
}

void tvr_SnmpMsg::addEmptyContext() {
    if (context_ == nullptr) context_ = emptyContext();
}

void tvr_SnmpMsg::addVarBind(std::unique_ptr<tvr_SnmpVarBind> binding) {
    // The first binding on a message without a PDU creates a request of type SNMP_PDU_GETNEXT; a
    // caller wanting another type from the start calls setPDU() before adding.
    if (pdu_ == nullptr) {
        auto pdu = allocating(kNumberForm.noMemory, [] { return std::make_unique<tvr_SnmpRRPDU>(); });
        pdu->setType(SNMP_PDU_GETNEXT);
        pdu_ = std::move(pdu);
    }
    pdu_->addVarBind(std::move(binding));
}

void tvr_SnmpMsg::addVarBind(const char16_t* oid, int type, ULONG value) {
    // Checked before the name is parsed, so a wrong type is reported even when `oid` is malformed
    // too.
    if (type != SNMP_TYPE_INTEGER && type != SNMP_TYPE_COUNTER && type != SNMP_TYPE_GAUGE &&
        type != SNMP_TYPE_TIMETICKS)
        raiseTypesFailure(SNMPTYPES_E_BAD_VAR_TYPE, kNumberForm.badType);
    auto binding = namedBinding(oid, kNumberForm);
    switch (type) {
    // The cast keeps the 32 bits and reads them as signed, so 4294967295 is bound as -1.
    case SNMP_TYPE_INTEGER: binding->bindInt32(static_cast<LONG>(value)); break;
    case SNMP_TYPE_COUNTER: binding->bindCounter(value); break;
    case SNMP_TYPE_GAUGE: binding->bindGauge(value); break;
    default: binding->bindTimeTicks(value); break;
    }
    addVarBind(std::move(binding));
}

void tvr_SnmpMsg::addVarBind(const char16_t* oid, int type, const char16_t* value) {
    if (type != SNMP_TYPE_OID && type != SNMP_TYPE_IPADDRESS) raiseTypesFailure(SNMPTYPES_E_BAD_VAR_TYPE, kTextForm.badType);
    auto binding = namedBinding(oid, kTextForm);
    if (type == SNMP_TYPE_OID) binding->bindOID(value);
    else binding->bindIP(value);
    addVarBind(std::move(binding));
}

void tvr_SnmpMsg::addVarBind(const char16_t* oid, int type, const BYTE* bytes, int length) {
    if (type != SNMP_TYPE_OCTET_STRING) raiseTypesFailure(SNMPTYPES_E_BAD_VAR_TYPE, kBytesForm.badType);
    auto binding = namedBinding(oid, kBytesForm);
    binding->bindOctStr(bytes, length);
    addVarBind(std::move(binding));
}

std::unique_ptr<tvr_SnmpMsg> tvr_SnmpMsg::clone() const {
    constexpr const char* noMemory = "Exception: tvr_SnmpMsg::clone() - Unable to allocate memory\n";
    auto copy = allocating(noMemory, [] { return std::make_unique<tvr_SnmpMsg>(); });
    // `copy` begins with an empty context, which is kept when this message has none; otherwise the
    // cloned one takes its place.
    if (context_ != nullptr) copy->context_ = context_->clone();
    if (pdu_ != nullptr) copy->pdu_ = pdu_->clone();
    return copy;
}
