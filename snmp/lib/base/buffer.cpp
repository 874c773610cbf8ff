/*
 * Keeps a growing array of bytes with its used length apart from its capacity. The constructors,
 * assignment, writes and setLength all get their memory from growTo, which moves the used bytes to
 * a zeroed block. Lengths are int, so writes that would pass INT_MAX are dropped.
 */
#include "tvr_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdint>

tvr_buffer::tvr_buffer(int size) { growTo(std::max(size, 0)); }

tvr_buffer::tvr_buffer(const tvr_buffer& other) : length_(other.length_) {
    // length_ is already set here, but data_ is still null, so growTo copies nothing and the bytes
    // come from the other buffer below.
    growTo(other.capacity_);
    std::copy_n(other.data_.get(), other.length_, data_.get());
}

tvr_buffer& tvr_buffer::operator=(const tvr_buffer& other) {
    if (this == &other) return *this;
    // Dropping the block first keeps growTo from copying the old bytes: length_ is still the old
    // length and may exceed the new capacity.
    data_.reset();
    capacity_ = 0;
    growTo(other.capacity_);
    length_ = other.length_;
    std::copy_n(other.data_.get(), other.length_, data_.get());
    return *this;
}

tvr_buffer::~tvr_buffer() = default;

// Reallocates to `capacity` bytes (never below the length), keeping the
// bytes in use and zeroing the rest.
void tvr_buffer::growTo(int capacity) {
    auto block = std::make_unique<BYTE[]>(static_cast<std::size_t>(capacity));
    if (data_ != nullptr) std::copy_n(data_.get(), length_, block.get());
    data_ = std::move(block);
    capacity_ = capacity;
}

void tvr_buffer::writeGrowing(BYTE byte) {
    if (length_ == INT_MAX) return;
    if (length_ + 1 > capacity_) growTo(capacity_ > INT_MAX - kGrowth ? INT_MAX : capacity_ + kGrowth);
    data_[static_cast<std::size_t>(length_++)] = byte;
}

void tvr_buffer::write(const BYTE* data, int offset, int count) {
    if (data == nullptr || offset < 0 || count <= 0) return;
    const std::int64_t needed = std::int64_t{length_} + count;
    if (needed > INT_MAX) return;
    if (needed > capacity_) {
        // Whole steps of 100 beyond the current capacity.
        const std::int64_t steps = (needed - capacity_ + kGrowth - 1) / kGrowth;
        // With steps of 100, a capacity of 100 and 250 bytes needed, (150 + 99) / 100 gives 2
        // steps and a capacity of 300.
        const std::int64_t grown = capacity_ + steps * kGrowth;
        growTo(static_cast<int>(std::min<std::int64_t>(grown, INT_MAX)));
    }
    std::copy_n(data + offset, count, data_.get() + length_);
    length_ += count;
}

void tvr_buffer::setLength(int n) {
    if (n < 0) return;
    // Either way the added bytes read as zero: growTo zeroes a new block, and the fill clears what
    // an earlier, longer content left behind.
    if (n > capacity_) growTo(n);
    else if (n > length_) std::fill(data_.get() + length_, data_.get() + n, BYTE{0});
    length_ = n;
}
