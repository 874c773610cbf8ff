// BER (ITU-T X.690) as SNMP uses it: single-octet tags, definite lengths
// (short form, or long form with up to 4 length octets), and the SNMP value
// types. Reading is bounds-checked against the input and against every
// enclosing element and never throws: each call answers a Status. Writing
// always uses the shortest forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvr::ber {

// Tags.
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectId = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kIpAddress = 0x40;
inline constexpr std::uint8_t kCounter32 = 0x41;
inline constexpr std::uint8_t kGauge32 = 0x42;
inline constexpr std::uint8_t kTimeTicks = 0x43;
inline constexpr std::uint8_t kOpaque = 0x44;
inline constexpr std::uint8_t kCounter64 = 0x46;
inline constexpr std::uint8_t kNoSuchObject = 0x80;
inline constexpr std::uint8_t kNoSuchInstance = 0x81;
inline constexpr std::uint8_t kEndOfMibView = 0x82;

// The most sub-identifiers an OBJECT IDENTIFIER may have.
inline constexpr std::size_t kMaxOidArcs = 128;

enum class Status : std::uint8_t {
    Ok,
    Truncated,         // the input ends inside a tag or length
    MultiOctetTag,     // tag number 31: a tag of several octets
    IndefiniteLength,  // length octet 0x80
    LengthTooLong,     // more than 4 length octets, or above a writer's limit
    LengthPastEnd,     // the contents run past the enclosing element or the input
    WrongTag,          // another tag than the one expected
    WrongForm,         // primitive where constructed is expected, or the reverse
    BadInteger,        // empty, too long for its type, not minimal, or negative where unsigned
    BadNull,           // NULL with contents
    BadObjectId,       // empty, a leading 0x80 octet, a cut sub-id, above 2^32-1, too many arcs
    BadIpAddress,      // not exactly 4 octets
};

// A short English text of a status, for traces.
const char* statusText(Status status);

// One element: tag, where its tag octet stands in the reader's input, and
// its contents.
struct Element {
    std::uint8_t tag = 0;
    std::size_t offset = 0;
    std::size_t headerLength = 0;
    std::span<const std::uint8_t> contents;

    bool constructed() const { return (tag & 0x20) != 0; }
    std::size_t totalLength() const { return headerLength + contents.size(); }
};

// Reads the elements of one level in order: the whole input, or the
// contents of a constructed element (enter).
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data, std::size_t base = 0) : data_(data), base_(base) {}

    bool atEnd() const { return at_ >= data_.size(); }
    std::size_t remaining() const { return data_.size() - at_; }
    // The tag octet of the next element; only when not atEnd().
    std::uint8_t peekTag() const { return data_[at_]; }

    // The next element; on failure the reader does not move. Inline: the
    // codecs call it once per element.
    Status next(Element& element) {
        const std::size_t size = data_.size();
        std::size_t p = at_;
        if (p >= size) return Status::Truncated;
        const std::uint8_t tag = data_[p++];
        if ((tag & 0x1F) == 0x1F) return Status::MultiOctetTag;
        if (p >= size) return Status::Truncated;
        std::size_t length = data_[p++];
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0) return Status::IndefiniteLength;
            if (count > 4) return Status::LengthTooLong;
            if (size - p < count) return Status::Truncated;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data_[p++];
        }
        if (length > size - p) return Status::LengthPastEnd;
        element.tag = tag;
        element.offset = base_ + at_;
        element.headerLength = p - at_;
        element.contents = data_.subspan(p, length);
        at_ = p + length;
        return Status::Ok;
    }
    // The next element, which must have `tag`.
    Status expect(std::uint8_t tag, Element& element) {
        if (at_ < data_.size() && data_[at_] != tag && (data_[at_] & 0x1F) != 0x1F) {
            // A complete element of another tag is WrongTag, a cut one its own fault.
            Reader probe = *this;
            Element e;
            const Status s = probe.next(e);
            return s == Status::Ok ? Status::WrongTag : s;
        }
        return next(element);
    }
    // The next element, constructed with `tag`, and a reader of its contents.
    Status enter(std::uint8_t tag, Reader& inner) {
        Reader probe = *this;
        Element e;
        if (const Status s = probe.expect(tag, e); s != Status::Ok) return s;
        if (!e.constructed()) return Status::WrongForm;
        *this = probe;
        inner = Reader(e.contents, e.offset + e.headerLength);
        return Status::Ok;
    }

    Status readInt32(std::int32_t& value, std::uint8_t tag = kInteger);
    Status readUnsigned32(std::uint8_t tag, std::uint32_t& value);
    Status readOctets(std::span<const std::uint8_t>& octets, std::uint8_t tag = kOctetString);
    Status readNull(std::uint8_t tag = kNull);
    Status readObjectId(std::vector<std::uint32_t>& arcs, std::uint8_t tag = kObjectId);
    Status readIpAddress(std::array<std::uint8_t, 4>& address, std::uint8_t tag = kIpAddress);

