/*
 * Keeps an object identifier as a list of 32-bit sub-ids and offers parsing, printing, joining,
 * comparing and cutting on it. Text enters through parseInto(), which leaves the list as it was
 * when the text is malformed, and leaves through oidText(). Positions differ by method: getIDAt(),
 * setIDAt(), toAscii() and getInstanceOID() count from 1, the three-argument toString() from 0.
 * strip(), getInstanceOID() and getBaseOID() hand out new objects and leave this one unchanged.
 */
#include "tvr_SnmpOID.h"

#include "failure.h"
#include "oid_text.h"
#include "text.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <string>

using tvr::snmp::allocating;
using tvr::snmp::raiseTypesFailure;

const int tvr_SnmpOID::m_ciSUB_ID_MAX = static_cast<int>(tvr::snmp::kSubIdTextMax);
const int tvr_SnmpOID::m_ciOID_DEFAULT_STRING_SIZE = 20;

namespace {

constexpr const char* kCopyNoMemory = "Exception: tvr_SnmpOID & tvr_SnmpOID::operator= - Unable to allocate memory\n";
constexpr const char* kSetTextNoMemory = "Exception: tvr_SnmpOID::setValue(tvr_char) - Unable to allocate memory\n";
constexpr const char* kToStringNoMemory = "Exception: tvr_SnmpOID::toString - Unable to allocate memory\n";

std::u16string_view view(const char16_t* text) { return text == nullptr ? std::u16string_view{} : text; }

// Parses `text` after the sub-ids already in `ids`, or raises the bad-text
// failure of `where` with `ids` unchanged.
void parseInto(tvr::snmp::OidIds& ids, const char16_t* text, const char* where, const char* noMemory) {
    // Null text is treated as the empty text, which parses to no sub-ids and is not an error.
    const bool ok = allocating(noMemory, [&] { return tvr::snmp::parseOidText(view(text), ids); });
    if (!ok) raiseTypesFailure(SNMPTYPES_E_BAD_TEXT, (std::string("Exception: ") + where + " - Invalid OID text\n").c_str());
}

}  // namespace

tvr_SnmpOID::tvr_SnmpOID(const tvr_SnmpOID& other) : tvr_SnmpVar(other) {
    allocating(kCopyNoMemory, [&] { ids_ = other.ids_; });
}

tvr_SnmpOID::tvr_SnmpOID(const char16_t* text) : tvr_SnmpVar(SNMP_TYPE_OID) {
    parseInto(ids_, text, "tvr_SnmpOID::tvr_SnmpOID(tvr_char)", kSetTextNoMemory);
}

tvr_SnmpOID::tvr_SnmpOID(const tvr_SnmpOID& base, const char16_t* text) : tvr_SnmpVar(SNMP_TYPE_OID) {
    constexpr const char* noMemory =
        "Exception: tvr_SnmpOID(tvr_SnmpOID, tvr_char)::tvr_SnmpOID - Unable to allocate memory\n";
    allocating(noMemory, [&] { ids_ = base.ids_; });
    // Parsing appends, so base 1.3.6 with text "1.4" gives 1.3.6.1.4; a null or empty text gives a
    // plain copy of the base.
    parseInto(ids_, text, "tvr_SnmpOID(tvr_SnmpOID, tvr_char)::tvr_SnmpOID", noMemory);
}

tvr_SnmpOID::tvr_SnmpOID(const tvr_SnmpOID& first, const tvr_SnmpOID& second) : tvr_SnmpVar(SNMP_TYPE_OID) {
    allocating("Exception: tvr_SnmpOID::tvr_SnmpOID(tvr_SnmpOID, tvr_SnmpOID) - Unable to allocate memory\n", [&] {
        ids_.reserve(first.ids_.size() + second.ids_.size());
        ids_ = first.ids_;
        ids_.append(second.ids_.begin(), second.ids_.end());
    });
}

tvr_SnmpOID& tvr_SnmpOID::operator=(const tvr_SnmpOID& other) {
    // An empty source is ignored, so this OID keeps its sub-ids rather than being cleared;
    // setValue(const tvr_SnmpOID&) follows the same rule.
    if (this == &other || other.ids_.empty()) return *this;
    allocating(kCopyNoMemory, [&] { ids_ = other.ids_; });
    return *this;
}

void tvr_SnmpOID::setValue(const char16_t* text) {
    // Parsing goes to a separate list, so malformed text leaves the old sub-ids. Unlike an empty
    // OID, empty text does clear this one.
    tvr::snmp::OidIds parsed;
    parseInto(parsed, text, "tvr_SnmpOID::setValue(tvr_char)", kSetTextNoMemory);
    ids_.swap(parsed);
}

