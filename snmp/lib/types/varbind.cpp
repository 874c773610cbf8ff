#include "tvr_SnmpVarBind.h"

#include "adopt.h"
#include "failure.h"
#include "tvr_SnmpInt32.h"
#include "tvr_SnmpValues.h"

using tvr::snmp::allocating;

namespace {
constexpr const char* kCloneNoMemory = "Exception: tvr_SnmpMsg::clone() - Unable to allocate memory\n";

template <typename Value, typename... Args>
std::unique_ptr<Value> make(const char* noMemory, Args&&... args) {
    return allocating(noMemory, [&] { return std::make_unique<Value>(std::forward<Args>(args)...); });
}
}  // namespace

tvr_SnmpVarBind::tvr_SnmpVarBind() = default;

tvr_SnmpVarBind::tvr_SnmpVarBind(std::unique_ptr<tvr_SnmpOID> oid) : oid_(std::move(oid)) {}

tvr_SnmpVarBind::tvr_SnmpVarBind(std::unique_ptr<tvr_SnmpOID> oid, std::unique_ptr<tvr_SnmpVar> value)
    : complete_(oid != nullptr && value != nullptr), oid_(std::move(oid)), var_(std::move(value)) {}

tvr_SnmpVarBind::tvr_SnmpVarBind(tvr_SnmpVarBind&&) noexcept = default;
tvr_SnmpVarBind& tvr_SnmpVarBind::operator=(tvr_SnmpVarBind&&) noexcept = default;
tvr_SnmpVarBind::~tvr_SnmpVarBind() = default;

void tvr_SnmpVarBind::setOID(std::unique_ptr<tvr_SnmpOID> oid) {
    tvr::snmp::adopt(oid_, std::move(oid));
    if (oid_ != nullptr && var_ != nullptr) complete_ = true;
}

void tvr_SnmpVarBind::setVar(std::unique_ptr<tvr_SnmpVar> value) {
    tvr::snmp::adopt(var_, std::move(value));
    if (oid_ != nullptr && var_ != nullptr) complete_ = true;
}

std::unique_ptr<tvr_SnmpOID> tvr_SnmpVarBind::removeOID() { return std::move(oid_); }
std::unique_ptr<tvr_SnmpVar> tvr_SnmpVarBind::removeVar() { return std::move(var_); }

void tvr_SnmpVarBind::bindInt32(LONG value) {
    setVar(make<tvr_SnmpInt32>("Exception: tvr_SnmpInt32::toString - Unable to allocate memory\n", value));
}
void tvr_SnmpVarBind::bindTimeTicks(ULONG value) {
    setVar(make<tvr_SnmpTimeTicks>("Exception: tvr_SnmpTimeTicks::toString() - Unable to allocate memory\n", value));
}
void tvr_SnmpVarBind::bindCounter(ULONG value) {
    setVar(make<tvr_SnmpCounter>("Exception: tvr_SnmpInt32::toString - Unable to allocate memory\n", value));
}
void tvr_SnmpVarBind::bindGauge(ULONG value) {
    setVar(make<tvr_SnmpGauge>("Exception: tvr_SnmpInt32::toString - Unable to allocate memory\n", value));
}
void tvr_SnmpVarBind::bindNull() {
    setVar(make<tvr_SnmpNull>("Exception: tvr_SnmpNull::toString() - Unable to allocate memory\n"));
}
void tvr_SnmpVarBind::bindIP(const char16_t* dotted) {
    setVar(make<tvr_SnmpIP>("Exception: tvr_SnmpIP::toString() - Unable to allocate memory\n", dotted));
}
void tvr_SnmpVarBind::bindOID(const char16_t* dotted) {
    setVar(make<tvr_SnmpOID>("Exception: tvr_SnmpOID::setValue(tvr_char) - Unable to allocate memory\n", dotted));
}
void tvr_SnmpVarBind::bindOID(const tvr_SnmpOID* oid) {
    if (oid != nullptr) setVar(oid->clone());
}
void tvr_SnmpVarBind::bindOctStr(const BYTE* bytes, int length) {
    setVar(make<tvr_SnmpOctStr>(
        "Exception: tvr_SnmpOctStr::tvr_SnmpOctStr(tvr_byte, tvr_int) - Unable to allocate memory\n", bytes, length));
}

std::unique_ptr<tvr_SnmpVarBind> tvr_SnmpVarBind::clone() const {
    auto copy = make<tvr_SnmpVarBind>(kCloneNoMemory);
    if (oid_ != nullptr) {
        copy->oid_ = oid_->clone();
        copy->oid_->setInclude(oid_->isIncluded());
    }
    if (var_ != nullptr) copy->var_ = var_->clone();
    copy->valid_ = valid_;
    copy->complete_ = complete_;
    copy->errorStatus_ = errorStatus_;
    return copy;
}

void tvr_deleteVarBinds(tvr_SnmpVarBindList& list) {
    list.reset();
    while (list.hasMoreElements()) {
        delete list.currentElement();
        list.remove();
    }
}

void tvr_VarBindListDeleter::operator()(tvr_SnmpVarBindList* list) const {
    if (list == nullptr) return;
    tvr_deleteVarBinds(*list);
    delete list;
}
