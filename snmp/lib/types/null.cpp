/*
 * Prints an SNMP null as the fixed text "NULL" and clones it; both log the same trace line when
 * memory runs out, so the log does not tell them apart.
 */
#include "tvr_SnmpValues.h"

#include "failure.h"
#include "text.h"

using tvr::snmp::allocating;

namespace {
constexpr const char* kNullNoMemory = "Exception: tvr_SnmpNull::toString() - Unable to allocate memory\n";
}

tvr_SnmpNull::~tvr_SnmpNull() = default;

std::unique_ptr<char16_t[]> tvr_SnmpNull::toString() const {
    return allocating(kNullNoMemory, [] { return tvr::snmp::newWideText(u"NULL"); });
}

tvr_SnmpNull* tvr_SnmpNull::cloneVar() const {
    return allocating(kNullNoMemory, [&] { return new tvr_SnmpNull(*this); });
}