void tvr_SnmpOID::setValue(const tvr_SnmpOID& other) {
    if (this == &other || other.ids_.empty()) return;
    allocating("Exception: tvr_SnmpOID::setValue(tvr_SnmpOID) - Unable to allocate memory\n",
               [&] { ids_ = other.ids_; });
}

void tvr_SnmpOID::setValue(int count, const ULONG* ids) {
    if (count <= 0 || ids == nullptr) return;
    allocating("Exception: tvr_SnmpOID::setValue(tvr_int, tvr_ulong) - Unable to allocate memory\n",
               [&] { ids_.assign(ids, ids + count); });
}

std::unique_ptr<ULONG[]> tvr_SnmpOID::getValue() const {
    return allocating("Exception: tvr_SnmpOID::getValue - Unable to allocate memory\n", [&] {
        // The array carries no length or end mark; the caller takes the count from countSubIDs().
        auto copy = std::make_unique_for_overwrite<ULONG[]>(ids_.size());
        std::copy(ids_.begin(), ids_.end(), copy.get());
        return copy;
    });
}

ULONG tvr_SnmpOID::getIDAt(int position) const {
    if (position < 1 || position > countSubIDs() || position > kMaxIdPosition)
        raiseTypesFailure(SNMPTYPES_E_SUBID_POSITION,
                          "Exception: tvr_SnmpOID::setIDAt - Attempt to get/set sub greater than OID length\n");
    return ids_[static_cast<std::size_t>(position - 1)];
}

void tvr_SnmpOID::setIDAt(int position, ULONG value) {
    if (position < 1 || position > countSubIDs() || position > kMaxIdPosition)
        raiseTypesFailure(SNMPTYPES_E_SUBID_POSITION,
                          "Exception: tvr_SnmpOID::setIDAt - Attempt to get/set sub greater than OID length\n");
    ids_[static_cast<std::size_t>(position - 1)] = value;
}

std::unique_ptr<char16_t[]> tvr_SnmpOID::toString() const { return toString(0, countSubIDs(), 0); }

std::unique_ptr<char16_t[]> tvr_SnmpOID::toString(int start, int count, int asChars) const {
    return allocating(kToStringNoMemory, [&] {
        if (start < 0 || start >= countSubIDs() || count <= 0) return tvr::snmp::newWideText({});
        const int n = std::min(count, countSubIDs() - start);
        return tvr::snmp::newWideText(
            tvr::snmp::oidText(ids_.data() + start, static_cast<std::size_t>(n), asChars != 0));
    });
}

std::unique_ptr<char[]> tvr_SnmpOID::toAscii(int start, int count) const {
    return allocating("Exception: tvr_SnmpOID::toAscii - Unable to allocate memory\n", [&] {
        std::u16string chars;
        if (start >= 1 && start <= countSubIDs() && count > 0) {
            // `start` counts from 1 here, so the sub-id at `start` itself is included: with 4
            // sub-ids, start 3 and count 9 give 4 - 3 + 1 = 2 characters.
            const int n = std::min(count, countSubIDs() - start + 1);
            chars = tvr::snmp::oidText(ids_.data() + (start - 1), static_cast<std::size_t>(n), true);
        }
        const std::string bytes = tvr::str::toCp1252(chars);
        auto out = std::make_unique_for_overwrite<char[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), out.get());
        out[bytes.size()] = 0;
        return out;
    });
}

void tvr_SnmpOID::concat(const tvr_SnmpOID& other) {
    allocating("Exception: tvr_SnmpOID::concat(tvr_SnmpOID) - Unable to allocate memory\n", [&] {
        if (this == &other) {
            // Appending a list to itself could move the storage that the iterators point into, so
            // the sub-ids are copied first.
            const tvr::snmp::OidIds copy = other.ids_;
            ids_.append(copy.begin(), copy.end());
        } else {
            ids_.append(other.ids_.begin(), other.ids_.end());
        }
    });
}

void tvr_SnmpOID::concat(const char16_t* text) {
    parseInto(ids_, text, "tvr_SnmpOID::concat(tvr_char)",
              "Exception: tvr_SnmpOID::concat(tvr_char) - Unable to allocate memory\n");
}

void tvr_SnmpOID::concatAscii(const char* bytes) {
    if (bytes == nullptr) return;
    allocating("Exception: tvr_SnmpOID::concatAscii(tvr_byte) - Unable to allocate memory\n", [&] {
        // The cast keeps bytes above 127 in 128..255; a signed char of -23 would otherwise become
        // 4294967273 instead of 233.
        for (const char* p = bytes; *p != 0; ++p) ids_.push_back(static_cast<unsigned char>(*p));
    });
}

