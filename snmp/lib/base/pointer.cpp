/*
 * Lets several handles share one string through a counted record; the last handle to let go
 * deletes both the string and the record. It also hands out the numbers for error values.
 */
#include "tvr_String.h"

#include <atomic>

const tvr_PointerError tvr_PointerError::no_error(0u);
const tvr_PointerError tvr_PointerError::tvr_unknown(0xFFFFu);

unsigned int tvr_PointerError::nextValue() {
    static std::atomic<unsigned int> counter{0};
    // fetch_add returns the old value, so the first number is 1 and does not meet the 0 of
    // no_error.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

tvr_Pointer::tvr_Pointer(tvr_String* object) {
    try {
        record_ = new Record{object, 1, tvr_PointerError::no_error};
    } catch (...) {
        delete object;  // ownership passed to the handle
        throw;
    }
}

tvr_Pointer::tvr_Pointer(const tvr_Pointer& other) : record_(other.record_) { ++record_->count; }

tvr_Pointer& tvr_Pointer::operator=(const tvr_Pointer& other) {
    // Covers self-assignment too: releasing first could delete the very record about to be shared.
    if (record_ == other.record_) return *this;
    release();
    record_ = other.record_;
    ++record_->count;
    return *this;
}

tvr_Pointer::~tvr_Pointer() { release(); }

void tvr_Pointer::release() {
    if (--record_->count != 0) return;
    delete record_->object;
    delete record_;
}
