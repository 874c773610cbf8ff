// A growable byte buffer (SnmpClient). It grows in steps of 100 bytes,
// except setLength, which grows to exactly the size asked. Negative sizes,
// offsets and counts change nothing.
#pragma once

#include "SnmpClientApi.h"

#include "tvr/platform/types.h"

#include <memory>

class TVR_SNMPCLIENT_API tvr_buffer {
public:
    static constexpr int kGrowth = 100;

    tvr_buffer() : tvr_buffer(kGrowth) {}
    explicit tvr_buffer(int size);
    tvr_buffer(const tvr_buffer& other);
    tvr_buffer& operator=(const tvr_buffer& other);
    ~tvr_buffer();

    void write(BYTE byte) {
        if (length_ < capacity_) data_[static_cast<std::size_t>(length_++)] = byte;
        else writeGrowing(byte);
    }
    // Appends count bytes from data + offset.
    void write(const BYTE* data, int offset, int count);
    // Reallocates to exactly n bytes when n exceeds the capacity; bytes past
    // the old length are zero.
    void setLength(int n);
    void reset() { length_ = 0; }

    BYTE* toByteArray() const { return data_.get(); }
    operator BYTE*() const { return data_.get(); }
    int getLength() const { return length_; }
    int getMaxBufferSize() const { return capacity_; }

private:
    void growTo(int capacity);
    void writeGrowing(BYTE byte);

    int length_ = 0;
    int capacity_ = 0;
    std::unique_ptr<BYTE[]> data_;
};
