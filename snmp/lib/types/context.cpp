/*
 * Keeps the community name of an SNMP message as raw octets. Names given as text are converted to
 * code page 1252 first, octets are taken as they come, and the setters and the copy assignment end
 * in store(), which either overwrites the buffer or swaps in a new one. Null text and null octets
 * both give an empty name. A failed allocation on the way leaves through `allocating` as a
 * structured exception.
 */
#include "tvr_SnmpContext.h"

#include "failure.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <string>

using tvr::snmp::allocating;

namespace {

constexpr const char* kContextCloneNoMemory = "Exception: tvr_SnmpMsg::clone() - Unable to allocate memory\n";

// A string view may not be built from a null pointer, so null is mapped to the empty view here.
std::u16string_view view(const char16_t* text) { return text == nullptr ? std::u16string_view{} : text; }

// Stores `length` octets, keeping the buffer when it is large enough.
void store(tvr::snmp::SmallVector<BYTE, 24>& bytes, const BYTE* from, std::size_t length, const char* noMemory) {
    allocating(noMemory, [&] {
        if (from == nullptr) length = 0;
        // A null `from` has length 0 and so ends in this branch. Nothing is allocated here: with 6
        // octets held and 3 given, 3 are overwritten and the size drops to 3.
        if (length <= bytes.size()) {
            std::copy_n(from, length, bytes.begin());
            bytes.resize(length);
        } else {
            // The longer copy is complete before the swap, so a failed allocation leaves the old
            // octets in place.
            tvr::snmp::SmallVector<BYTE, 24> fresh;
            fresh.assign(from, from + length);
            bytes.swap(fresh);
        }
    });
}

}  // namespace

tvr_SnmpContext::~tvr_SnmpContext() = default;

tvr_SnmpCommunityContext::tvr_SnmpCommunityContext() = default;

tvr_SnmpCommunityContext::tvr_SnmpCommunityContext(const char16_t* community) {
    constexpr const char* noMemory =
        "Exception: tvr_SnmpCommunityContext::tvr_SnmpCommunityContext(tvr_char) - Unable to allocate memory\n";
    allocating(noMemory, [&] {
        const std::string octets = tvr::str::toCp1252(view(community));
        bytes_.assign(octets.begin(), octets.end());
    });
}

tvr_SnmpCommunityContext::tvr_SnmpCommunityContext(const BYTE* bytes, int length) {
    store(bytes_, bytes, length > 0 ? static_cast<std::size_t>(length) : 0,
          "Exception: tvr_SnmpCommunityContext::setValue(tvr_byte, tvr_uint) - Unable to allocate memory\n");
}

tvr_SnmpCommunityContext::tvr_SnmpCommunityContext(const tvr_SnmpCommunityContext& other) : tvr_SnmpContext(other) {
    allocating(kContextCloneNoMemory, [&] { bytes_ = other.bytes_; });
}

tvr_SnmpCommunityContext& tvr_SnmpCommunityContext::operator=(const tvr_SnmpCommunityContext& other) {
    if (this != &other) store(bytes_, other.bytes_.data(), other.bytes_.size(), kContextCloneNoMemory);
    return *this;
}

tvr_SnmpCommunityContext::~tvr_SnmpCommunityContext() = default;

void tvr_SnmpCommunityContext::setCommunityName(const char16_t* community) {
    constexpr const char* noMemory =
        "Exception: tvr_SnmpCommunityContext::setCommunityName(tvr_char) - Unable to allocate memory\n";
    const std::string octets = allocating(noMemory, [&] { return tvr::str::toCp1252(view(community)); });
    store(bytes_, reinterpret_cast<const BYTE*>(octets.data()), octets.size(), noMemory);
}

void tvr_SnmpCommunityContext::setValue(const BYTE* bytes, unsigned int length) {
    store(bytes_, bytes, length,
          "Exception: tvr_SnmpCommunityContext::setValue(tvr_byte, tvr_uint) - Unable to allocate memory\n");
}

// The copy has no terminating zero, so a caller that passes null for `length` cannot tell from it
// where the octets end.
std::unique_ptr<BYTE[]> tvr_SnmpCommunityContext::getValue(int* length) const {
    auto copy = allocating("Exception: tvr_SnmpCommunityContext::getValue(tvr_int) - Unable to allocate memory\n",
                           [&] { return std::make_unique_for_overwrite<BYTE[]>(bytes_.size()); });
    std::copy(bytes_.begin(), bytes_.end(), copy.get());
    if (length != nullptr) *length = static_cast<int>(bytes_.size());
    return copy;
}

std::unique_ptr<tvr_SnmpContext> tvr_SnmpCommunityContext::clone() const {
    return allocating(kContextCloneNoMemory, [&] { return std::make_unique<tvr_SnmpCommunityContext>(*this); });
}