private:
    std::span<const std::uint8_t> data_;
    std::size_t base_;
    std::size_t at_ = 0;
};

// X.690 8.3.2: the first nine bits of an integer are never all ones or all
// zeros.
inline bool minimalInteger(std::span<const std::uint8_t> c) {
    if (c.size() < 2) return true;
    return !((c[0] == 0x00 && (c[1] & 0x80) == 0) || (c[0] == 0xFF && (c[1] & 0x80) != 0));
}

// Contents decoders; the integer ones are inline, called once per value.
inline Status decodeInt32(std::span<const std::uint8_t> c, std::int32_t& value) {
    if (c.empty() || c.size() > 4 || !minimalInteger(c)) return Status::BadInteger;
    std::uint32_t v = (c[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (std::uint8_t b : c) v = (v << 8) | b;
    value = static_cast<std::int32_t>(v);
    return Status::Ok;
}
// Non-negative, minimal, at most 4 octets or 5 with a leading zero.
inline Status decodeUnsigned32(std::span<const std::uint8_t> c, std::uint32_t& value) {
    if (c.empty() || !minimalInteger(c) || (c[0] & 0x80) != 0) return Status::BadInteger;
    if (c.size() > 5 || (c.size() == 5 && c[0] != 0)) return Status::BadInteger;
    std::uint32_t v = 0;
    for (std::uint8_t b : c) v = (v << 8) | b;
    value = v;
    return Status::Ok;
}
Status decodeUnsigned64(std::span<const std::uint8_t> contents, std::uint64_t& value);
Status decodeNull(std::span<const std::uint8_t> contents);
// Replaces `arcs`; the first octet (or group) gives the first two arcs.
Status decodeObjectId(std::span<const std::uint8_t> contents, std::vector<std::uint32_t>& arcs);
// The same into a caller's array, without allocating; `count` receives the
// number of arcs. An OID has at most one arc per contents octet plus one,
// so an array of min(contents.size() + 1, kMaxOidArcs) entries holds any
// OID of at most kMaxOidArcs arcs; one that does not fit the array is
// refused.
Status decodeObjectId(std::span<const std::uint8_t> contents, std::span<std::uint32_t> arcs, std::size_t& count);
Status decodeIpAddress(std::span<const std::uint8_t> contents, std::array<std::uint8_t, 4>& address);

// Octets of the shortest length form of n (1 below 128, 2 to 255, 3 to
// 65535, ...).
inline std::size_t lengthOfLength(std::size_t n) {
    if (n < 128) return 1;
    std::size_t octets = 0;
    for (std::size_t v = n; v != 0; v >>= 8) ++octets;
    return 1 + octets;
}

// Writes elements in order; begin and end bracket a constructed element.
// The first failure (an OID that cannot be encoded, a length above the
// limit, end without begin) sticks in status() and the output is then not
// to be used.
class Writer {
public:
    explicit Writer(std::size_t maxLength = 0xFFFFFFFFu) : maxLength_(maxLength) {}

    void begin(std::uint8_t tag);
    void end();

    void writeInt32(std::int32_t value, std::uint8_t tag = kInteger);
    void writeUnsigned32(std::uint8_t tag, std::uint32_t value);
    void writeUnsigned64(std::uint8_t tag, std::uint64_t value);
    void writeOctets(std::span<const std::uint8_t> octets, std::uint8_t tag = kOctetString);
    void writeNull(std::uint8_t tag = kNull);
    // At least two arcs, the first 0..2, the second below 40 under 0 and 1.
    void writeObjectId(std::span<const std::uint32_t> arcs, std::uint8_t tag = kObjectId);
    void writeIpAddress(const std::array<std::uint8_t, 4>& address, std::uint8_t tag = kIpAddress);

    Status status() const { return status_; }
    bool complete() const { return status_ == Status::Ok && open_.empty(); }
    const std::vector<std::uint8_t>& bytes() const { return out_; }

private:
    void header(std::uint8_t tag, std::size_t length);
    void fail(Status s) {
        if (status_ == Status::Ok) status_ = s;
    }

    std::vector<std::uint8_t> out_;
    std::vector<std::size_t> open_;  // offsets of the tag octets of open elements
    std::size_t maxLength_;
    Status status_ = Status::Ok;
};

}  // namespace tvr::ber
