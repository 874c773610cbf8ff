/*
 * Prints and clones the 32-bit SNMP number types. Int32 prints signed, Counter and Gauge share
 * unsignedText() for the plain unsigned value, and TimeTicks splits its count into days, hours,
 * minutes, seconds and hundredths. Each toString() builds a wide string and hands back a newly
 * allocated copy that the caller owns.
 */
#include "tvr_SnmpInt32.h"

#include "failure.h"
#include "text.h"

#include <string>

using tvr::snmp::allocating;

const int tvr_SnmpInt32::m_ciINT32_STR_LEN = 33;

namespace {
constexpr const char* kInt32NoMemory = "Exception: tvr_SnmpInt32::toString - Unable to allocate memory\n";

template <typename Value>
Value* copyOf(const Value& v) {
    // Value must be the exact class: a class that inherited cloneVar() from its base would be
    // copied as the base. The trace line names toString, but it may also stand for a failed clone.
    return allocating(kInt32NoMemory, [&] { return new Value(v); });
}
}  // namespace

tvr_SnmpInt32::~tvr_SnmpInt32() = default;
tvr_SnmpCounter::~tvr_SnmpCounter() = default;
tvr_SnmpGauge::~tvr_SnmpGauge() = default;
tvr_SnmpTimeTicks::~tvr_SnmpTimeTicks() = default;

std::unique_ptr<char16_t[]> tvr_SnmpInt32::toString() const {
    return allocating(kInt32NoMemory, [&] {
        std::u16string text;
        tvr::snmp::appendSigned(text, getValue());
        return tvr::snmp::newWideText(text);
    });
}

std::unique_ptr<char16_t[]> tvr_SnmpInt32::unsignedText() const {
    return allocating(kInt32NoMemory, [&] {
        std::u16string text;
        tvr::snmp::appendDecimal(text, value_);
        return tvr::snmp::newWideText(text);
    });
}

// Counter and Gauge are unsigned: 4294967295 prints as itself.
std::unique_ptr<char16_t[]> tvr_SnmpCounter::toString() const { return unsignedText(); }
std::unique_ptr<char16_t[]> tvr_SnmpGauge::toString() const { return unsignedText(); }

std::unique_ptr<char16_t[]> tvr_SnmpTimeTicks::toString() const {
    return allocating("Exception: tvr_SnmpTimeTicks::toString() - Unable to allocate memory\n", [&] {
        // The count is in hundredths of a second, and larger units carry over: 9006105 gives 1
        // day, then 25 % 24 = 1 hour, 1501 % 60 = 1 minute, 90061 % 60 = 1 second and 5
        // hundredths, printed as 1:1:1:1.05.
        const ULONG v = getValue();
        std::u16string text;
        tvr::snmp::appendDecimal(text, v / 8640000);
        text.push_back(u':');
        tvr::snmp::appendDecimal(text, (v / 360000) % 24);
        text.push_back(u':');
        tvr::snmp::appendDecimal(text, (v / 6000) % 60);
        text.push_back(u':');
        tvr::snmp::appendDecimal(text, (v / 100) % 60);
        text.push_back(u'.');
        // Two digits: 5 hundredths must not read as half a second.
        tvr::snmp::appendDecimal(text, v % 100, 2);
        return tvr::snmp::newWideText(text);
    });
}

tvr_SnmpInt32* tvr_SnmpInt32::cloneVar() const { return copyOf(*this); }
tvr_SnmpCounter* tvr_SnmpCounter::cloneVar() const { return copyOf(*this); }
tvr_SnmpGauge* tvr_SnmpGauge::cloneVar() const { return copyOf(*this); }
tvr_SnmpTimeTicks* tvr_SnmpTimeTicks::cloneVar() const { return copyOf(*this); }
