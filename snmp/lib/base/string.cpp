/*
 * Implements a string of 16-bit characters that owns its buffer and keeps a zero behind the last
 * one. length_ leaves that zero out, while capacity_ counts it, so capacity_ must stay at least
 * length_ + 1. Constructors and assignments replace the buffer through assign; appending goes
 * through appendChars, which reuses spare room when it can. Searching and comparing work on the
 * stored length, and substring and the case conversions return new strings in a tvr_Pointer.
 */
#include "tvr_String.h"

#include "tvr/platform/strings.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

namespace {

unsigned int lengthOf(const char16_t* text) {
    return text == nullptr ? 0 : static_cast<unsigned int>(tvr::str::length(text));
}

std::u16string_view view(const char16_t* text) { return text == nullptr ? std::u16string_view{} : text; }

// Decimal text of a value, with its sign.
tvr_String decimal(long long value) {
    const std::string digits = std::to_string(value);
    return tvr_String(static_cast<int>(digits.size()), digits.c_str());
}

}  // namespace

// The capacity must be at least length + 1, or the closing zero falls outside the block. The old
// buffer is replaced only after the copy, so text may point into it. Null text is allowed only
// with length 0.
void tvr_String::assign(const char16_t* text, unsigned int length, unsigned int capacity) {
    auto block = std::make_unique<char16_t[]>(capacity);
    if (length != 0) std::copy_n(text, length, block.get());
    block[length] = 0;
    buffer_ = std::move(block);
    capacity_ = capacity;
    length_ = length;
}

tvr_String::tvr_String(const char16_t* text, unsigned int minCapacity, unsigned int quantum) : quantum_(quantum) {
    const unsigned int n = lengthOf(text);
    // "abc" with a minimum of 10 gets 11 characters of room, with a minimum of 2 it gets 4. Null
    // text gets room for the closing zero alone, whatever the minimum.
    assign(text, n, text == nullptr ? 1 : std::max(minCapacity, n) + 1);
}

// Reads exactly count characters and needs no closing zero in the source; null or a negative count
// gives an empty string.
tvr_String::tvr_String(int count, const char16_t* chars) {
    const unsigned int n = chars == nullptr || count < 0 ? 0 : static_cast<unsigned int>(count);
    assign(chars, n, n + 1);
}

tvr_String::tvr_String(int count, const char* chars) {
    const std::u16string wide =
        chars == nullptr || count <= 0 ? std::u16string() : tvr::str::fromCp1252(std::string_view(chars, count));
    // The length is that of the converted text, not the byte count passed in.
    const auto n = static_cast<unsigned int>(wide.size());
    assign(wide.data(), n, n + 1);
}

tvr_String::tvr_String(unsigned int capacity, unsigned int quantum) : quantum_(quantum) {
    // Adding 1 to UINT_MAX would wrap to 0 and leave no room for the closing zero.
    assign(nullptr, 0, capacity == UINT_MAX ? capacity : capacity + 1);
}

tvr_String::tvr_String(const tvr_String& other, unsigned int minCapacity, unsigned int quantum) : quantum_(quantum) {
    // A minimum below the other's length takes over the other's whole capacity, spare room
    // included; otherwise the minimum plus the closing zero decides.
    assign(other.buffer_.get(), other.length_, minCapacity < other.length_ ? other.capacity_ : minCapacity + 1);
}

tvr_String::tvr_String() : tvr_String(u"", 0, kDefaultQuantum) {}

// A copy starts with the default quantum, whereas assignment takes over the quantum of the other
// string.
tvr_String::tvr_String(const tvr_String& other) : tvr_String(other, 0, kDefaultQuantum) {}

tvr_String::~tvr_String() = default;

tvr_String& tvr_String::operator=(const char16_t* text) {
    const unsigned int n = lengthOf(text);
    // The text may lie in this string's own buffer: copy before replacing.
    const std::u16string copy(view(text));
    // The quantum is the spare room and also holds the closing zero, so growthQuantum() must not
    // return 0.
    assign(copy.data(), n, n + growthQuantum());
    return *this;
}

tvr_String& tvr_String::operator=(const tvr_String& other) {
    if (this == &other) return *this;
    // The room is still measured with this string's old quantum; the other's applies from the next
    // growth on.
    assign(other.buffer_.get(), other.length_, other.length_ + growthQuantum());
    quantum_ = other.quantum_;
    return *this;
}

