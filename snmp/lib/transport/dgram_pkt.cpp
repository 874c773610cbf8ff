/*
 * Holds one datagram as an owned byte buffer, its length and an optional owned address. Buffers
 * passed as unique_ptr are taken over, while raw bytes, addresses and whole packets are copied
 * deeply, so two packets share no storage. A packet without a buffer has length 0.
 */
#include "UDPProvider.h"

#include <algorithm>

namespace {
std::unique_ptr<BYTE[]> copyOf(const BYTE* bytes, int length) {
    if (bytes == nullptr || length <= 0) return nullptr;
    auto out = std::make_unique_for_overwrite<BYTE[]>(static_cast<std::size_t>(length));
    std::copy_n(bytes, length, out.get());
    return out;
}
}  // namespace

tvr_DgramPkt::tvr_DgramPkt() = default;

// length_ has to be initialised before data_, because it tests the pointer that data_ then moves
// from.
tvr_DgramPkt::tvr_DgramPkt(std::unique_ptr<BYTE[]> data, int length)
    : length_(data != nullptr && length > 0 ? length : 0), data_(std::move(data)) {}

tvr_DgramPkt::tvr_DgramPkt(std::unique_ptr<BYTE[]> data, int length, std::unique_ptr<tvr_HostAddress> address)
    : length_(data != nullptr && length > 0 ? length : 0), data_(std::move(data)), address_(std::move(address)) {}

tvr_DgramPkt::tvr_DgramPkt(const tvr_DgramPkt& other)
    : length_(other.data_ != nullptr ? other.length_ : 0),
      data_(copyOf(other.data_.get(), other.length_)),
      address_(other.address_ != nullptr ? other.address_->clone() : nullptr) {}

tvr_DgramPkt& tvr_DgramPkt::operator=(const tvr_DgramPkt& other) {
    if (this == &other) return *this;
    // Copying first means that a failed allocation leaves this packet as it was.
    tvr_DgramPkt copy(other);
    length_ = copy.length_;
    data_ = std::move(copy.data_);
    address_ = std::move(copy.address_);
    return *this;
}

tvr_DgramPkt::~tvr_DgramPkt() = default;

void tvr_DgramPkt::setData(const BYTE* bytes, int length) {
    data_ = copyOf(bytes, length);
    length_ = data_ != nullptr ? length : 0;
}

void tvr_DgramPkt::setLength(int n) {
    n = std::max(n, 0);
    // Growing installs a zero-filled buffer and does not carry the old octets over; shrinking only
    // lowers the count.
    if (n > length_ || (data_ == nullptr && n > 0)) data_ = std::make_unique<BYTE[]>(static_cast<std::size_t>(n));
    length_ = n;
}

void tvr_DgramPkt::setAddress(const tvr_HostAddress* address) {
    address_ = address != nullptr ? address->clone() : nullptr;
}

std::unique_ptr<BYTE[]> tvr_DgramPkt::removeData() {
    length_ = 0;
    return std::move(data_);
}