void tvr_SnmpOID::concatAscii(char16_t character, int n) {
    // The character is checked before `n`, so a bad one raises the failure even when nothing would
    // be appended.
    if (character == 0 || character > 255)
        raiseTypesFailure(SNMPTYPES_E_BAD_ARGUMENT,
                          "Exception: tvr_SnmpOID::concatAscii(tvr_char, tvr_int) - Character code outside 1..255\n");
    if (n <= 0) return;
    allocating("Exception: tvr_SnmpOID::concatAscii(tvr_byte) - Unable to allocate memory\n",
               [&] { ids_.append(static_cast<std::size_t>(n), character); });
}

int tvr_SnmpOID::compare(const tvr_SnmpOID* a, const tvr_SnmpOID* b) {
    // A null OID compares like an empty one.
    const std::size_t na = a == nullptr ? 0 : a->ids_.size();
    const std::size_t nb = b == nullptr ? 0 : b->ids_.size();
    const std::size_t shared = std::min(na, nb);
    for (std::size_t i = 0; i < shared; ++i) {
        const ULONG x = a->ids_[i];
        const ULONG y = b->ids_[i];
        // The first difference decides and is compared as numbers, so 1.3.10 comes after 1.3.9.
        if (x != y) return x < y ? -1 : 1;
    }
    if (na == nb) return 0;
    // With equal leading sub-ids the shorter OID comes first: 1.3.6 before 1.3.6.1.
    return na < nb ? -1 : 1;
}

bool tvr_SnmpOID::inFamily(const tvr_SnmpOID& base) const {
    // The size is tested first, since std::equal reads as many sub-ids from ids_ as `base` holds.
    // An OID is in its own family, and an empty base takes in every OID.
    return base.ids_.size() <= ids_.size() && std::equal(base.ids_.begin(), base.ids_.end(), ids_.begin());
}

bool tvr_SnmpOID::inFamily(const tvr_SnmpOID& oid, const tvr_SnmpOID& base, int n) {
    if (n <= 0) return true;
    const auto count = static_cast<std::size_t>(n);
    // Both must hold at least `n` sub-ids, so 1.3 and 1.3 do not match for n = 3.
    if (oid.ids_.size() < count || base.ids_.size() < count) return false;
    return std::equal(base.ids_.begin(), base.ids_.begin() + n, oid.ids_.begin());
}

int tvr_SnmpOID::findCommonBaseOffset(const tvr_SnmpOID& other) const {
    const std::size_t shared = std::min(ids_.size(), other.ids_.size());
    std::size_t i = 0;
    while (i < shared && ids_[i] == other.ids_[i]) ++i;
    return static_cast<int>(i);
}

std::unique_ptr<tvr_SnmpOID> tvr_SnmpOID::strip(int n) const {
    return allocating("Exception: tvr_SnmpOID::strip(tvr_int) - Unable to allocate memory\n", [&] {
        auto out = std::make_unique<tvr_SnmpOID>();
        const std::size_t skip = std::min(static_cast<std::size_t>(std::max(n, 0)), ids_.size());
        out->ids_.assign(ids_.begin() + static_cast<std::ptrdiff_t>(skip), ids_.end());
        return out;
    });
}

std::unique_ptr<tvr_SnmpOID> tvr_SnmpOID::strip(const tvr_SnmpOID& base) const {
    if (!inFamily(base))
        raiseTypesFailure(SNMPTYPES_E_NOT_A_BASE,
                          "Exception: tvr_SnmpOID::strip(tvr_SnmpOID) - Given OID is not a base\n");
    return allocating("Exception: tvr_SnmpOID::strip(tvr_SnmpOID) - Unable to allocate memory\n", [&] {
        auto out = std::make_unique<tvr_SnmpOID>();
        // The family check above also ensures that `base` is no longer than this OID, which keeps
        // the start iterator in range.
        out->ids_.assign(ids_.begin() + static_cast<std::ptrdiff_t>(base.ids_.size()), ids_.end());
        return out;
    });
}

std::unique_ptr<tvr_SnmpOID> tvr_SnmpOID::getInstanceOID(int n) const {
    if (n <= 0) return nullptr;
    return strip(n - 1);
}

std::unique_ptr<tvr_SnmpOID> tvr_SnmpOID::getBaseOID(int n) const {
    // Unlike in strip(), a length past the end is not clamped but answered with null; 0 gives an
    // empty OID.
    if (n < 0 || n > countSubIDs()) return nullptr;
    return allocating("Exception: tvr_SnmpOID::getBaseOID(tvr_int) - Unable to allocate memory\n", [&] {
        auto out = std::make_unique<tvr_SnmpOID>();
        out->ids_.assign(ids_.begin(), ids_.begin() + n);
        return out;
    });
}

tvr_SnmpOID* tvr_SnmpOID::cloneVar() const {
    return allocating(kCopyNoMemory, [&] { return new tvr_SnmpOID(*this); });
}