void tvr_String::appendChars(const char16_t* text, unsigned int count) {
    if (text == nullptr || count == 0) return;
    const unsigned int newLength = length_ + count;
    // The extra 1 is for the closing zero: with capacity 8, length 5 and 3 more characters, 9 are
    // needed and the buffer is replaced.
    if (capacity_ < newLength + 1) {
        auto block = std::make_unique<char16_t[]>(newLength + growthQuantum());
        std::copy_n(buffer_.get(), length_, block.get());
        // The added text may be this string's own: copy it before the old
        // buffer goes.
        std::copy_n(text, count, block.get() + length_);
        buffer_ = std::move(block);
        capacity_ = newLength + growthQuantum();
    } else {
        // Appending the string to itself works here too: the source ends where the target begins,
        // so the two do not overlap.
        std::copy_n(text, count, buffer_.get() + length_);
    }
    length_ = newLength;
    buffer_[length_] = 0;
}

tvr_String& tvr_String::operator+=(const char16_t* text) {
    appendChars(text, lengthOf(text));
    return *this;
}

tvr_String& tvr_String::operator+=(const tvr_String& other) {
    appendChars(other.buffer_.get(), other.length_);
    return *this;
}

tvr_String& tvr_String::append(char16_t c) {
    const char16_t one[2] = {c, 0};
    // A zero character is not appended, as it would read as the end of the text.
    appendChars(one, c == 0 ? 0 : 1);
    return *this;
}

tvr_String operator+(const tvr_String& left, const char16_t* right) {
    tvr_String out(left);
    out += right;
    return out;
}

tvr_String operator+(const tvr_String& left, const tvr_String& right) {
    tvr_String out(left);
    out += right;
    return out;
}

int tvr_String::compareTo(const char16_t* text) const {
    // This string counts with its full stored length, while the argument ends at its first zero;
    // null compares as empty text.
    const int c = std::u16string_view(buffer_.get(), length_).compare(view(text));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool tvr_String::equalsIgnoreCase(const char16_t* text) const {
    return tvr::str::equalsIgnoreCase(std::u16string_view(buffer_.get(), length_), view(text));
}

int tvr_String::indexOf(const char16_t* text, int start) const {
    const std::u16string_view needle = view(text);
    // The sum is taken in 64 bits so that it cannot wrap. An empty needle is found at start
    // itself, even when start equals the length.
    if (start < 0 || std::uint64_t(start) + needle.size() > length_) return -1;
    const std::size_t at = std::u16string_view(buffer_.get(), length_).find(needle, static_cast<std::size_t>(start));
    return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

// The end is exclusive, and a range that does not fit gives an empty string instead of a shortened
// one.
tvr_Pointer tvr_String::substring(int begin, int end) const {
    if (begin < 0 || end < begin || static_cast<unsigned int>(end) > length_) return tvr_Pointer(new tvr_String());
    return tvr_Pointer(new tvr_String(end - begin, buffer_.get() + begin));
}

// Takes a count where substring takes an end: on "abcdef", (2, 4) gives "cdef" here and "cd"
// there.
tvr_String tvr_String::substringLen(int begin, int count) const {
    if (begin < 0 || count < 0 || std::uint64_t(begin) + std::uint64_t(count) > length_) return tvr_String();
    return tvr_String(count, buffer_.get() + begin);
}

const char16_t& tvr_String::operator[](int index) const {
    // An index outside the string yields the closing zero, so a loop may read one past the end to
    // find it.
    if (index < 0 || static_cast<unsigned int>(index) > length_) return buffer_[length_];
    return buffer_[static_cast<unsigned int>(index)];
}

tvr_Pointer tvr_String::toLowerCase() const {
    const std::u16string lower = tvr::str::toLower(std::u16string_view(buffer_.get(), length_));
    return tvr_Pointer(new tvr_String(static_cast<int>(lower.size()), lower.data()));
}

tvr_Pointer tvr_String::toUpperCase() const {
    const std::u16string upper = tvr::str::toUpper(std::u16string_view(buffer_.get(), length_));
    return tvr_Pointer(new tvr_String(static_cast<int>(upper.size()), upper.data()));
}

tvr_String tvr_String::valueOf(BYTE value) { return decimal(value); }
tvr_String tvr_String::valueOf(WORD value) { return decimal(value); }
tvr_String tvr_String::valueOf(int value) { return decimal(value); }
// Unsigned values print unsigned: 4294967295 reads as itself.
tvr_String tvr_String::valueOf(unsigned int value) { return decimal(value); }

// Writes the low byte of each character first and includes the closing zero: "A" becomes the four
// bytes 41 00 00 00 in hex.
tvr_buffer tvr_String::getBytes() const {
    tvr_buffer out(static_cast<int>((length_ + 1) * 2));
    for (unsigned int i = 0; i <= length_; ++i) {
        out.write(static_cast<BYTE>(buffer_[i] & 0xFF));
        out.write(static_cast<BYTE>(buffer_[i] >> 8));
    }
    return out;
}
