/*
 * Adds an enterprise OID, a time stamp and an agent address to the base PDU, each held by an
 * owning pointer that may be null. Setters take ownership, the time and address getters give out
 * clones the caller owns, and clone() copies the base part before the trap's own fields.
 */
#include "tvr_SnmpPDU.h"

#include "adopt.h"
#include "failure.h"

using tvr::snmp::allocating;

const tvr_SnmpOID tvr_SnmpTrapPDU::m_SnmpTrapOID(u"1.3.6.1.6.3.1.1.4.1.0");

namespace {
constexpr const char* kTrapCloneNoMemory = "Exception: tvr_SnmpTrapPDU::clone() - Unable to allocate memory\n";
}

tvr_SnmpTrapPDU::tvr_SnmpTrapPDU() = default;

// The base's default constructor runs here and makes an empty list.
tvr_SnmpTrapPDU::tvr_SnmpTrapPDU(std::unique_ptr<tvr_SnmpOID> enterprise) : enterprise_(std::move(enterprise)) {}

// The list is taken as given, so a null one stays null until a binding is added.
tvr_SnmpTrapPDU::tvr_SnmpTrapPDU(std::unique_ptr<tvr_SnmpOID> enterprise, tvr_VarBindListPtr list)
    : tvr_SnmpPDU(std::move(list)), enterprise_(std::move(enterprise)) {}

tvr_SnmpTrapPDU::tvr_SnmpTrapPDU(tvr_SnmpTrapPDU&&) noexcept = default;
tvr_SnmpTrapPDU& tvr_SnmpTrapPDU::operator=(tvr_SnmpTrapPDU&&) noexcept = default;
tvr_SnmpTrapPDU::~tvr_SnmpTrapPDU() = default;

void tvr_SnmpTrapPDU::setEnterprise(std::unique_ptr<tvr_SnmpOID> enterprise) {
    tvr::snmp::adopt(enterprise_, std::move(enterprise));
}

void tvr_SnmpTrapPDU::setTimeTicks(std::unique_ptr<tvr_SnmpTimeTicks> stamp) {
    tvr::snmp::adopt(timeStamp_, std::move(stamp));
}

void tvr_SnmpTrapPDU::setIpAddress(std::unique_ptr<tvr_SnmpIP> address) {
    tvr::snmp::adopt(agentAddress_, std::move(address));
}

std::unique_ptr<tvr_SnmpTimeTicks> tvr_SnmpTrapPDU::getTimeTicks() const {
    return timeStamp_ == nullptr ? nullptr : timeStamp_->clone();
}

std::unique_ptr<tvr_SnmpIP> tvr_SnmpTrapPDU::getIpAddress() const {
    return agentAddress_ == nullptr ? nullptr : agentAddress_->clone();
}

std::unique_ptr<tvr_SnmpPDU> tvr_SnmpTrapPDU::clone() const {
    auto copy = allocating(kTrapCloneNoMemory, [] { return std::make_unique<tvr_SnmpTrapPDU>(); });
    copy->copyBaseFrom(*this, kTrapCloneNoMemory);
    copy->generic_ = generic_;
    copy->specific_ = specific_;
    // Each part is cloned only when set; if one throws, the unique_ptr frees the unfinished copy.
    if (enterprise_ != nullptr) copy->enterprise_ = enterprise_->clone();
    if (timeStamp_ != nullptr) copy->timeStamp_ = timeStamp_->clone();
    if (agentAddress_ != nullptr) copy->agentAddress_ = agentAddress_->clone();
    return copy;
}
