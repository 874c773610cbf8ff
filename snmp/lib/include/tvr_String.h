// Wide-character string of the SNMP manager library (SnmpClient), with the
// reference-counted handle tvr_Pointer in which substring and the case
// conversions return their result, and the error value tvr_PointerError.
//
// The buffer holds the text and a terminating 0 (capacity >= length + 1).
// When it must grow it is replaced by one of the needed length plus the
// quantum (at least one character, so a quantum of 0 still leaves room for
// the terminator); it shrinks only by assignment.
#pragma once

#include "tvr_buffer.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>

class TVR_SNMPCLIENT_API tvr_PointerError {
public:
    static const tvr_PointerError no_error;     // 0
    static const tvr_PointerError tvr_unknown;  // 0xFFFF

    // The next value of a process-wide counter (the first is 1).
    tvr_PointerError() : code_(nextValue()) {}
    explicit tvr_PointerError(unsigned int code) : code_(code) {}
    tvr_PointerError(const tvr_PointerError&) = default;
    tvr_PointerError& operator=(const tvr_PointerError&) = default;

    bool operator==(const tvr_PointerError& other) const { return code_ == other.code_; }
    bool operator!=(const tvr_PointerError& other) const { return code_ != other.code_; }
    operator unsigned int() const { return code_; }

protected:
    static unsigned int nextValue();

private:
    unsigned int code_;
};

class tvr_String;

// Shares one record {object, reference count, error} between its copies;
// the last copy deletes the object.
class TVR_SNMPCLIENT_API tvr_Pointer {
public:
    // Takes ownership; a null object makes a handle to nothing.
    explicit tvr_Pointer(tvr_String* object = nullptr);
    tvr_Pointer(const tvr_Pointer& other);
    tvr_Pointer& operator=(const tvr_Pointer& other);
    ~tvr_Pointer();

    tvr_String* get() const { return record_->object; }
    tvr_String& operator*() const { return *record_->object; }
    tvr_String* operator->() const { return record_->object; }
    bool isNull() const { return record_->object == nullptr; }
    unsigned int useCount() const { return record_->count; }
    tvr_PointerError getError() const { return record_->error; }
    void setError(const tvr_PointerError& error) { record_->error = error; }

private:
    struct Record {
        tvr_String* object;
        unsigned int count;
        tvr_PointerError error;
    };
    void release();

    Record* record_;
};

class TVR_SNMPCLIENT_API tvr_String {
public:
    static constexpr unsigned int kDefaultQuantum = 128;

    // Null text: empty string of capacity 1. Otherwise capacity is
    // max(minCapacity, length) + 1.
    tvr_String(const char16_t* text, unsigned int minCapacity = 0, unsigned int quantum = kDefaultQuantum);
    // Exactly count characters (null: the empty string); negative counts 0.
    tvr_String(int count, const char16_t* chars);
    // count Windows-1252 characters widened.
    tvr_String(int count, const char* chars);
    // Empty, with capacity + 1 characters.
    tvr_String(unsigned int capacity, unsigned int quantum);
    tvr_String(int capacity, int quantum)
        : tvr_String(capacity > 0 ? static_cast<unsigned>(capacity) : 0u, quantum > 0 ? static_cast<unsigned>(quantum) : 0u) {}
    // Copy with the given quantum; capacity is the source's when minCapacity
    // is below its length, else minCapacity + 1.
    tvr_String(const tvr_String& other, unsigned int minCapacity, unsigned int quantum);
    tvr_String();
    tvr_String(const tvr_String& other);
    ~tvr_String();

    // Capacity becomes length + this string's quantum.
    tvr_String& operator=(const char16_t* text);
    // Capacity becomes the source's length + this quantum; then the quantum
    // becomes the source's.
    tvr_String& operator=(const tvr_String& other);

