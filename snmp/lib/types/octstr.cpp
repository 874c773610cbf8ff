/*
 * Holds an SNMP octet string as a counted run of bytes, so zeros inside it are kept when it is
 * given with a length. Constructors and setValue() take either zero-terminated text or bytes with
 * a length, and the octets are handed out as copies that the caller owns or provides room for.
 * toString() reads them as code page 1252.
 */
#include "tvr_SnmpValues.h"

#include "failure.h"
#include "text.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using tvr::snmp::allocating;

namespace {

constexpr const char* kFromTextNoMemory = "Exception: tvr_SnmpOctStr::tvr_SnmpOctStr(tvr_byte) - Unable to allocate memory\n";
constexpr const char* kFromBytesNoMemory =
    "Exception: tvr_SnmpOctStr::tvr_SnmpOctStr(tvr_byte, tvr_int) - Unable to allocate memory\n";

// Negative lengths count as zero instead of turning into a huge std::size_t.
std::size_t lengthOf(int length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

}  // namespace

tvr_SnmpOctStr::tvr_SnmpOctStr(const char* text) : tvr_SnmpVar(SNMP_TYPE_OCTET_STRING) {
    if (text == nullptr) return;
    allocating(kFromTextNoMemory, [&] { bytes_.assign(text, text + std::strlen(text)); });
}

tvr_SnmpOctStr::tvr_SnmpOctStr(const BYTE* bytes, int length) : tvr_SnmpVar(SNMP_TYPE_OCTET_STRING) {
    if (bytes == nullptr) return;
    allocating(kFromBytesNoMemory, [&] { bytes_.assign(bytes, bytes + lengthOf(length)); });
}

tvr_SnmpOctStr::tvr_SnmpOctStr(const tvr_SnmpOctStr& other) : tvr_SnmpVar(other) {
    allocating(kFromBytesNoMemory, [&] { bytes_ = other.bytes_; });
}

tvr_SnmpOctStr::~tvr_SnmpOctStr() = default;

std::unique_ptr<BYTE[]> tvr_SnmpOctStr::getValue() const {
    return allocating("Exception: tvr_SnmpOctStr::getValue() - Unable to allocate memory\n", [&] {
        // One byte more than the octets, for a closing zero that is not part of bytes_. Octets
        // holding a zero themselves must be read by length, not up to the first zero.
        auto copy = std::make_unique_for_overwrite<BYTE[]>(bytes_.size() + 1);
        std::copy(bytes_.begin(), bytes_.end(), copy.get());
        copy[bytes_.size()] = 0;
        return copy;
    });
}

unsigned int tvr_SnmpOctStr::toByteArray(BYTE* buffer, unsigned int max) const {
    if (buffer == nullptr) return 0;
    // At most `max` octets are copied, with no closing zero: 10 octets and a `max` of 4 copy the
    // first 4 and return 4.
    const unsigned int n = std::min(getLength(), max);
    std::copy_n(bytes_.begin(), n, buffer);
    return n;
}

// The new copy is made before the old octets go, so a failure keeps them.
void tvr_SnmpOctStr::setValue(const char* text) {
    allocating("Exception: tvr_SnmpOctStr::setValue(tvr_byte) - Unable to allocate memory\n", [&] {
        tvr::snmp::OctetBytes copy;
        if (text != nullptr) copy.assign(text, text + std::strlen(text));
        bytes_.swap(copy);
    });
}

void tvr_SnmpOctStr::setValue(const BYTE* bytes, int length) {
    allocating("Exception: tvr_SnmpOctStr::setValue(tvr_byte, tvr_int) - Unable to allocate memory\n", [&] {
        // `bytes` may point into this object's own octets, since they stay in place until the
        // swap.
        tvr::snmp::OctetBytes copy;
        if (bytes != nullptr) copy.assign(bytes, bytes + lengthOf(length));
        bytes_.swap(copy);
    });
}

std::unique_ptr<char16_t[]> tvr_SnmpOctStr::toString() const {
    return allocating("Exception: tvr_SnmpOctStr::toString() - Unable to allocate memory\n", [&] {
        const std::string_view octets(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        return tvr::snmp::newWideText(tvr::str::fromCp1252(octets));
    });
}

tvr_SnmpOctStr* tvr_SnmpOctStr::cloneVar() const {
    return allocating(kFromBytesNoMemory, [&] { return new tvr_SnmpOctStr(*this); });
}
