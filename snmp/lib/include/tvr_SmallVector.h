// A vector of trivially copyable elements that keeps up to N of them in
// the object itself and takes a block from the SNMP pool only beyond that:
// most OIDs and many octet strings a packet carries fit, so making one
// costs no allocation. Part of SnmpTypes; only the operations the value
// classes use. Growing throws std::bad_alloc and then changes nothing.
#pragma once

#include "tvr_SnmpPool.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tvr::snmp {

template <typename T, std::size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() = default;
    SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SmallVector(SmallVector&& other) noexcept { take(other); }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }
    ~SmallVector() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    void reserve(std::size_t n) {
        if (n > capacity_) grow(n);
    }
    void clear() { size_ = 0; }
    // Makes the first n elements (written through data(), n at most the
    // capacity) the contents.
    void setSize(std::size_t n) { size_ = std::min(n, capacity_); }
    // Shrinking only, or zero-filled growth.
    void resize(std::size_t n) {
        reserve(n);
        if (n > size_) std::fill(data_ + size_, data_ + n, T{});
        size_ = n;
    }

    // [first, last) may lie inside this vector.
    template <typename It>
    void assign(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        if (n > capacity_) {
            SmallVector fresh;
            fresh.grow(n, false);
            std::copy(first, last, fresh.data_);
            fresh.size_ = n;
            take(fresh);
            return;
        }
        // Forward: a range inside this vector starts at or after data_.
        std::copy(first, last, data_);
        size_ = n;
    }
    // Appends [first, last), which may lie inside this vector.
    template <typename It>
    void append(It first, It last) {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        if (size_ + n > capacity_) {
            SmallVector grown;
            grown.reserve(std::max(size_ + n, 2 * capacity_));
            std::copy(begin(), end(), grown.data_);
            std::copy(first, last, grown.data_ + size_);
            grown.size_ = size_ + n;
            swap(grown);
            return;
        }
        std::copy(first, last, data_ + size_);
        size_ += n;
    }
    void append(std::size_t n, const T& value) {
        const T copy = value;
        if (size_ + n > capacity_) grow(std::max(size_ + n, 2 * capacity_));
        std::fill(data_ + size_, data_ + size_ + n, copy);
        size_ += n;
    }
    void push_back(const T& value) { append(1, value); }

    void swap(SmallVector& other) noexcept {
        SmallVector held;
        held.take(*this);
        take(other);
        other.take(held);
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    bool inline_() const { return data_ == local_; }

    // Frees what this holds and takes the other's elements (its block, or a
    // copy of those it keeps in itself); the other is left empty.
    void take(SmallVector& other) noexcept {
        release();
        if (other.inline_()) {
            std::memcpy(local_, other.local_, sizeof(T) * other.size_);
        } else {
            data_ = other.data_;
            capacity_ = other.capacity_;
            other.data_ = other.local_;
            other.capacity_ = N;
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    // A block for at least n elements; the elements are kept when `keep`.
    void grow(std::size_t n, bool keep = true) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        T* block = static_cast<T*>(pool::allocate(n * sizeof(T)));
        if (keep) std::copy(begin(), end(), block);
        release();
        data_ = block;
        capacity_ = n;
    }
    void release() {
        if (!inline_()) pool::deallocate(data_, capacity_ * sizeof(T));
        data_ = local_;
        capacity_ = N;
    }

    T* data_ = local_;
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
    T local_[N];
};

}  // namespace tvr::snmp