    tvr_String& operator+=(const char16_t* text);
    tvr_String& operator+=(const tvr_String& other);
    tvr_String& append(char16_t c);
    friend TVR_SNMPCLIENT_API tvr_String operator+(const tvr_String& left, const char16_t* right);
    friend TVR_SNMPCLIENT_API tvr_String operator+(const tvr_String& left, const tvr_String& right);

    // Ordinal order of the 16-bit units; a proper prefix first. A null text
    // compares as the empty text.
    int compareTo(const char16_t* text) const;
    bool operator==(const char16_t* t) const { return compareTo(t) == 0; }
    bool operator!=(const char16_t* t) const { return compareTo(t) != 0; }
    bool operator<(const char16_t* t) const { return compareTo(t) < 0; }
    bool operator<=(const char16_t* t) const { return compareTo(t) <= 0; }
    bool operator>(const char16_t* t) const { return compareTo(t) > 0; }
    bool operator>=(const char16_t* t) const { return compareTo(t) >= 0; }
    bool operator==(const tvr_String& s) const { return compareTo(s.buffer_.get()) == 0; }
    bool operator!=(const tvr_String& s) const { return compareTo(s.buffer_.get()) != 0; }
    bool operator<(const tvr_String& s) const { return compareTo(s.buffer_.get()) < 0; }
    bool operator<=(const tvr_String& s) const { return compareTo(s.buffer_.get()) <= 0; }
    bool operator>(const tvr_String& s) const { return compareTo(s.buffer_.get()) > 0; }
    bool operator>=(const tvr_String& s) const { return compareTo(s.buffer_.get()) >= 0; }
    bool equalsIgnoreCase(const char16_t* text) const;
    bool equalsIgnoreCase(const tvr_String& other) const { return equalsIgnoreCase(other.buffer_.get()); }

    // First index at or after start; -1 when absent or start + the text's
    // length exceeds the length. The empty text is found at start.
    int indexOf(const char16_t* text, int start = 0) const;
    // [begin, end); the empty string when end exceeds the length or begin
    // exceeds end.
    tvr_Pointer substring(int begin, int end) const;
    // [begin, begin + count); the empty string when that passes the length.
    tvr_String substringLen(int begin, int count) const;
    // Past the text (or negative): the terminator.
    char16_t charAt(int index) const { return (*this)[index]; }
    const char16_t& operator[](int index) const;
    tvr_Pointer toLowerCase() const;
    tvr_Pointer toUpperCase() const;

    static tvr_String valueOf(BYTE value);
    static tvr_String valueOf(WORD value);
    static tvr_String valueOf(int value);
    static tvr_String valueOf(unsigned int value);
    static tvr_String valueOfByte(BYTE value) { return valueOf(value); }
    static tvr_String valueOfInt(int value) { return valueOf(value); }
    static tvr_String valueOfLong(LONG value) { return valueOf(static_cast<int>(value)); }
    static tvr_String valueOfULong(ULONG value) { return valueOf(static_cast<unsigned int>(value)); }

    // (length + 1) x 2 bytes: the characters and the terminator, low byte first.
    tvr_buffer getBytes() const;

    unsigned int length() const { return length_; }
    const char16_t* toString() const { return buffer_.get(); }
    operator const char16_t*() const { return buffer_.get(); }
    // The buffer's address.
    std::uintptr_t RetPtr() const { return reinterpret_cast<std::uintptr_t>(buffer_.get()); }
    unsigned int GetQuantum() const { return quantum_; }
    void SetQuantum(unsigned int quantum) { quantum_ = quantum; }
    unsigned int capacity() const { return capacity_; }

private:
    void assign(const char16_t* text, unsigned int length, unsigned int capacity);
    void appendChars(const char16_t* text, unsigned int count);
    unsigned int growthQuantum() const { return quantum_ == 0 ? 1 : quantum_; }

    unsigned int capacity_ = 0;
    unsigned int quantum_ = kDefaultQuantum;
    unsigned int length_ = 0;
    std::unique_ptr<char16_t[]> buffer_;
};
